// Temporary names, the search path and the known folders.
#include "FilesTestSupport.h"

#include "platform/text.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using filestest::WriteBytes;

// Checks the temporary folder and GetTempFileNameW naming, SearchPathW lookups through the current
// folder, a search list and the program's own folder, and the SHGetFolderPathW known folders. Each
// test gets its own ScopedRoot, so folders made here start absent and vanish afterwards.
class NamesTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
};

TEST_F(NamesTest, TempPathAndUniqueNames) {
    WCHAR temp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    ASSERT_GT(n, 0u);
    std::u16string folder(temp, n);
    EXPECT_EQ(folder.back(), u'\\');
    EXPECT_EQ(folder.rfind(u"C:\\Users\\", 0), 0u);
    EXPECT_EQ(GetFileAttributesW(temp), FILE_ATTRIBUTE_DIRECTORY);

    ASSERT_TRUE(CreateDirectoryW(u"C:\\ProgramData", nullptr));
    std::set<std::u16string> names;
    for (int i = 0; i < 3; ++i) {
        WCHAR name[MAX_PATH];
        // A zero number lets the call pick one and create the file, which is why each pass yields
        // a new, existing name; only the first three prefix characters are kept, so "QVLog"
        // becomes "QVL".
        UINT unique = GetTempFileNameW(u"C:\\ProgramData", u"QVLog", 0, name);
        ASSERT_NE(unique, 0u);
        std::u16string text(name);
        // The folder, "\", three prefix characters, the number in hex, ".tmp"; the file exists.
        std::u16string hex = plat::Utf8ToUtf16([&] {
            char buffer[16];
            // Upper-case hex without leading zeros, matching the name built by the call, e.g.
            // 0x1A2B gives "1A2B".
            std::snprintf(buffer, sizeof buffer, "%X", unique);
            return std::string(buffer);
        }());
        EXPECT_EQ(text, u"C:\\ProgramData\\QVL" + hex + u".tmp");
        EXPECT_EQ(GetFileAttributesW(name), FILE_ATTRIBUTE_ARCHIVE);
        names.insert(text);
    }
    EXPECT_EQ(names.size(), 3u);

    // A given number: the name only, nothing created, the number returned.
    WCHAR name[MAX_PATH];
    // The trailing separator in the folder is not doubled, and a two-character prefix is kept
    // whole.
    EXPECT_EQ(GetTempFileNameW(u"C:\\ProgramData\\", u"ab", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(std::u16string(name), u"C:\\ProgramData\\ab1A2B.tmp");
    EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
    // A folder that does not exist.
    EXPECT_EQ(GetTempFileNameW(u"C:\\nowhere", u"x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(NamesTest, SearchPathFindsFilesInTheCurrentFolder) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\logs", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\logs"));
    ASSERT_TRUE(WriteBytes(u"Trace.log", "t"));  // a bare name lands in the current folder

    WCHAR buffer[MAX_PATH];
    LPWSTR part = nullptr;
    DWORD n = SearchPathW(nullptr, u"trace.log", nullptr, MAX_PATH, buffer, &part);
    // 17 is the length of "C:\logs\trace.log" without the terminator (2+1+4+1+9); the name keeps
    // the asked letters, not the stored "Trace.log".
    ASSERT_EQ(n, 17u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\logs\\trace.log");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::u16string(part), u"trace.log");
    // With room for only 5 characters the call writes nothing usable and returns 18, the length
    // plus the terminator.
    EXPECT_EQ(SearchPathW(nullptr, u"trace.log", nullptr, 5, buffer, nullptr), 18u);  // size needed
    EXPECT_EQ(SearchPathW(nullptr, u"Trace", u".log", MAX_PATH, buffer, nullptr), 17u);  // extension added
    // Entries of a semicolon list are tried in order; the missing C:\nothing is skipped without
    // failing the search.
    EXPECT_EQ(SearchPathW(u"C:\\nothing;C:\\logs", u"trace.log", nullptr, MAX_PATH, buffer, nullptr), 17u);
    // The program's own folder comes first; it lies outside the root and keeps its host form.
    std::u16string self = plat::Utf8ToUtf16(filestest::SelfPath());
    // The host path uses '/', so the bare program name starts after the last one.
    std::u16string selfName = self.substr(self.rfind(u'/') + 1);
    WCHAR found[4096];
    ASSERT_GT(SearchPathW(nullptr, selfName.c_str(), nullptr, 4096, found, nullptr), 0u);
    EXPECT_EQ(std::u16string(found), self);
    EXPECT_EQ(SearchPathW(nullptr, u"absent.log", nullptr, MAX_PATH, buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamesTest, KnownFoldersLiveUnderTheRoot) {
    struct Case {
        int csidl;
        std::u16string path;
    } cases[] = {
        {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
        {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
        {CSIDL_PROGRAM_FILESX86 | CSIDL_FLAG_CREATE, u"C:\\Program Files (x86)"},
        {CSIDL_WINDOWS, u"C:\\Windows"},
        {CSIDL_SYSTEM, u"C:\\Windows\\System32"},
        {CSIDL_COMMON_DOCUMENTS, u"C:\\Users\\Public\\Documents"},
    };
    WCHAR path[MAX_PATH];
    for (const Case& c : cases) {
        ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        EXPECT_EQ(std::u16string(path), c.path);
        EXPECT_EQ(GetFileAttributesW(path), FILE_ATTRIBUTE_DIRECTORY) << plat::Utf16ToUtf8(c.path);
    }
    for (int csidl : {CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PERSONAL}) {
        ASSERT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        EXPECT_EQ(std::u16string(path).rfind(u"C:\\Users\\", 0), 0u);
        EXPECT_EQ(GetFileAttributesW(path), FILE_ATTRIBUTE_DIRECTORY);
    }
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

}  // namespace
