// The process clock: real and virtual time, the 32-bit wrap, and when virtual time may move.
#include <windows.h>

#include "KernelTestUtil.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using kerneltest::Join;
using kerneltest::StartThread;

namespace {

auto RealNow() { return std::chrono::steady_clock::now(); }

TEST(ClockTest, RealClockMovesAndCounterIsTenMegahertz) {
    ASSERT_FALSE(plat::clock::IsVirtual());
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);
    ULONGLONG before = GetTickCount64();
    LARGE_INTEGER c1{}, c2{};
    QueryPerformanceCounter(&c1);
    Sleep(30);
    QueryPerformanceCounter(&c2);
    EXPECT_GE(GetTickCount64() - before, 29u);
    EXPECT_GE(c2.QuadPart - c1.QuadPart, 290000);
    // the low 32 bits of the same count (the real clock may tick between two reads)
    ULONGLONG first = GetTickCount64();
    DWORD ticks = GetTickCount();
    ULONGLONG last = GetTickCount64();
    EXPECT_LE(static_cast<DWORD>(ticks - static_cast<DWORD>(first)), static_cast<DWORD>(last - first));
}

TEST(ClockTest, TenMinuteSleepReturnsAtOnceWithExactTicks) {
    plat::clock::VirtualClock clock(1000);
    auto start = RealNow();
    Sleep(10 * 60 * 1000);
    EXPECT_LT(RealNow() - start, std::chrono::seconds(2));
    EXPECT_EQ(GetTickCount64(), 1000u + 600000u);
    EXPECT_EQ(SleepEx(500, TRUE), 0u);
    EXPECT_EQ(plat::clock::Now(), 601500u);
}

TEST(ClockTest, TickCountWrapsAndCounterFollowsVirtualTime) {
    plat::clock::VirtualClock clock(0xFFFFFFF0u);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    Sleep(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);
    EXPECT_EQ(GetTickCount64(), 0x100000010u);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    EXPECT_EQ(counter.QuadPart, static_cast<LONGLONG>(0x100000010u) * 10000);
    plat::clock::Advance(5);
    EXPECT_EQ(GetTickCount(), 0x15u);
}

TEST(ClockTest, TimedWaitEndsWhenAnotherClockThreadSetsTheEventAtFiveSeconds) {
    plat::clock::VirtualClock clock(0xFFFFF000u);  // the deadlines cross the 32-bit wrap
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE setter = StartThread([event] {
        Sleep(5000);
        SetEvent(event);
        return DWORD(7);
    });
    EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount64(), 0xFFFFF000ull + 5000u);
    EXPECT_EQ(Join(setter), 7u);
    // Nobody sets it again: the wait times out exactly at its deadline.
    EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount64(), 0xFFFFF000ull + 65000u);
    CloseHandle(event);
}

// The ending thread leaves the clock only once its handle is signalled: a timed wait for it sees
// it end, not its own deadline.
TEST(ClockTest, TimedWaitOnAThreadSeesTheThreadEnd) {
    plat::clock::VirtualClock clock(1000);
    HANDLE thread = StartThread([] {
        Sleep(10);  // ends while the waiter is surely blocked
        return DWORD(3);
    });
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount64(), 1010u);
    EXPECT_EQ(Join(thread), 3u);
}

TEST(ClockTest, TimeStandsStillWhileAParticipantRuns) {
    plat::clock::VirtualClock clock(0);
    std::atomic<bool> workDone{false};
    std::atomic<uint64_t> seenAtEnd{1};
    HANDLE worker = StartThread([&] {
        // Real work outside any wait: the main thread's sleep must not end meanwhile.
        auto until = RealNow() + std::chrono::milliseconds(100);
        while (RealNow() < until) {
        }
        seenAtEnd = GetTickCount64();
        workDone = true;
        Sleep(10);
        return DWORD(0);
    });
    Sleep(1000);
    EXPECT_TRUE(workDone);
    EXPECT_EQ(seenAtEnd, 0u);
    EXPECT_EQ(GetTickCount64(), 1000u);
    Join(worker);
}

TEST(ClockTest, ThreadsOutsideTheClockDoNotHoldItBack) {
    plat::clock::VirtualClock clock(0);
    std::promise<void> release;
    std::thread outsider([future = release.get_future()] { future.wait(); });
    auto start = RealNow();
    Sleep(60000);
    EXPECT_LT(RealNow() - start, std::chrono::seconds(2));
    EXPECT_EQ(GetTickCount64(), 60000u);
    release.set_value();
    outsider.join();
}

TEST(ClockTest, AdvanceByHandEndsDueWaits) {
    plat::clock::VirtualClock clock(100);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::promise<void> joined;
    std::atomic<bool> waitOver{false};
    std::atomic<bool> overEarly{false};
    // A joined std::thread that keeps running holds time still; it moves it by hand.
    std::thread mover([&] {
        plat::clock::Join();
        joined.set_value();
        kerneltest::Eventually([&] { return kerneltest::WaitersOn(event) == 1; });
        plat::clock::Advance(9999);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        overEarly = waitOver.load();
        plat::clock::Advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        plat::clock::Leave();
    });
    joined.get_future().wait();
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_TIMEOUT);
    waitOver = true;
    EXPECT_EQ(GetTickCount64(), 10100u);
    mover.join();
    EXPECT_FALSE(overEarly);
    CloseHandle(event);
}

TEST(ClockTest, ContendedCriticalSectionCountsAsBlocked) {
    plat::clock::VirtualClock clock(0);
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE holder = StartThread([&] {
        EnterCriticalSection(&section);
        SetEvent(held);
        Sleep(3000);  // time must move although the main thread waits for the section
        LeaveCriticalSection(&section);
        return DWORD(0);
    });
    WaitForSingleObject(held, INFINITE);
    EnterCriticalSection(&section);
    EXPECT_EQ(GetTickCount64(), 3000u);
    LeaveCriticalSection(&section);
    Join(holder);
    DeleteCriticalSection(&section);
    CloseHandle(held);
}

TEST(ClockTest, WaitsInProgressKeepTheirRemainingTimeWhenTheClockTurnsReal) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    plat::clock::StartVirtual(0);
    std::atomic<DWORD> result{0};
    HANDLE waiter = StartThread([&] {
        result = WaitForSingleObject(event, 50);
        return DWORD(0);
    });
    // The main thread keeps running (it polls without waiting), so virtual time cannot move.
    ASSERT_TRUE(kerneltest::Eventually([&] { return kerneltest::WaitersOn(event) == 1; }));
    auto start = RealNow();
    plat::clock::StopVirtual();
    Join(waiter);
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_GE(RealNow() - start, std::chrono::milliseconds(40));
    EXPECT_FALSE(plat::clock::IsVirtual());
    CloseHandle(event);
}

}  // namespace
