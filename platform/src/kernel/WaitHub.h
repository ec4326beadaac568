// The waits of the process (inside the platform layer): the wait lock, each thread's record, the
// clock's participants and the one wait loop behind Sleep, WaitFor* and contended critical sections.
#pragma once

#include "platform/waitable.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

constexpr uint64_t kNoDeadline = UINT64_MAX;

class ThreadObject;

// A kind that a thread owns and that its death abandons (the unnamed mutex).
class OwnedByThread {
public:
    virtual ~OwnedByThread() = default;
    // With the wait lock held: the owner ended while holding it.
    virtual void AbandonLocked() = 0;
};

// One thread as the waits see it. Its fields belong to the wait lock.
struct ThreadRecord : std::enable_shared_from_this<ThreadRecord> {
    DWORD tid = 0;
    std::condition_variable wake;       // signalled when this thread's wait is completed or must look again
    bool participant = false;           // takes part in the virtual clock
    bool finished = false;
    std::vector<std::shared_ptr<Waitable>> ownedMutexes;  // unnamed mutexes it owns
    std::vector<std::shared_ptr<void>> heldShared;        // sections of named mutexes it owns
    std::weak_ptr<ThreadObject> object;                   // its thread object, once somebody has a handle
};

// One wait in progress (lives on the waiting thread's stack).
struct Waiter {
    ThreadRecord* thread = nullptr;
    std::vector<std::shared_ptr<Waitable>> objects;
    bool all = false;
    bool done = false;
    bool takenOnOwnThread = false;  // holds a kind that only the waiting thread may take
    bool polled = false;            // holds a kind that may change in another process
    bool onVirtual = false;         // its deadline is on the virtual clock
    bool blocked = false;           // counted as blocked by the virtual clock
    DWORD result = WAIT_TIMEOUT;
    uint64_t deadline = kNoDeadline;  // on the clock named by onVirtual
};

// The thread object behind a thread handle: signalled when the thread ends.
class ThreadObject : public Waitable {
public:
    const char* Kind() const override { return "thread"; }
    bool IsSignaledFor(const ThreadRecord&) override { return ended; }
    AcquireResult TryAcquire(ThreadRecord&) override {
        return ended ? AcquireResult::Acquired : AcquireResult::NotSignaled;
    }
    void Undo(ThreadRecord&, AcquireResult) override {}

    // All under the wait lock.
    DWORD tid = 0;
    bool ended = false;
    DWORD exitCode = 259;  // STILL_ACTIVE
    bool suspended = false;
    std::shared_ptr<ThreadRecord> pendingRecord;  // a suspended thread's record, until ResumeThread
    std::condition_variable resumed;
};

// The calling thread's record, made on first use.
ThreadRecord& CurrentThreadRecord();
// A record for a thread not yet started (CreateThread), adopted by the new thread.
std::shared_ptr<ThreadRecord> MakeThreadRecord();
void AdoptThreadRecord(std::shared_ptr<ThreadRecord> record);
// With the wait lock held: the thread ends: its unnamed mutexes are abandoned, it leaves the
// clock, its thread object is signalled. Runs once.
void FinishThreadLocked(ThreadRecord& record);

// The wait loop (wait lock not held). No objects: a sleep. Returns WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i or WAIT_TIMEOUT.
DWORD WaitFor(std::vector<std::shared_ptr<Waitable>> objects, bool all, DWORD timeout);

// The clock, seen from the waits.
uint64_t RealNowMs();
void JoinClockLocked(ThreadRecord& record);
void LeaveClockLocked(ThreadRecord& record);

// The thread object of the calling thread (made on first use), for GetCurrentThread().
std::shared_ptr<ThreadObject> CurrentThreadObject();
// The waitable behind a handle, resolving the current-thread pseudo handle; null when the handle is
// unknown or not waitable.
std::shared_ptr<Waitable> LookupWaitable(HANDLE handle);

}  // namespace plat
