// CreateFileW dispositions and the handle calls: reads, writes, positions, sizes.
#include "FilesTestSupport.h"

#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

namespace {

using filestest::ReadBytes;
using filestest::WriteBytes;

// Each test gets a fresh qvtest::ScopedRoot, so every test starts from the same drive contents and
// files made in one test do not leak into the next.
class FileIoTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
};

TEST_F(FileIoTest, DispositionsCreateOpenAndTruncate) {
    const std::u16string path = u"C:\\disp.txt";
    // The steps run in order on one path that does not exist at first. The first two fail for lack
    // of a file, OPEN_ALWAYS then creates it empty, and CREATE_NEW is refused because that file
    // now exists.
    struct Step {
        DWORD disposition;
        bool succeeds;
        DWORD lastError;
        const char* contentAfter;  // after writing nothing
    } steps[] = {
        {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, "<error 2>"},
        {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, "<error 2>"},
        {OPEN_ALWAYS, true, ERROR_SUCCESS, ""},  // created
        {CREATE_NEW, false, ERROR_FILE_EXISTS, ""},
    };
    for (const Step& s : steps) {
        // A sentinel error is set first so the check below proves that CreateFileW itself set the
        // last error, including ERROR_SUCCESS when it succeeds.
        SetLastError(12345);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, s.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, s.succeeds) << s.disposition;
        EXPECT_EQ(GetLastError(), s.lastError) << s.disposition;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        // After a failed open the expected "<error 2>" is the text ReadBytes is expected to give
        // for a missing file, which confirms that the failed dispositions created nothing.
        EXPECT_EQ(ReadBytes(path), s.contentAfter) << s.disposition;
    }

    // On an existing file: OPEN_ALWAYS keeps the content and says it existed, CREATE_ALWAYS and
    // TRUNCATE_EXISTING empty it.
    struct Existing {
        DWORD disposition;
        DWORD lastError;
        const char* content;
    } existing[] = {
        {OPEN_ALWAYS, ERROR_ALREADY_EXISTS, "keep"},
        {OPEN_EXISTING, ERROR_SUCCESS, "keep"},
        {CREATE_ALWAYS, ERROR_ALREADY_EXISTS, ""},
        {TRUNCATE_EXISTING, ERROR_SUCCESS, ""},
    };
    for (const Existing& e : existing) {
        // The file is rewritten to "keep" before each case, so each disposition starts from the
        // same four bytes and not from what the case before it left behind.
        ASSERT_TRUE(WriteBytes(path, "keep"));
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, e.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << e.disposition;
        // The last error is not seeded here. OPEN_EXISTING and TRUNCATE_EXISTING expecting
        // ERROR_SUCCESS therefore shows that a successful open clears the error left by the
        // previous case.
        EXPECT_EQ(GetLastError(), e.lastError) << e.disposition;
        CloseHandle(file);
        EXPECT_EQ(ReadBytes(path), e.content) << e.disposition;
    }
    // TRUNCATE_EXISTING needs write access.
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    // The refusal comes from the access mode alone, since the file exists at this point.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileIoTest, AppendAtEndAfterMovingThePointer) {
    ASSERT_TRUE(WriteBytes(u"C:\\log.txt", "abc"));
    HANDLE file = CreateFileW(u"C:\\log.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER zero{}, position{};
    // OPEN_ALWAYS kept "abc", so moving 0 from FILE_END lands at 3 and the write below extends the
    // file rather than overwriting it.
    ASSERT_TRUE(SetFilePointerEx(file, zero, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, 3);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "de", 2, &written, nullptr));
    EXPECT_EQ(written, 2u);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 5);
    // The high part is preset to a nonzero value so the check shows GetFileSize writes 0 into it
    // for a 5-byte file, not merely leaving it alone.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), 5u);
    EXPECT_EQ(high, 0u);
    CloseHandle(file);
    EXPECT_EQ(ReadBytes(u"C:\\log.txt"), "abcde");
}

