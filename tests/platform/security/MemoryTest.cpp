// Local and global memory blocks: allocation, zeroing, lock counts and stray handles.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(MemoryTest, LocalBlocks) {
    // LPTR asks for a fixed, zeroed block. The handle is then the block's address, which the cast
    // below relies on.
    HLOCAL block = LocalAlloc(LPTR, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LocalSize(block), 32u);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(block);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], 0);
    EXPECT_EQ(LocalFree(block), nullptr);
    // Freeing nullptr is accepted and returns nullptr.
    EXPECT_EQ(LocalFree(nullptr), nullptr);

    int notABlock = 0;
    HLOCAL stray = reinterpret_cast<HLOCAL>(&notABlock);
    SetLastError(0);
    // A pointer that did not come from LocalAlloc is handed back unchanged, with
    // ERROR_INVALID_HANDLE as the last error.
    EXPECT_EQ(LocalFree(stray), stray);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    // A flag value outside the accepted ones is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(LocalAlloc(0x8000, 4), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(MemoryTest, GlobalLockCounts) {
    // GHND asks for a movable, zeroed block. Each GlobalLock raises its lock count and returns the
    // same address.
    HGLOBAL block = GlobalAlloc(GHND, 8);
    ASSERT_NE(block, nullptr);
    void* first = GlobalLock(block);
    void* second = GlobalLock(block);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // The first unlock takes the count from 2 to 1 and returns TRUE.
    EXPECT_TRUE(GlobalUnlock(block));
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_FALSE(GlobalUnlock(block));  // now unlocked: FALSE with NO_ERROR
    EXPECT_EQ(GetLastError(), NO_ERROR);
    // Unlocking again once the count is 0 sets ERROR_NOT_LOCKED.
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_EQ(GlobalFree(block), nullptr);
    SetLastError(0);
    // A handle that has already been freed cannot be locked.
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
