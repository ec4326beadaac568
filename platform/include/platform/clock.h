// The process clock behind GetTickCount, QueryPerformanceCounter, Sleep and every timed wait, and
// its virtual mode for tests.
//
// Real mode (the default): milliseconds of CLOCK_MONOTONIC.
//
// Virtual mode: time is a counter that moves only
//   - by Advance(), or
//   - when every participant thread is blocked in Sleep, SleepEx, a wait (WaitForSingleObject,
//     WaitForMultipleObjects, timed or not) or a contended EnterCriticalSection; it then jumps
//     straight to the earliest deadline among them and those waits time out.
// So a 10-minute wait in a test takes no real time, and never races real work: while any
// participant runs, time stands still.
//
// Participants ("threads that use the clock"):
//   - the thread that calls StartVirtual();
//   - every thread made by CreateThread (or _beginthreadex) while the clock is virtual, from its
//     start (a CREATE_SUSPENDED thread from ResumeThread) until its routine returns;
//   - any thread that calls Join(), until it calls Leave() or ends.
// Other threads (std::thread, a socket peer) are outside the clock: they never hold virtual time
// back, GetTickCount gives them the virtual time, but their own timed waits and sleeps last the
// given time in real time. A participant blocked in anything else (a socket read, a
// std::mutex) counts as running, and time stands still meanwhile.
//
// Named objects shared with another process: a peer process is outside the clock. Waits on named
// objects are checked every few real milliseconds for changes made by other processes; under the
// virtual clock a participant so blocked still counts as blocked, so time may jump past its
// deadline before the peer acts. Tests with a peer process use the real clock.
//
// StopVirtual() returns to the real clock; waits in progress keep the time they had left. All
// functions are thread-safe.
#pragma once

#include <cstdint>

namespace plat::clock {

// Puts the process on the virtual clock at `startTick` milliseconds (GetTickCount64 returns it;
// GetTickCount its low 32 bits, so 0xFFFFFFF0 tests the wrap). The calling thread joins. When the
// clock is already virtual, it is set to `startTick` only if that is later than now.
void StartVirtual(uint64_t startTick);
// Back to the real clock; every participant leaves.
void StopVirtual();
bool IsVirtual();

// The current time in milliseconds (the same as GetTickCount64).
uint64_t Now();
// Moves virtual time forward by hand; waits whose deadline it reaches time out. Ignored on the
// real clock.
void Advance(uint64_t milliseconds);

// Makes the calling thread a participant (no effect on the real clock, or when it already is one),
// or makes it leave. A thread leaves by itself when it ends.
void Join();
void Leave();
bool IsParticipant();

// Test helper: StartVirtual in the constructor, StopVirtual in the destructor. Thread-bound.
class VirtualClock {
public:
    explicit VirtualClock(uint64_t startTick) { StartVirtual(startTick); }
    ~VirtualClock() { StopVirtual(); }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;
};

}  // namespace plat::clock
