// Unnamed file mappings and their views.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(FileMappingTest, ViewsOfOneMappingShareTheirBytes) {
    // No file handle: the mapping is 3 * 65536 zero-filled bytes, and a view length of 0 maps
    // through the end.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 65536, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* whole = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // The offset 65536 lies on the 64 KB boundary that views must start on.
    auto* second = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 65536, 100));
    auto* reader = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(whole && second && reader);
    EXPECT_EQ(whole[3 * 65536 - 1], 0);  // starts zero-filled
    std::strcpy(second, "shared");
    EXPECT_STREQ(whole + 65536, "shared");
    EXPECT_STREQ(reader + 65536, "shared");
    // A copy-on-write view sees the bytes but keeps its own changes.
    auto* copy = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_NE(copy, nullptr);
    copy[65536] = 'S';
    EXPECT_EQ(whole[65536], 's');
    // Views outlive the mapping handle.
    EXPECT_TRUE(CloseHandle(mapping));
    // After the handle is closed, the views stay mapped and still share their bytes.
    whole[0] = 'x';
    EXPECT_EQ(reader[0], 'x');
    EXPECT_TRUE(FlushViewOfFile(whole + 10, 0));
    for (const void* view : {static_cast<const void*>(whole), static_cast<const void*>(second),
                             static_cast<const void*>(reader), static_cast<const void*>(copy)})
        EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST(FileMappingTest, BadRequestsFailWithTheirErrors) {
    // 65536 + 10 bytes, read-only, so a view at 65536 holds only 10 bytes.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 65536 + 10, nullptr);
    ASSERT_NE(mapping, nullptr);
    struct Case {
        const char* what;
        DWORD access;
        DWORD offset;
        SIZE_T bytes;
        DWORD error;
    };
    const Case cases[] = {
        {"write view of a read-only mapping", FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
        {"offset not on 64 KB", FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
        {"past the end", FILE_MAP_READ, 0, 65536 + 11, ERROR_ACCESS_DENIED},
        {"offset past the end", FILE_MAP_READ, 2 * 65536, 0, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(mapping, c.access, 0, c.offset, c.bytes), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    void* tail = MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 0);  // the last 10 bytes
    ASSERT_NE(tail, nullptr);
    // Unmapping needs the view's base address: base + 1 fails, and a view already unmapped cannot
    // be unmapped again.
    EXPECT_FALSE(UnmapViewOfFile(static_cast<char*>(tail) + 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    EXPECT_TRUE(UnmapViewOfFile(tail));
    EXPECT_FALSE(UnmapViewOfFile(tail));
    CloseHandle(mapping);

    // Without a file, a size of 0 is refused, and so is an unknown protection value.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0x1234, 0, 10, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
