// Events, mutexes and semaphores of one process and the WaitFor* functions on any mix of kinds.
#include <windows.h>

#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using kerneltest::Eventually;
using kerneltest::Join;
using kerneltest::StartThread;
using kerneltest::WaitersOn;

namespace {

TEST(WaitTest, AnyReturnsLowestSignalledIndexOverMixedKinds) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 5, nullptr);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = StartThread([gate] { return WaitForSingleObject(gate, INFINITE); });
    // The mutex is held by another thread until it ends.
    HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE owner = StartThread([&] {
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(owned);
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(mutex);
        return DWORD(0);
    });
    WaitForSingleObject(owned, INFINITE);

    HANDLE all[] = {event, semaphore, mutex, thread};
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(gate);  // the thread ends
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 5000), WAIT_OBJECT_0 + 3);
    SetEvent(release);
    Join(owner);  // the mutex is free now: index 2 beats the thread
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 5000), WAIT_OBJECT_0 + 2);
    ReleaseMutex(mutex);
    ReleaseSemaphore(semaphore, 1, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_OBJECT_0);  // manual reset stays set

    Join(thread);
    for (HANDLE h : {event, semaphore, mutex, gate, owned, release}) CloseHandle(h);
}

TEST(WaitTest, WaitAllTakesNothingUntilEverythingIsSignalled) {
    HANDLE autoEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    HANDLE handles[] = {autoEvent, semaphore};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 10), WAIT_TIMEOUT);
    // The auto-reset event was not consumed by the failed wait-all.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    SetEvent(autoEvent);

    // A wait-all that blocks is completed by the last release, taking both at once.
    std::atomic<DWORD> result{WAIT_FAILED};
    HANDLE waiter = StartThread([&] {
        result = WaitForMultipleObjects(2, handles, TRUE, 5000);
        return DWORD(0);
    });
    ASSERT_TRUE(Eventually([&] { return WaitersOn(semaphore) == 1; }));
    EXPECT_EQ(result, WAIT_FAILED);
    ReleaseSemaphore(semaphore, 1, nullptr);
    Join(waiter);
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(autoEvent);
    CloseHandle(semaphore);
}

