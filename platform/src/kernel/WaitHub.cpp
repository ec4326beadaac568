// The wait lock, thread records, the wait loop and the (real or virtual) clock of the process.
#include "WaitHub.h"

#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {
namespace {

// All mutable state of the waits and the clock; guarded by `lock` except where atomic.
struct Hub {
    std::mutex lock;
    std::atomic<bool> virtualMode{false};
    std::atomic<uint64_t> virtualNow{0};
    std::set<ThreadRecord*> participants;
    std::set<Waiter*> virtualWaiters;  // waits whose deadline is on the virtual clock
    size_t blockedCount = 0;           // virtual waiters with `blocked` set
};

Hub& TheHub() {
    static Hub* hub = new Hub;  // never destroyed: threads may end during exit
    return *hub;
}

// Owns the calling thread's record; ending the thread finishes it.
struct RecordHolder {
    std::shared_ptr<ThreadRecord> record;
    ~RecordHolder();
};
thread_local RecordHolder t_holder;
// Trivially destructible, so still usable by destructors that run after t_holder's at thread exit.
thread_local ThreadRecord* t_current = nullptr;
thread_local bool t_holderGone = false;

// Records made for a thread after its holder was destroyed (a later thread_local destructor called
// into the platform): kept for the rest of the process.
std::vector<std::shared_ptr<ThreadRecord>>& LateRecords() {
    static auto* records = new std::vector<std::shared_ptr<ThreadRecord>>;
    return *records;
}

DWORD KernelThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

// The calling thread's open DeferredWakes scope, if any.
thread_local DeferredWakes* t_deferredWakes = nullptr;

// With the lock held: wakes the thread, at once or when the caller's DeferredWakes scope ends.
void WakeLocked(ThreadRecord& thread) {
    if (t_deferredWakes) t_deferredWakes->Add(thread);
    else thread.wake.notify_one();
}

void BlockLocked(Waiter& w);
void FinishWaiterLocked(Waiter& w);

// With the lock held: the virtual waits whose deadline has come end with WAIT_TIMEOUT.
void ExpireLocked() {
    Hub& hub = TheHub();
    uint64_t now = hub.virtualNow.load();
    std::vector<Waiter*> due;
    for (Waiter* w : hub.virtualWaiters)
        if (w->deadline <= now) due.push_back(w);
    for (Waiter* w : due) {
        w->result = WAIT_TIMEOUT;
        FinishWaiterLocked(*w);
    }
}

// With the lock held: when every participant is blocked, time jumps to the earliest deadline.
void TryAdvanceLocked() {
    Hub& hub = TheHub();
    if (!hub.virtualMode || hub.participants.empty() || hub.blockedCount < hub.participants.size()) return;
    uint64_t earliest = kNoDeadline;
    for (Waiter* w : hub.virtualWaiters)
        if (w->blocked) earliest = std::min(earliest, w->deadline);
    if (earliest == kNoDeadline) return;  // all wait without a time limit: nothing can move
    if (earliest > hub.virtualNow.load()) hub.virtualNow.store(earliest);
    ExpireLocked();
}

void BlockLocked(Waiter& w) {
    if (w.blocked || w.done) return;
    w.blocked = true;
    ++TheHub().blockedCount;
    TryAdvanceLocked();
}

void UnblockLocked(Waiter& w) {
    if (!w.blocked) return;
    w.blocked = false;
    --TheHub().blockedCount;
}

// With the lock held: the wait is over (its result already set).
void FinishWaiterLocked(Waiter& w) {
    if (w.done) return;
    w.done = true;
    for (auto& object : w.objects) object->waiters.remove(&w);
    UnblockLocked(w);
    TheHub().virtualWaiters.erase(&w);
    WakeLocked(*w.thread);
}

// With the lock held: takes what the wait needs when it can; sets w.result.
bool TryCompleteLocked(Waiter& w) {
    ThreadRecord& thread = *w.thread;
    if (!w.all) {
        for (size_t i = 0; i < w.objects.size(); ++i) {
            AcquireResult r = w.objects[i]->TryAcquire(thread);
            if (r == AcquireResult::NotSignaled) continue;
            w.result = (r == AcquireResult::Abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
            return true;
        }
        return false;
    }
    for (auto& object : w.objects)
        if (!object->IsSignaledFor(thread)) return false;
    std::vector<AcquireResult> taken;
    for (size_t i = 0; i < w.objects.size(); ++i) {
        AcquireResult r = w.objects[i]->TryAcquire(thread);
        if (r == AcquireResult::NotSignaled) {
            while (i-- > 0) w.objects[i]->Undo(thread, taken[i]);
            return false;
        }
        taken.push_back(r);
    }
    w.result = WAIT_OBJECT_0;
    for (size_t i = 0; i < taken.size(); ++i) {
        if (taken[i] == AcquireResult::Abandoned) {
            w.result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
            break;
        }
    }
    return true;
}

}  // namespace

std::unique_lock<std::mutex> LockWaits() { return std::unique_lock<std::mutex>(TheHub().lock); }

DeferredWakes::DeferredWakes() : m_outermost(t_deferredWakes == nullptr) {
    if (m_outermost) t_deferredWakes = this;
}

DeferredWakes::~DeferredWakes() {
    if (!m_outermost) return;
    t_deferredWakes = nullptr;
    // The records are held, so a woken thread that ends at once cannot take its condition away.
    // A thread that has meanwhile begun another wait sees a spurious wake and looks again.
    if (m_first) m_first->wake.notify_one();
    for (auto& record : m_more) record->wake.notify_one();
}

void DeferredWakes::Add(ThreadRecord& thread) {
    auto record = thread.weak_from_this().lock();
    if (!record) {
        thread.wake.notify_one();  // not held by anybody: no later wake could be trusted
        return;
    }
    if (!m_first) m_first = std::move(record);
    else if (m_first != record && std::find(m_more.begin(), m_more.end(), record) == m_more.end())
        m_more.push_back(std::move(record));
}

void SignalChanged(Waitable& object) {
    std::vector<Waiter*> queue(object.waiters.begin(), object.waiters.end());
    for (Waiter* w : queue) {
        if (w->done) continue;
        if (w->takenOnOwnThread) {
            // Only the waiting thread may take it: wake it to look again; it runs meanwhile.
            if (object.IsSignaledFor(*w->thread)) {
                UnblockLocked(*w);
                WakeLocked(*w->thread);
            }
            continue;
        }
        if (TryCompleteLocked(*w)) FinishWaiterLocked(*w);
    }
}

uint64_t RealNowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

RecordHolder::~RecordHolder() {
    if (record) {
        auto lock = LockWaits();
        FinishThreadLocked(*record);
    }
    t_current = nullptr;
    t_holderGone = true;
}

ThreadRecord& CurrentThreadRecord() {
    if (t_current) return *t_current;
    auto record = std::make_shared<ThreadRecord>();
    record->tid = KernelThreadId();
    t_current = record.get();
    if (t_holderGone) {
        auto lock = LockWaits();
        record->finished = true;  // never a participant, owns nothing for long
        LateRecords().push_back(std::move(record));
    } else {
        t_holder.record = std::move(record);
    }
    return *t_current;
}

std::shared_ptr<ThreadRecord> MakeThreadRecord() { return std::make_shared<ThreadRecord>(); }

void AdoptThreadRecord(std::shared_ptr<ThreadRecord> record) {
    record->tid = KernelThreadId();
    t_current = record.get();
    t_holder.record = std::move(record);
}

// Sections of named mutexes still owned by an ending thread stay mapped for the rest of the
// process: the kernel marks such a mutex abandoned through the thread's robust list, which points
// into the mapping.
static std::vector<std::shared_ptr<void>>& OrphanedSections() {
    static auto* sections = new std::vector<std::shared_ptr<void>>;
    return *sections;
}

void FinishThreadLocked(ThreadRecord& record) {
    if (record.finished) return;
    record.finished = true;
    std::vector<std::shared_ptr<Waitable>> owned;
    owned.swap(record.ownedMutexes);
    for (auto& mutex : owned) {
        if (auto* abandonable = dynamic_cast<OwnedByThread*>(mutex.get())) abandonable->AbandonLocked();
        SignalChanged(*mutex);
    }
    for (auto& section : record.heldShared) OrphanedSections().push_back(section);
    record.heldShared.clear();
    // Signalled before the thread leaves the clock: leaving may move time, and a timed wait for
    // this thread must see it end rather than its deadline.
    if (auto object = record.object.lock()) {
        object->ended = true;
        SignalChanged(*object);
    }
    LeaveClockLocked(record);
}

void JoinClockLocked(ThreadRecord& record) {
    Hub& hub = TheHub();
    if (!hub.virtualMode || record.participant || record.finished) return;
    record.participant = true;
    hub.participants.insert(&record);
}

void LeaveClockLocked(ThreadRecord& record) {
    if (!record.participant) return;
    record.participant = false;
    TheHub().participants.erase(&record);
    TryAdvanceLocked();
}

DWORD WaitFor(std::vector<std::shared_ptr<Waitable>> objects, bool all, DWORD timeout) {
    using std::chrono::milliseconds;
    Hub& hub = TheHub();
    ThreadRecord& self = CurrentThreadRecord();
    auto lock = LockWaits();
    Waiter w;
    w.thread = &self;
    w.objects = std::move(objects);
    w.all = all;
    for (auto& object : w.objects) {
        w.takenOnOwnThread = w.takenOnOwnThread || object->TakenOnOwnThread();
        w.polled = w.polled || object->IsShared();
    }
    if (!w.objects.empty() && TryCompleteLocked(w)) return w.result;
    if (timeout == 0) return WAIT_TIMEOUT;

    for (auto& object : w.objects) object->waiters.push_back(&w);
    w.onVirtual = hub.virtualMode && self.participant;
    if (timeout != INFINITE) w.deadline = (w.onVirtual ? hub.virtualNow.load() : RealNowMs()) + timeout;
    if (w.onVirtual) {
        hub.virtualWaiters.insert(&w);
        BlockLocked(w);
    }
    // Changes made by another process are not announced: look again, backing off to 8 ms.
    int pollMs = 1;
    while (!w.done) {
        if (w.onVirtual) {
            if (w.polled)
                self.wake.wait_for(lock, milliseconds(pollMs));
            else
                self.wake.wait(lock);
        } else {
            uint64_t wait = 3600000;
            if (w.deadline != kNoDeadline) {
                uint64_t now = RealNowMs();
                wait = w.deadline > now ? w.deadline - now : 0;
            }
            if (w.polled) wait = std::min<uint64_t>(wait, pollMs);
            if (wait > 0) self.wake.wait_for(lock, milliseconds(wait));
            if (!w.done && !w.onVirtual && w.deadline != kNoDeadline && RealNowMs() >= w.deadline) {
                if (!(w.polled || w.takenOnOwnThread) || !TryCompleteLocked(w)) w.result = WAIT_TIMEOUT;
                FinishWaiterLocked(w);
                break;
            }
        }
        if (w.done) break;
        if (w.polled || w.takenOnOwnThread) {
            if (TryCompleteLocked(w)) {
                FinishWaiterLocked(w);
                break;
            }
            pollMs = std::min(pollMs * 2, 8);
        }
        if (w.onVirtual) BlockLocked(w);
    }
    return w.result;
}

}  // namespace plat

