// Events, mutexes and semaphores (unnamed ones here, named ones in NamedObjects.cpp) and the
// WaitFor* functions.
#include <windows.h>

#include "NamedObjects.h"
#include "SyncKinds.h"
#include "platform/handles.h"

#include <algorithm>
#include <string>

namespace plat {
namespace {

// The unnamed kinds keep their state under the wait lock (thread-safe through it).
class LocalEvent : public EventBase {
public:
    // Every method is called with the wait lock held, which is what guards m_signaled.
    LocalEvent(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}
    bool IsSignaledFor(const ThreadRecord&) override { return m_signaled; }
    AcquireResult TryAcquire(ThreadRecord&) override {
        if (!m_signaled) return AcquireResult::NotSignaled;
        if (!m_manualReset) m_signaled = false;
        return AcquireResult::Acquired;
    }
    void Undo(ThreadRecord&, AcquireResult) override {
        // Restores the signal that TryAcquire consumed from an auto-reset event; a manual-reset
        // event was never changed.
        if (!m_manualReset) m_signaled = true;
    }
    void SetLocked() override { m_signaled = true; }
    void ResetLocked() override { m_signaled = false; }

private:
    const bool m_manualReset;
    bool m_signaled;
};

class LocalSemaphore : public SemaphoreBase {
public:
    LocalSemaphore(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}
    bool IsSignaledFor(const ThreadRecord&) override { return m_count > 0; }
    AcquireResult TryAcquire(ThreadRecord&) override {
        if (m_count <= 0) return AcquireResult::NotSignaled;
        --m_count;
        return AcquireResult::Acquired;
    }
    void Undo(ThreadRecord&, AcquireResult) override { ++m_count; }
    DWORD ReleaseLocked(LONG count, LONG* previous) override {
        // This uses the same overflow-free bound as the shared semaphore: with maximum 1 and count
        // 1, any release fails.
        if (count > m_maximum - m_count) return ERROR_TOO_MANY_POSTS;
        if (previous) *previous = m_count;
        m_count += count;
        return ERROR_SUCCESS;
    }

private:
    LONG m_count;
    const LONG m_maximum;
};

// Owned by a thread, recursively; abandoned when the owner ends holding it.
class LocalMutex : public MutexBase, public OwnedByThread {
public:
    // True when the mutex is free, or when this thread already owns it and may take it again
    // recursively.
    bool IsSignaledFor(const ThreadRecord& thread) override { return !m_owner || m_owner == &thread; }
    AcquireResult TryAcquire(ThreadRecord& thread) override {
        if (m_owner == &thread) {
            ++m_recursion;
            return AcquireResult::Acquired;
        }
        if (m_owner) return AcquireResult::NotSignaled;
        m_owner = &thread;
        m_recursion = 1;
        // The first acquisition registers the mutex in the thread's owned list so it can be
        // abandoned when the thread ends. shared_from_this needs the mutex to be held by a
        // shared_ptr, which CreateMutexW's make_shared provides.
        thread.ownedMutexes.push_back(std::static_pointer_cast<Waitable>(shared_from_this()));
        // The abandoned flag is reported to one new owner and then cleared.
        bool abandoned = m_abandoned;
        m_abandoned = false;
        return abandoned ? AcquireResult::Abandoned : AcquireResult::Acquired;
    }
    // Undoes one acquisition. If that frees the mutex and the acquire had reported abandonment,
    // the flag is restored for the next taker.
    void Undo(ThreadRecord&, AcquireResult taken) override {
        if (--m_recursion == 0) {
            Disown();
            if (taken == AcquireResult::Abandoned) m_abandoned = true;
        }
    }
    DWORD ReleaseLocked(ThreadRecord& thread) override {
        if (m_owner != &thread) return ERROR_NOT_OWNER;
        // With recursion 3, three releases are needed before the mutex becomes free.
        if (--m_recursion == 0) Disown();
        return ERROR_SUCCESS;
    }
    // Ownership is cleared without Disown because the owner's list no longer holds this mutex; the
    // next TryAcquire reports Abandoned.
    void AbandonLocked() override {
        m_owner = nullptr;  // the record has already dropped it from its list
        m_recursion = 0;
        m_abandoned = true;
    }

private:
    // Requires m_owner to be set. Removes the first entry in the owner's list that points to this
    // mutex, then frees the mutex.
    void Disown() {
        auto& owned = m_owner->ownedMutexes;
        auto it = std::find_if(owned.begin(), owned.end(), [this](const auto& m) { return m.get() == this; });
        if (it != owned.end()) owned.erase(it);
        m_owner = nullptr;
    }

