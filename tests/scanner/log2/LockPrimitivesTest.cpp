// The lock primitives in one process: the file lock's name rule, its refusals, and exclusion
// between threads; the critical-section helpers.
#include "scanner/log2/LockPrimitives.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(LockableResource, NameDropsBackslashesAndColons) {
    // Backslashes and colons are removed, so paths that differ only in those characters map to the
    // same lock name. A null path gives an empty name.
    EXPECT_EQ(CLockableResource::NameForPath(u"D:\\Logs\\scan.log"), u"DLogsscan.log");
    EXPECT_EQ(CLockableResource::NameForPath(u"D:\\a\\b.log"), CLockableResource::NameForPath(u"D:a\\b.log"));
    EXPECT_EQ(CLockableResource::NameForPath(nullptr), u"");
}

TEST(LockableResource, RefusesWithoutPathOrWithoutLock) {
    qvtest::ScopedRoot root;
    CLockableResource none(nullptr);
    // A lock with a null or empty path refuses to lock. Unlock returns true only once for each
    // successful Lock.
    EXPECT_FALSE(none.Lock(0));
    CLockableResource empty(u"");
    EXPECT_FALSE(empty.Lock(INFINITE));
    EXPECT_FALSE(empty.Unlock());
    CLockableResource lock(u"C:\\logs\\a.log");
    EXPECT_FALSE(lock.Unlock());  // never locked: releases nothing
    EXPECT_TRUE(lock.Lock(0));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.Unlock());
}

TEST(LockableResource, ExcludesOtherThreadsAndOtherPathsAreFree) {
    qvtest::ScopedRoot root;
    CLockableResource held(u"C:\\logs\\a.log");
    ASSERT_TRUE(held.Lock(INFINITE));
    std::atomic<int> sameResult{-1};
    std::atomic<int> otherResult{-1};
    std::thread other([&] {
        CLockableResource same(u"C:\\logs\\a.log");
        // The same path is held by the main thread, so this Lock must time out after 50 ms. A
        // different path locks at once with no wait.
        sameResult = same.Lock(50) ? 1 : 0;
        CLockableResource different(u"C:\\logs\\b.log");
        otherResult = different.Lock(0) ? 1 : 0;
    });
    other.join();
    EXPECT_EQ(sameResult, 0);
    EXPECT_EQ(otherResult, 1);
    EXPECT_TRUE(held.Unlock());
}

TEST(CriticalSection, AutoLockHoldsForItsScope) {
    CCriticalSection2 section;
    std::atomic<bool> entered{false};
    std::thread other;
    {
        CAutoCriticalSection lock(&section);
        // The thread blocks on the section that this scope holds. It is joined only after the
        // scope ends, because joining inside would wait on a thread that cannot enter.
        other = std::thread([&] {
            CAutoCriticalSection inner(&section);
            entered = true;
        });
        Sleep(50);
        EXPECT_FALSE(entered);
        // The owning thread can enter again without blocking itself.
        CAutoCriticalSection again(&section);  // recursive for its own thread
    }
    other.join();
    EXPECT_TRUE(entered);
}

}  // namespace
