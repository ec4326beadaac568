// The recursive critical section: an atomic owner for the uncontended path, the common wait loop
// (and so the clock) when contended.
#include <windows.h>

#include "WaitHub.h"

#include <atomic>

namespace plat {
namespace {

// The lock behind CRITICAL_SECTION::DebugInfo. Thread-safe. The owner word is changed by compare
// and swap, by a thread for itself on the fast path or for the first waiter under the wait lock.
class SectionLock : public Waitable {
public:
    // The waits hold objects by shared_ptr; this one is owned by its CRITICAL_SECTION instead, so
    // it hands out one non-owning pointer, made once (concurrent waits only copy it).
    SectionLock() : m_self(this, [](Waitable*) {}) {}

    const char* Kind() const override { return "critical section"; }
    bool IsSignaledFor(const ThreadRecord& thread) override {
        ThreadRecord* owner = m_owner.load();
        return owner == nullptr || owner == &thread;
    }
    AcquireResult TryAcquire(ThreadRecord& thread) override {
        ThreadRecord* expected = nullptr;
        return m_owner.compare_exchange_strong(expected, &thread) ? AcquireResult::Acquired
                                                                   : AcquireResult::NotSignaled;
    }
    void Undo(ThreadRecord&, AcquireResult) override { m_owner.store(nullptr); }

    void Enter(LPCRITICAL_SECTION section) {
        ThreadRecord& self = CurrentThreadRecord();
        if (m_owner.load() == &self) {
            ++section->RecursionCount;
            return;
        }
        ThreadRecord* expected = nullptr;
        if (!m_owner.compare_exchange_strong(expected, &self)) {
            ++m_contenders;
            WaitFor({m_self}, false, INFINITE);
            --m_contenders;
        }
        section->RecursionCount = 1;
        section->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(self.tid));
    }

    bool TryEnter(LPCRITICAL_SECTION section) {
        ThreadRecord& self = CurrentThreadRecord();
        if (m_owner.load() == &self) {
            ++section->RecursionCount;
            return true;
        }
        ThreadRecord* expected = nullptr;
        if (!m_owner.compare_exchange_strong(expected, &self)) return false;
        section->RecursionCount = 1;
        section->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(self.tid));
        return true;
    }

    void Leave(LPCRITICAL_SECTION section) {
        if (m_owner.load() != &CurrentThreadRecord() || section->RecursionCount <= 0) return;
        if (--section->RecursionCount > 0) return;
        section->OwningThread = nullptr;
        m_owner.store(nullptr);
        if (m_contenders.load() > 0) {
            DeferredWakes wakes;  // released after the lock
            auto lock = LockWaits();
            SignalChanged(*this);
        }
    }

private:
    const std::shared_ptr<Waitable> m_self;
    std::atomic<ThreadRecord*> m_owner{nullptr};
    std::atomic<int> m_contenders{0};
};

SectionLock* LockOf(LPCRITICAL_SECTION section) { return static_cast<SectionLock*>(section->DebugInfo); }

}  // namespace
}  // namespace plat

void InitializeCriticalSection(LPCRITICAL_SECTION section) { InitializeCriticalSectionAndSpinCount(section, 0); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
    *section = CRITICAL_SECTION{};
    section->DebugInfo = new plat::SectionLock;
    section->LockCount = -1;
    section->SpinCount = spinCount;
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { plat::LockOf(section)->Enter(section); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return plat::LockOf(section)->TryEnter(section); }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { plat::LockOf(section)->Leave(section); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete plat::LockOf(section);
    section->DebugInfo = nullptr;
}
