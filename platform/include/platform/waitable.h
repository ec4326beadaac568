// The base of every waitable kernel object (inside the platform layer only): how a kind tells the
// waits whether it is signalled and what taking it means.
//
// All waits of the process share one wait lock. A kind keeps its signal state under that lock and,
// after changing it, calls SignalChanged(), which completes the waiting threads that can now go on
// (in the order they started waiting). A kind whose state can also change in another process
// (the named objects) says so with IsShared(): its waiters also look again every few milliseconds.
// Thread-safe through the wait lock.
#pragma once

#include "platform/handles.h"

#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {

struct ThreadRecord;  // the waits' view of one thread
struct Waiter;        // one thread's wait in progress

enum class AcquireResult { NotSignaled, Acquired, Abandoned };

class Waitable : public KernelObject {
public:
    // All of these are called with the wait lock held.
    // Whether TryAcquire by `thread` would succeed now (may say true optimistically for shared kinds).
    virtual bool IsSignaledFor(const ThreadRecord& thread) = 0;
    // Takes the object for `thread` when signalled (resets an auto-reset event, takes a semaphore
    // count, owns a mutex). Abandoned: taken, but the previous owner died holding it.
    virtual AcquireResult TryAcquire(ThreadRecord& thread) = 0;
    // Gives back what TryAcquire took (a wait-all that could not take everything).
    virtual void Undo(ThreadRecord& thread, AcquireResult taken) = 0;
    // The state can change in another process: waiters poll.
    virtual bool IsShared() const { return false; }
    // Only the waiting thread itself may take it (a mutex shared across processes).
    virtual bool TakenOnOwnThread() const { return false; }

    std::list<Waiter*> waiters;  // the threads waiting on this object, in arrival order (wait lock)
};

// The wait lock.
std::unique_lock<std::mutex> LockWaits();

// Declared before taking the wait lock in a call that only changes objects and signals them (never
// waits): the threads whose waits it completes are woken once the lock is released, instead of
// waking under it only to block on it again. Thread-bound; nested scopes leave the waking to the
// outermost one.
class DeferredWakes {
public:
    DeferredWakes();
    ~DeferredWakes();
    DeferredWakes(const DeferredWakes&) = delete;
    DeferredWakes& operator=(const DeferredWakes&) = delete;

    // With the wait lock held: `thread` is to be woken when the scope ends.
    void Add(ThreadRecord& thread);

private:
    bool m_outermost;
    std::shared_ptr<ThreadRecord> m_first;  // most calls complete at most one wait
    std::vector<std::shared_ptr<ThreadRecord>> m_more;
};

// With the wait lock held: completes the waiters of `object` that can now go on.
void SignalChanged(Waitable& object);

}  // namespace plat