TEST_F(FileIoTest, PointerMovesReadsAndEndOfFile) {
    ASSERT_TRUE(WriteBytes(u"C:\\data.bin", "0123456789"));
    HANDLE file = CreateFileW(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[16] = {};
    DWORD got = 0;
    // SetFilePointer returns the new position's low 32 bits. The read of 3 bytes from 4 then
    // leaves the position at 7.
    EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(ReadFile(file, buffer, 3, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "456");
    // 7 moved by -2 gives 5.
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), 5u);
    LONG high = -1;  // with a high part the distance is its 64 bits: -1 here
    // From the end of a 10-byte file, -1 gives 9. The high part comes back as the high half of the
    // new position, which is 0.
    EXPECT_EQ(SetFilePointer(file, -1, &high, FILE_END), 9u);
    EXPECT_EQ(high, 0);
    // Before the start: refused, the position stays.
    EXPECT_EQ(SetFilePointer(file, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    // The position is still 9: 9 - 20 = -11 would be before the start, so the next read returns
    // only the last byte, "9".
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "9");
    // At the end a synchronous read succeeds with nothing.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);
    // SetEndOfFile cuts at the position.
    EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
    ASSERT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(GetFileSize(file, nullptr), 6u);
    EXPECT_TRUE(FlushFileBuffers(file));
    FILETIME created{}, written{};
    ASSERT_TRUE(GetFileTime(file, &created, nullptr, &written));
    EXPECT_GT(written.dwHighDateTime, 0x01D00000u);  // after 2015
    CloseHandle(file);
}

TEST_F(FileIoTest, OverlappedRecordsGiveTheOffset) {
    // CREATE_NEW makes an empty file, so the first write at offset 4 lies beyond the end and
    // extends the file to 8 bytes.
    HANDLE file = CreateFileW(u"C:\\ov.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    OVERLAPPED ov{};
    ov.u.s.Offset = 4;
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file, "tail", 4, &n, &ov));
    // InternalHigh carries the byte count of the transfer, 4 here.
    EXPECT_EQ(ov.InternalHigh, 4u);
    ov.u.s.Offset = 0xFFFFFFFFu;  // both halves all ones: append at the end
    ov.u.s.OffsetHigh = 0xFFFFFFFFu;
    ASSERT_TRUE(WriteFile(file, "!", 1, &n, &ov));
    // The 8 bytes from the write at offset 4 plus the appended "!" make 9.
    EXPECT_EQ(GetFileSize(file, nullptr), 9u);
    char buffer[8] = {};
    // The record is reset so the all-ones append offset does not carry into the read.
    ov = OVERLAPPED{};
    ov.u.s.Offset = 4;
    ASSERT_TRUE(ReadFile(file, buffer, 8, &n, &ov));
    // A read of 8 from offset 4 in a 9-byte file returns only the 5 bytes left.
    EXPECT_EQ(std::string(buffer, n), "tail!");
    // The file is 9 bytes long, so offset 100 is past its end.
    ov.u.s.Offset = 100;  // past the end: EOF as an error
    EXPECT_FALSE(ReadFile(file, buffer, 8, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    CloseHandle(file);
}

TEST_F(FileIoTest, HandlesRefuseWhatTheirAccessDoesNotAllow) {
    ASSERT_TRUE(WriteBytes(u"C:\\ro.txt", "x"));
    // The handle is read-only, so both calls below that change the file must be refused with it.
    HANDLE reader = CreateFileW(u"C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(reader, "y", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetEndOfFile(reader));
    CloseHandle(reader);
    HANDLE writer = CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char c;
    // A handle opened only for writing is refused a read with the same error a reader gets for a
    // write.
    EXPECT_FALSE(ReadFile(writer, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(writer);
    // A folder opens only with backup semantics, and never for writing.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
    EXPECT_EQ(CreateFileW(u"C:\\dir", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE dir = CreateFileW(u"C:\\dir", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(dir, INVALID_HANDLE_VALUE);
    CloseHandle(dir);
    // A closed or foreign handle is refused.
    EXPECT_FALSE(WriteFile(writer, "y", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileIoTest, NarrowNamesAreCodePage1252) {
    // The narrow name is converted as code page 1252. The lookup below uses an uppercase wide
    // name, so it checks the conversion and case-insensitive matching together.
    HANDLE file = CreateFileA("C:\\caf\xE9.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_NE(GetFileAttributesW(u"C:\\CAF\u00C9.TXT"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