TEST(WaitTest, BadArgumentsFailWithTheirErrors) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    std::vector<HANDLE> many(65, event);
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    };
    HANDLE twice[] = {event, event};
    HANDLE withClosed[] = {event, closed};
    HANDLE withMapping[] = {mapping};
    HANDLE withNull[] = {nullptr};
    const Case cases[] = {
        {"no handles", 0, twice, FALSE, ERROR_INVALID_PARAMETER},
        {"65 handles", 65, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {"same object twice in wait-all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
        {"closed handle", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
        {"not waitable", 1, withMapping, FALSE, ERROR_INVALID_HANDLE},
        {"null handle", 1, withNull, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The same object twice is fine for wait-any, and 64 is the limit.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(64, many.data(), FALSE, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(SetEvent(mapping));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
    CloseHandle(mapping);
}

TEST(WaitTest, AutoResetEventReleasesOneWaiterPerSet) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> released{0};
    std::vector<HANDLE> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(StartThread([&] {
            DWORD r = WaitForSingleObject(event, 10000);
            if (r == WAIT_OBJECT_0) ++released;
            return r;
        }));
    ASSERT_TRUE(Eventually([&] { return WaitersOn(event) == 3; }));
    SetEvent(event);
    EXPECT_TRUE(Eventually([&] { return released == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(released, 1);
    ASSERT_TRUE(Eventually([&] { return WaitersOn(event) == 2; }));
    // Two sets in a row with two waiters release both: each set goes to a waiting thread.
    SetEvent(event);
    SetEvent(event);
    for (HANDLE w : waiters) EXPECT_EQ(Join(w), WAIT_OBJECT_0);
    EXPECT_EQ(released, 3);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(WaitTest, ManualResetAndPulse) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> waiters;
    for (int i = 0; i < 2; ++i) waiters.push_back(StartThread([&] { return WaitForSingleObject(event, 10000); }));
    ASSERT_TRUE(Eventually([&] { return WaitersOn(event) == 2; }));
    // A pulse releases everybody waiting now and leaves the event reset.
    EXPECT_TRUE(PulseEvent(event));
    for (HANDLE w : waiters) EXPECT_EQ(Join(w), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(WaitTest, MutexIsRecursiveAndOwnedByOneThread) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursion 2
    std::atomic<DWORD> otherWait{0}, otherError{0};
    std::atomic<bool> tried{false};
    HANDLE other = StartThread([&] {
        otherWait = WaitForSingleObject(mutex, 0);
        otherError = ReleaseMutex(mutex) ? 0 : GetLastError();
        tried = true;
        return WaitForSingleObject(mutex, 10000);  // gets it once the main thread lets go twice
    });
    ASSERT_TRUE(Eventually([&] { return tried.load(); }));
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_EQ(otherError, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(mutex));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(Join(other), WAIT_OBJECT_0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    CloseHandle(mutex);
}

TEST(WaitTest, MutexOfAThreadThatEndedIsAbandonedOnce) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE owner = StartThread([&] {
        WaitForSingleObject(mutex, INFINITE);
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(held);
        Sleep(50);
        return DWORD(0);  // ends holding it twice
    });
    WaitForSingleObject(held, INFINITE);
    // Blocked before the owner ends: woken by its end, and the caller now owns the mutex.
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    Join(owner);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // reported once only
    ReleaseMutex(mutex);

    // The same through a wait on several handles.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    owner = StartThread([&] { return WaitForSingleObject(mutex, 0); });
    EXPECT_EQ(Join(owner), WAIT_OBJECT_0);
    HANDLE both[] = {event, mutex};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
    ReleaseMutex(mutex);
    CloseHandle(event);
    CloseHandle(held);
    CloseHandle(mutex);
}

TEST(WaitTest, SemaphoreCountStaysWithinItsMaximum) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 3, nullptr);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    // A release of 2 wakes two blocked waiters.
    std::vector<HANDLE> waiters;
    for (int i = 0; i < 2; ++i) waiters.push_back(StartThread([&] { return WaitForSingleObject(semaphore, 10000); }));
    ASSERT_TRUE(Eventually([&] { return WaitersOn(semaphore) == 2; }));
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    for (HANDLE w : waiters) EXPECT_EQ(Join(w), WAIT_OBJECT_0);
    CloseHandle(semaphore);

    struct Bad {
        LONG initial, maximum;
    };
    for (Bad bad : {Bad{0, 0}, Bad{-1, 2}, Bad{3, 2}, Bad{0, -5}}) {
        EXPECT_EQ(CreateSemaphoreW(nullptr, bad.initial, bad.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

}  // namespace

// Threads woken by SetEvent/ReleaseSemaphore are woken after the signalling call has let go of the
// wait lock: no wake may be lost on the way (a lost one shows as a wait that runs to its time
// limit), and a waiter that ends at once must not take anything the late wake still needs.
TEST(WaitTest, HandOffsLoseNoWakeAndOutliveTheirWaiters) {
    struct Kind {
        const char* name;
        HANDLE (*create)();
        BOOL (*signal)(HANDLE);
    };
    const Kind kinds[] = {
        {"auto-reset event", [] { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }, SetEvent},
        {"semaphore", [] { return CreateSemaphoreW(nullptr, 0, 1, nullptr); },
         [](HANDLE h) { return ReleaseSemaphore(h, 1, nullptr); }},
    };
    // Signalled, and woken well before the time limit.
    auto promptly = [](HANDLE handle) {
        auto start = std::chrono::steady_clock::now();
        DWORD r = WaitForSingleObject(handle, 5000);
        return r == WAIT_OBJECT_0 && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500);
    };
    constexpr int kRounds = 2000;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Ping-pong: every round blocks one side until the other signals it.
        HANDLE ping = kind.create(), pong = kind.create();
        HANDLE partner = StartThread([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (!promptly(ping)) return DWORD(i + 1);
                kind.signal(pong);
            }
            return DWORD(0);
        });
        int completed = 0;
        for (; completed < kRounds; ++completed) {
            kind.signal(ping);
            if (!promptly(pong)) break;
        }
        EXPECT_EQ(completed, kRounds);
        if (completed < kRounds) kind.signal(ping);  // lets a stalled partner end
        EXPECT_EQ(Join(partner), 0u);

        // Short-lived waiters: each ends as soon as its wait is over.
        for (int i = 0; i < 50; ++i) {
            HANDLE waiter = StartThread([&] { return promptly(ping) ? DWORD(0) : DWORD(1); });
            ASSERT_TRUE(Eventually([&] { return WaitersOn(ping) == 1; }));
            kind.signal(ping);
            EXPECT_EQ(Join(waiter), 0u);
        }
        CloseHandle(ping);
        CloseHandle(pong);
    }
}
