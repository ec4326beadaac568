// Threads, handles, the per-thread last error, Interlocked*, the critical section and unique_handle.
#include <windows.h>

#include "KernelTestUtil.h"
#include "platform/unique_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using kerneltest::Join;
using kerneltest::StartThread;

namespace {

// The thread blocks on the manual-reset event go so the main thread can observe it alive:
// GetExitCodeThread reports STILL_ACTIVE and a 20 ms wait times out until SetEvent lets it return
// 1234.
TEST(ThreadTest, ExitCodeIdAndHandleOfAThread) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> idInside{0};
    DWORD id = 0;
    HANDLE thread = StartThread(
        [&] {
            // idInside is written by the thread itself while id is filled through StartThread's
            // out parameter; the two must agree and differ from the caller's own id.
            idInside = GetCurrentThreadId();
            WaitForSingleObject(go, INFINITE);
            return DWORD(1234);
        },
        0, &id);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 1234u);
    EXPECT_EQ(idInside, id);
    EXPECT_EQ(GetThreadId(thread), id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    CloseHandle(thread);
    CloseHandle(go);
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    HANDLE thread = StartThread(
        [&] {
            ran = true;
            return DWORD(5);
        },
        CREATE_SUSPENDED);
    // The 30 ms sleep is real time; ran staying false shows that a CREATE_SUSPENDED thread does
    // not start on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ran);
    // ResumeThread returns the suspend count before the call: 1 for a thread created suspended,
    // then 0 once it has run and ended.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ResumeThread(thread), 0u);
    // Here SuspendThread is expected to fail outright with ERROR_CALL_NOT_IMPLEMENTED rather than
    // return a suspend count.
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    // Join also closes the handle, so it is the only cleanup this thread needs.
    Join(thread);
}

// _beginthreadex takes an unsigned WINAPI routine; this one returns the pointed-to value plus one,
// so 41 becomes exit code 42.
unsigned WINAPI CrtRoutine(void* argument) { return *static_cast<unsigned*>(argument) + 1; }

TEST(ThreadTest, BeginThreadExStartsAWaitableThread) {
    unsigned value = 41, id = 0;
    uintptr_t handle = _beginthreadex(nullptr, 0, CrtRoutine, &value, 0, &id);
    ASSERT_NE(handle, 0u);
    EXPECT_NE(id, 0u);
    // The uintptr_t from _beginthreadex is used as a thread handle: Join waits on it, reads 42 as
    // its exit code and closes it.
    EXPECT_EQ(Join(reinterpret_cast<HANDLE>(handle)), 42u);
}

TEST(ThreadTest, HandlesCloseOnceAndDuplicatesKeepTheObject) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_NE(copy, event);
    EXPECT_TRUE(CloseHandle(event));
    // A second close of the same value fails with ERROR_INVALID_HANDLE, even though the object
    // itself lives on through copy.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(SetEvent(copy));  // the object lives on through the duplicate
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);

    HANDLE moved = nullptr;
    // DUPLICATE_CLOSE_SOURCE closes copy as part of the duplication, so the later
    // CloseHandle(copy) fails and moved is the one live handle.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE, DUPLICATE_CLOSE_SOURCE));
    EXPECT_FALSE(CloseHandle(copy));
    EXPECT_TRUE(CloseHandle(moved));

    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(0x7FFF0))));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // GetCurrentThread returns a pseudo handle; closing it is expected to succeed.
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));  // pseudo handles need no closing
}