    ThreadRecord* m_owner = nullptr;
    ULONG m_recursion = 0;
    bool m_abandoned = false;
};



// A null or empty name makes an unnamed object that bypasses the name table.
bool HasName(LPCWSTR name) { return name && *name; }

// Used by the wait functions' argument checks: sets the last error and returns WAIT_FAILED.
DWORD Fail(DWORD error) {
    SetLastError(error);
    return WAIT_FAILED;
}

}  // namespace
}  // namespace plat

using plat::LockWaits;

// Unnamed events are always new, so they are published with existed false and the last error set
// to ERROR_SUCCESS.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (!plat::HasName(name))
        return plat::PublishHandle(std::make_shared<plat::LocalEvent>(manualReset != 0, initialState != 0), false, 0);
    bool existed = false;
    DWORD error = 0;
    // With create true, an event that already has this name is returned with its mode and state
    // unchanged, and the last error becomes ERROR_ALREADY_EXISTS.
    auto object = plat::NamedEvent(name, true, manualReset != 0, initialState != 0, &existed, &error);
    return plat::PublishHandle(object, existed, error);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
    // The wide copy lives until the call returns. A null narrow name stays null rather than
    // becoming an empty string.
    std::u16string wide = plat::NarrowName(name);
    return CreateEventW(attributes, manualReset, initialState, name ? wide.c_str() : nullptr);
}

HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD) {
    // Only the manual-reset and initial-set flag bits are read; the access mask is ignored.
    return CreateEventW(attributes, (flags & CREATE_EVENT_MANUAL_RESET) != 0, (flags & CREATE_EVENT_INITIAL_SET) != 0,
                        name);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    DWORD error = 0;
    auto object = plat::NamedEvent(name, false, false, false, &existed, &error);
    // Passing false for existed leaves ERROR_SUCCESS after a successful open. A missing name fails
    // with ERROR_FILE_NOT_FOUND, and an empty name fails with ERROR_INVALID_NAME.
    return plat::PublishHandle(object, false, error);
}

HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name) {
    std::u16string wide = plat::NarrowName(name);
    return OpenEventW(access, inherit, name ? wide.c_str() : nullptr);
}

// how is 0 for reset, 1 for set and 2 for pulse.
static BOOL ChangeEvent(HANDLE handle, int how) {
    auto event = plat::LookupHandleAs<plat::EventBase>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    plat::DeferredWakes wakes;  // released after the lock
    // The change and SignalChanged both run under the wait lock, so a pulse's set and reset happen
    // as one step for other threads of this process.
    auto lock = LockWaits();
    if (how == 0) {
        event->ResetLocked();
        return TRUE;
    }
    event->SetLocked();
    plat::SignalChanged(*event);
    // A pulse is signaled only while SignalChanged runs. It is reset under the same lock, so a
    // wait that starts later still finds the event unsignaled.
    if (how == 2) event->ResetLocked();
    return TRUE;
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, 1); }
BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, 0); }
BOOL PulseEvent(HANDLE event) { return ChangeEvent(event, 2); }

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    std::shared_ptr<plat::MutexBase> mutex;
    bool existed = false;
    DWORD error = 0;
    if (plat::HasName(name))
        mutex = plat::NamedMutex(name, true, &existed, &error);
    else
        mutex = std::make_shared<plat::LocalMutex>();
    // Initial ownership is taken only for a mutex this call created; opening an existing named
    // mutex never takes it. The acquire runs under the wait lock, as every other acquire does.
    if (mutex && initialOwner && !existed) {
        plat::ThreadRecord& self = plat::CurrentThreadRecord();
        auto lock = LockWaits();
        mutex->TryAcquire(self);
    }
    return plat::PublishHandle(mutex, existed, error);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
    std::u16string wide = plat::NarrowName(name);
    return CreateMutexW(attributes, initialOwner, name ? wide.c_str() : nullptr);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    DWORD error = 0;
    auto object = plat::NamedMutex(name, false, &existed, &error);
    return plat::PublishHandle(object, false, error);
}

HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name) {
    std::u16string wide = plat::NarrowName(name);
    return OpenMutexW(access, inherit, name ? wide.c_str() : nullptr);
}

BOOL ReleaseMutex(HANDLE handle) {
    auto mutex = plat::LookupHandleAs<plat::MutexBase>(handle);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    plat::ThreadRecord& self = plat::CurrentThreadRecord();
    plat::DeferredWakes wakes;  // released after the lock
    auto lock = LockWaits();
    // Returns ERROR_NOT_OWNER when this thread does not hold the mutex, and nothing is signaled in
    // that case.
    DWORD error = mutex->ReleaseLocked(self);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    plat::SignalChanged(*mutex);
    return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
    // The maximum must be at least 1 and the initial count must lie in 0..maximum, so an initial
    // count of 2 with a maximum of 1 is refused.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!plat::HasName(name)) return plat::PublishHandle(std::make_shared<plat::LocalSemaphore>(initialCount, maximumCount), false, 0);
    bool existed = false;
    DWORD error = 0;
    // For a name that already exists, initialCount and maximumCount are ignored.
    auto object = plat::NamedSemaphore(name, true, initialCount, maximumCount, &existed, &error);
    return plat::PublishHandle(object, existed, error);
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name) {
    std::u16string wide = plat::NarrowName(name);
    return CreateSemaphoreW(attributes, initialCount, maximumCount, name ? wide.c_str() : nullptr);
}

HANDLE CreateSemaphoreExW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name,
                          DWORD flags, DWORD) {
    // Any nonzero flags are refused before anything is created.
    if (flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateSemaphoreW(attributes, initialCount, maximumCount, name);
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    DWORD error = 0;
    // The counts are unused because create is false.
    auto object = plat::NamedSemaphore(name, false, 0, 0, &existed, &error);
    return plat::PublishHandle(object, false, error);
}

HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name) {
    std::u16string wide = plat::NarrowName(name);
    return OpenSemaphoreW(access, inherit, name ? wide.c_str() : nullptr);
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount) {
    auto semaphore = plat::LookupHandleAs<plat::SemaphoreBase>(handle);
    if (!semaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Zero and negative counts are refused before the lock is taken, and the count stays
    // unchanged.
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    plat::DeferredWakes wakes;  // released after the lock
    auto lock = LockWaits();
    DWORD error = semaphore->ReleaseLocked(releaseCount, previousCount);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    plat::SignalChanged(*semaphore);
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    // Accepts 1 to MAXIMUM_WAIT_OBJECTS handles. One bad handle fails the whole call before any
    // wait starts.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return plat::Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::shared_ptr<plat::Waitable>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto object = plat::LookupWaitable(handles[i]);
        if (!object) return plat::Fail(ERROR_INVALID_HANDLE);
        // Wait-all on one object twice is refused, as on Windows.
        if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end())
            return plat::Fail(ERROR_INVALID_PARAMETER);
        objects.push_back(std::move(object));
    }
    return plat::WaitFor(std::move(objects), waitAll != 0, milliseconds);
}

// The alertable flag is ignored, so this waits exactly like the plain call.
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL) {
    return WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // A one-object wait-any, so the duplicate check for wait-all never applies.
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL) {
    return WaitForSingleObject(handle, milliseconds);
}