namespace plat::clock {

void StartVirtual(uint64_t startTick) {
    Hub& hub = TheHub();
    ThreadRecord& self = CurrentThreadRecord();
    auto lock = LockWaits();
    if (!hub.virtualMode) {
        hub.virtualNow.store(startTick);
        hub.virtualMode = true;
    } else if (startTick > hub.virtualNow.load()) {
        hub.virtualNow.store(startTick);
        ExpireLocked();
    }
    JoinClockLocked(self);
}

void StopVirtual() {
    Hub& hub = TheHub();
    auto lock = LockWaits();
    if (!hub.virtualMode) return;
    uint64_t virtualNow = hub.virtualNow.load();
    uint64_t realNow = RealNowMs();
    for (Waiter* w : hub.virtualWaiters) {
        if (w->deadline != kNoDeadline) w->deadline = realNow + (w->deadline > virtualNow ? w->deadline - virtualNow : 0);
        w->onVirtual = false;
        w->blocked = false;
        w->thread->wake.notify_one();
    }
    hub.virtualWaiters.clear();
    hub.blockedCount = 0;
    for (ThreadRecord* record : hub.participants) record->participant = false;
    hub.participants.clear();
    hub.virtualMode = false;
}

bool IsVirtual() { return TheHub().virtualMode.load(); }

uint64_t Now() {
    Hub& hub = TheHub();
    return hub.virtualMode.load() ? hub.virtualNow.load() : RealNowMs();
}

void Advance(uint64_t milliseconds) {
    Hub& hub = TheHub();
    auto lock = LockWaits();
    if (!hub.virtualMode) return;
    hub.virtualNow.store(hub.virtualNow.load() + milliseconds);
    ExpireLocked();
}

void Join() {
    ThreadRecord& self = CurrentThreadRecord();
    auto lock = LockWaits();
    JoinClockLocked(self);
}

void Leave() {
    ThreadRecord& self = CurrentThreadRecord();
    auto lock = LockWaits();
    LeaveClockLocked(self);
}

bool IsParticipant() {
    ThreadRecord& self = CurrentThreadRecord();
    auto lock = LockWaits();
    return self.participant;
}

}  // namespace plat::clock