TEST(ThreadTest, DuplicatedCurrentThreadHandleIsSignalledWhenTheThreadEnds) {
    HANDLE self = nullptr;
    std::thread other([&] {
        // Duplicating the pseudo handle inside the other thread yields a real handle of that
        // thread, which outlives the std::thread and is signalled once it has ended.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    });
    other.join();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(WaitForSingleObject(self, 5000), WAIT_OBJECT_0);
    CloseHandle(self);
    DWORD code = 0;
    // For the running main thread the pseudo handle still reports STILL_ACTIVE.
    EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
}

TEST(ThreadTest, LastErrorIsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // seen starts at 1 so that reading 0 proves the new thread begins with a last error of zero
    // instead of inheriting ERROR_ACCESS_DENIED.
    std::atomic<DWORD> seen{1};
    std::thread other([&] {
        seen = GetLastError();
        SetLastError(ERROR_NOT_FOUND);
    });
    other.join();
    EXPECT_EQ(seen, 0u);
    // The other thread's ERROR_NOT_FOUND does not reach this thread.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
}

TEST(ThreadTest, InterlockedReturnsWhatWindowsReturns) {
    LONG volatile value = 5;
    // Increment and Decrement return the new value; Exchange, ExchangeAdd and CompareExchange
    // return the value held before the call.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12);  // no match: unchanged
    // The comparand 12 matches, so 1 is stored while the old 12 is returned.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);
    LONG volatile top = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&top), static_cast<LONG>(0x80000000u));  // wraps like Windows

    LONGLONG volatile big = 1LL << 40;
    EXPECT_EQ(InterlockedIncrement64(&big), (1LL << 40) + 1);
    // ExchangeAdd64 returns the value before adding, so 2^40 + 1 comes back and 2^40 is left,
    // which the next CompareExchange64 matches before storing 3.
    EXPECT_EQ(InterlockedExchangeAdd64(&big, -1), (1LL << 40) + 1);
    EXPECT_EQ(InterlockedCompareExchange64(&big, 3, 1LL << 40), 1LL << 40);
    EXPECT_EQ(InterlockedExchange64(&big, 4), 3);

    int a = 0, b = 0;
    PVOID volatile pointer = &a;
    // The comparand &b does not match &a, so pointer keeps &a.
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, &b), &a);
    EXPECT_EQ(InterlockedExchangePointer(&pointer, &b), &a);
    EXPECT_EQ(pointer, &b);

    LONG volatile counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
        });
    for (auto& t : threads) t.join();
    // Four threads times 10000 increments give 40000 only if no increment is lost under
    // contention.
    EXPECT_EQ(counter, 40000);
}

struct Guarded {
    CRITICAL_SECTION lock;  // a plain member, as the system's classes hold it
    long value = 0;
};

TEST(ThreadTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
    Guarded guarded;
    // Only the TRUE result is checked; the spin count is not observed.
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&guarded.lock, 4000));
    EnterCriticalSection(&guarded.lock);
    EnterCriticalSection(&guarded.lock);
    // TryEnter by the owner succeeds and adds a third level of recursion, so three Leave calls are
    // needed before another thread can enter.
    EXPECT_TRUE(TryEnterCriticalSection(&guarded.lock));
    std::atomic<BOOL> otherTry{TRUE};
    // From another thread TryEnter fails at once while the main thread holds the lock.
    std::thread([&] { otherTry = TryEnterCriticalSection(&guarded.lock); }).join();
    EXPECT_FALSE(otherTry);
    for (int i = 0; i < 3; ++i) LeaveCriticalSection(&guarded.lock);
    std::thread([&] {
        otherTry = TryEnterCriticalSection(&guarded.lock);
        // The other thread leaves again so the lock is free for the counting threads.
        if (otherTry) LeaveCriticalSection(&guarded.lock);
    }).join();
    EXPECT_TRUE(otherTry);

    std::vector<HANDLE> threads;
    for (int t = 0; t < 4; ++t)
        threads.push_back(StartThread([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&guarded.lock);
                // Reading and writing value in two steps makes any lapse of exclusion show as a
                // total below 4 times 20000 = 80000.
                long v = guarded.value;
                guarded.value = v + 1;
                LeaveCriticalSection(&guarded.lock);
            }
            return DWORD(0);
        }));
    for (HANDLE t : threads) Join(t);
    EXPECT_EQ(guarded.value, 80000);
    // The lock is deleted only after every thread using it has been joined.
    DeleteCriticalSection(&guarded.lock);
}

TEST(ThreadTest, UniqueHandleClosesWhatItOwns) {
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        plat::unique_handle owner(raw);
        EXPECT_TRUE(owner);
        // Moving hands the handle over: the source converts to false and moved holds raw.
        plat::unique_handle moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.get(), raw);
    }
    // The destructor of moved closed raw once, and the emptied owner closed nothing.
    EXPECT_FALSE(SetEvent(raw));  // closed by the destructor
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    plat::unique_handle owner(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // release gives up ownership without closing, so kept stays open until reset hands it back.
    HANDLE kept = owner.release();
    EXPECT_FALSE(owner.valid());
    owner.reset(kept);
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    owner = plat::unique_handle(second);
    // Move-assigning a new owner closed kept, the handle it held before.
    EXPECT_FALSE(SetEvent(kept));  // replaced: closed
    *owner.put() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // put() closed second before giving out its slot for the new handle.
    EXPECT_FALSE(SetEvent(second));
    EXPECT_TRUE(SetEvent(owner.get()));
    plat::unique_handle invalid(INVALID_HANDLE_VALUE);
    // INVALID_HANDLE_VALUE counts as empty, so the owner converts to false.
    EXPECT_FALSE(invalid);
}

}  // namespace
