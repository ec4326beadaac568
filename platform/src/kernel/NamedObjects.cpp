// Named events, mutexes and semaphores: their state lives in a shared section, so every process
// with the same platform root sees the same object.
//
// One object per name per process: every handle of this process to a name shares it (and so
// shares its queue of waiting threads). Changes made in this process complete the local waits at
// once; changes made by another process are seen by the waits' polling.
#include "NamedObjects.h"

#include "SharedSection.h"
#include "SyncKinds.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <pthread.h>
#include <unistd.h>

namespace plat {
namespace {

// The process id, asked of the system once (and again in a forked child): the owner check of a
// shared mutex runs on every acquire and release.
std::atomic<uint32_t> g_processId{0};

// Registered as the fork child handler: the child has a new pid, so clearing the cache makes its
// next ThisProcessId call ask the system again.
void ForgetProcessId() { g_processId.store(0, std::memory_order_relaxed); }

// Returns the cached pid, or on first use (and on first use after a fork) asks getpid and caches
// it. Relaxed order is enough because every thread that fills the cache stores the same value.
uint32_t ThisProcessId() {
    uint32_t pid = g_processId.load(std::memory_order_relaxed);
    if (pid == 0) {
        // The function-local static makes the atfork registration happen once per process, however
        // many threads race to fill the cache first.
        static const bool registered = ::pthread_atfork(nullptr, nullptr, &ForgetProcessId) == 0;
        (void)registered;
        pid = static_cast<uint32_t>(::getpid());
        g_processId.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Event: `signaled` and `manualReset` under the header's state lock.
class SharedEvent : public EventBase {
public:
    // Each call takes the header's state lock, so reads and changes from any process see the
    // signaled and manualReset pair whole.
    explicit SharedEvent(std::shared_ptr<SharedSection> section) : m_section(std::move(section)) {}
    bool IsShared() const override { return true; }
    bool IsSignaledFor(const ThreadRecord&) override {
        SectionStateLock lock(m_section->Header());
        return m_section->Header()->signaled != 0;
    }
    AcquireResult TryAcquire(ThreadRecord&) override {
        SectionHeader* h = m_section->Header();
        SectionStateLock lock(h);
        if (!h->signaled) return AcquireResult::NotSignaled;
        // An auto-reset event is consumed by the one waiter that takes it; a manual-reset event
        // stays signaled for every waiter.
        if (!h->manualReset) h->signaled = 0;
        return AcquireResult::Acquired;
    }
    // Gives back what a successful TryAcquire took: only an auto-reset event was changed, so only
    // it is set again.
    void Undo(ThreadRecord&, AcquireResult) override {
        SectionHeader* h = m_section->Header();
        SectionStateLock lock(h);
        if (!h->manualReset) h->signaled = 1;
    }
    void SetLocked() override {
        SectionStateLock lock(m_section->Header());
        m_section->Header()->signaled = 1;
    }
    void ResetLocked() override {
        SectionStateLock lock(m_section->Header());
        m_section->Header()->signaled = 0;
    }

private:
    std::shared_ptr<SharedSection> m_section;
};

class SharedSemaphore : public SemaphoreBase {
public:
    explicit SharedSemaphore(std::shared_ptr<SharedSection> section) : m_section(std::move(section)) {}
    bool IsShared() const override { return true; }
    bool IsSignaledFor(const ThreadRecord&) override {
        SectionStateLock lock(m_section->Header());
        return m_section->Header()->count > 0;
    }
    AcquireResult TryAcquire(ThreadRecord&) override {
        SectionHeader* h = m_section->Header();
        SectionStateLock lock(h);
        if (h->count <= 0) return AcquireResult::NotSignaled;
        --h->count;
        return AcquireResult::Acquired;
    }
    void Undo(ThreadRecord&, AcquireResult) override {
        SectionHeader* h = m_section->Header();
        SectionStateLock lock(h);
        ++h->count;
    }
    // Comparing against maximum minus the current count keeps the sum from overflowing. With
    // maximum 5 and count 3, a release of 2 gives 5, while a release of 3 fails with
    // ERROR_TOO_MANY_POSTS and leaves count and *previous untouched.
    DWORD ReleaseLocked(LONG count, LONG* previous) override {
        SectionHeader* h = m_section->Header();
        SectionStateLock lock(h);
        if (count > h->maximum - h->count) return ERROR_TOO_MANY_POSTS;
        if (previous) *previous = h->count;
        h->count += count;
        return ERROR_SUCCESS;
    }

private:
    std::shared_ptr<SharedSection> m_section;
};

// The mutex is the header's robust, recursive `owner` pthread mutex itself, so the kernel tells us
// (EOWNERDEAD) when its owning thread or process died. It can only be taken on the waiting
// thread. The owner fields are touched only by the thread that holds `owner`.
class SharedMutex : public MutexBase {
public:
    explicit SharedMutex(std::shared_ptr<SharedSection> section) : m_section(std::move(section)) {}
    bool IsShared() const override { return true; }
    // pthread mutex ownership belongs to the calling thread, so the acquire has to run on the
    // thread that waits.
    bool TakenOnOwnThread() const override { return true; }
    bool IsSignaledFor(const ThreadRecord&) override { return true; }  // known only by trying
    AcquireResult TryAcquire(ThreadRecord& thread) override {
        SectionHeader* h = m_section->Header();
        bool abandoned = false;
        // The mutex is recursive, so a thread that already holds it gets it again here. Any other
        // holder makes trylock fail, and the wait sees not signaled.
        int rc = ::pthread_mutex_trylock(&h->owner);
        // EOWNERDEAD hands this thread the lock of an owner that died. Marking it consistent keeps
        // the mutex usable, and the dead owner's recursion count is dropped so ownership restarts
        // at one.
        if (rc == EOWNERDEAD) {
            ::pthread_mutex_consistent(&h->owner);
            h->recursion = 0;
            abandoned = true;
        } else if (rc != 0) {
            return AcquireResult::NotSignaled;
        }
        // Only the first level of ownership records the owner ids and adds the section to the
        // thread's held list; recursive takes just bump the count.
        if (h->recursion == 0) {
            // An abandonment left pending by an undone acquisition is reported to this taker, and
            // then cleared.
            if (h->abandonedPending) abandoned = true;
            h->abandonedPending = 0;
            h->ownerPid = ThisProcessId();
            h->ownerTid = thread.tid;
            thread.heldShared.push_back(m_section);
        }
        ++h->recursion;
        return abandoned ? AcquireResult::Abandoned : AcquireResult::Acquired;
    }
    // Reverses one TryAcquire. The pthread lock was taken once per acquire, so it is unlocked once
    // here. If that was the last level and the acquire had reported abandonment, the flag is kept
    // for the next taker.
    void Undo(ThreadRecord& thread, AcquireResult taken) override {
        SectionHeader* h = m_section->Header();
        if (--h->recursion == 0) {
            if (taken == AcquireResult::Abandoned) h->abandonedPending = 1;
            Disown(thread);
        }
        ::pthread_mutex_unlock(&h->owner);
    }
    DWORD ReleaseLocked(ThreadRecord& thread) override {
        SectionHeader* h = m_section->Header();
        // Recursion 0 means nobody holds it; otherwise both the process and the thread recorded at
        // the first acquire must match the caller.
        if (h->recursion == 0 || h->ownerTid != thread.tid || h->ownerPid != ThisProcessId())
            return ERROR_NOT_OWNER;
        // With recursion 2, one release leaves 1 and the thread still owns it. The pthread unlock
        // below runs either way, matching one of its recursive locks.
        bool last = --h->recursion == 0;
        if (last) Disown(thread);
        if (::pthread_mutex_unlock(&h->owner) != 0) return ERROR_NOT_OWNER;
        return ERROR_SUCCESS;
    }

private:
    // Clears the owner ids and removes one entry for this section from the thread's held list,
    // which gains one entry per first-level acquire.
    void Disown(ThreadRecord& thread) {
        SectionHeader* h = m_section->Header();
        h->ownerPid = 0;
        h->ownerTid = 0;
        for (auto it = thread.heldShared.begin(); it != thread.heldShared.end(); ++it) {
            if (it->get() == m_section.get()) {
                thread.heldShared.erase(it);
                break;
            }
        }
    }

    std::shared_ptr<SharedSection> m_section;
};

// The objects of this process by section path.
std::mutex g_cacheLock;
// The map is allocated once and never destroyed, so lookups made while static objects are torn
// down still find it. Its entries are weak, so the cache does not keep an object, or its section
// file, alive once the last handle goes.
std::map<std::string, std::weak_ptr<KernelObject>>& Cache() {
    static auto* cache = new std::map<std::string, std::weak_ptr<KernelObject>>;
    return *cache;
}

}  // namespace

// The whole lookup-or-open runs under g_cacheLock, so two threads opening one name get one object.
// Expired entries are swept first so the map does not keep names that are no longer open.
std::shared_ptr<KernelObject> OpenNamedObject(const std::u16string& name, SectionKind kind, bool create,
                                              uint64_t dataSize, const std::function<void(SectionHeader&)>& init,
                                              bool* existed, DWORD* error) {
    *existed = false;
    std::string path;
    if (!SharedSection::PathOfName(name, &path, error)) return nullptr;
    std::lock_guard<std::mutex> guard(g_cacheLock);
    auto& cache = Cache();
    for (auto it = cache.begin(); it != cache.end();) it = it->second.expired() ? cache.erase(it) : std::next(it);
    if (auto it = cache.find(path); it != cache.end()) {
        if (auto object = it->second.lock()) {
            // A name this process already holds as another kind is refused without touching its
            // section.
            if (ObjectKind(*object) != kind) {
                *error = ERROR_INVALID_HANDLE;
                return nullptr;
            }
            *existed = true;
            return object;
        }
    }
    // OpenNamed sets *existed: true when the file was already there, made by this or another
    // process.
    auto section = SharedSection::OpenNamed(path, kind, create, dataSize, init, existed, error);
    if (!section) return nullptr;
    std::shared_ptr<KernelObject> object;
    switch (kind) {
    case SectionKind::Event: object = std::make_shared<SharedEvent>(std::move(section)); break;
    case SectionKind::Mutex: object = std::make_shared<SharedMutex>(std::move(section)); break;
    case SectionKind::Semaphore: object = std::make_shared<SharedSemaphore>(std::move(section)); break;
    case SectionKind::Mapping: object = MakeNamedMapping(std::move(section)); break;
    }
    // Only a weak reference is stored; the returned shared_ptr is what keeps the object alive.
    cache[path] = object;
    return object;
}

// The casts are tested in this order, and any object that is none of the three synchronisation
// bases counts as a mapping.
SectionKind ObjectKind(const KernelObject& object) {
    if (dynamic_cast<const EventBase*>(&object)) return SectionKind::Event;
    if (dynamic_cast<const MutexBase*>(&object)) return SectionKind::Mutex;
    if (dynamic_cast<const SemaphoreBase*>(&object)) return SectionKind::Semaphore;
    return SectionKind::Mapping;
}

std::shared_ptr<EventBase> NamedEvent(const std::u16string& name, bool create, bool manualReset, bool initialState,
                                      bool* existed, DWORD* error) {
    // Runs only when OpenNamed creates the section, so opening an existing event keeps its current
    // mode and state. Capturing by reference is valid because the call finishes before this
    // function returns.
    auto init = [&](SectionHeader& h) {
        h.manualReset = manualReset ? 1 : 0;
        h.signaled = initialState ? 1 : 0;
    };
    return std::dynamic_pointer_cast<EventBase>(
        OpenNamedObject(name, SectionKind::Event, create, 0, init, existed, error));
}

// There is no init: OpenNamed sets up the owner mutex, and the new file is zero-filled by
// ftruncate, so the owner ids, recursion and abandonedPending start at zero.
std::shared_ptr<MutexBase> NamedMutex(const std::u16string& name, bool create, bool* existed, DWORD* error) {
    return std::dynamic_pointer_cast<MutexBase>(
        OpenNamedObject(name, SectionKind::Mutex, create, 0, nullptr, existed, error));
}

std::shared_ptr<SemaphoreBase> NamedSemaphore(const std::u16string& name, bool create, LONG initialCount,
                                              LONG maximumCount, bool* existed, DWORD* error) {
    // As with the event, this runs only on creation; an existing semaphore keeps its own count and
    // maximum.
    auto init = [&](SectionHeader& h) {
        h.count = initialCount;
        h.maximum = maximumCount;
    };
    return std::dynamic_pointer_cast<SemaphoreBase>(
        OpenNamedObject(name, SectionKind::Semaphore, create, 0, init, existed, error));
}

}  // namespace plat
