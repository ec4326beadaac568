// FindFirstFileW/FindNextFileW with wildcards, and the wildcard rules themselves.
#include "FilesTestSupport.h"

#include "platform/src/files/Wildcard.h"
#include "platform/text.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using filestest::WriteBytes;

// All three fields take part in the defaulted equality, so a listing must match name, attributes
// and low size.
struct Entry {
    std::u16string name;
    DWORD attributes;
    DWORD size;
    bool operator==(const Entry&) const = default;
};

// Used by gtest to print entries in failure messages, with attributes in hex.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << plat::Utf16ToUtf8(e.name) << "/" << std::hex << e.attributes << "/" << std::dec << e.size;
}

// Every entry of a search, or the error of its start.
std::vector<Entry> Find(const std::u16string& pattern, DWORD* error = nullptr) {
    std::vector<Entry> out;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    // The error is read straight after FindFirstFileW, before any other call can change it. It is
    // ERROR_SUCCESS when the search started.
    if (error) *error = search == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (search == INVALID_HANDLE_VALUE) return out;
    do {
        // Only the low size is kept, which is enough for the few-byte files used here.
        out.push_back({data.cFileName, data.dwFileAttributes, data.nFileSizeLow});
    } while (FindNextFileW(search, &data));
    // The loop ends on the first failed FindNextFileW. This checks that it ended because the
    // entries ran out and not because of another error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    return out;
}

class FindTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
    // The names mix cases, one has no extension, one file is empty and sub is a folder, so the
    // wildcard and attribute cases below each have an entry to select or skip.
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
        ASSERT_TRUE(WriteBytes(u"C:\\dir\\b.txt", "bb"));
        ASSERT_TRUE(WriteBytes(u"C:\\dir\\A.TXT", "a"));
        ASSERT_TRUE(WriteBytes(u"C:\\dir\\c.log", "ccc"));
        ASSERT_TRUE(WriteBytes(u"C:\\dir\\noext", ""));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\dir\\sub", nullptr));
    }
};

// Plain files are expected to be reported with only the archive attribute.
constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE, kDir = FILE_ATTRIBUTE_DIRECTORY;

TEST_F(FindTest, WildcardsSelectEntriesIgnoringCase) {
    EXPECT_EQ(Find(u"C:\\dir\\*"), (std::vector<Entry>{{u".", kDir, 0},
                                                       {u"..", kDir, 0},
                                                       {u"A.TXT", kFile, 1},
                                                       {u"b.txt", kFile, 2},
                                                       {u"c.log", kFile, 3},
                                                       {u"noext", kFile, 0},
                                                       {u"sub", kDir, 0}}));
    EXPECT_EQ(Find(u"C:\\DIR\\*.txt"), (std::vector<Entry>{{u"A.TXT", kFile, 1}, {u"b.txt", kFile, 2}}));
    // Forward slashes and a lowercase drive letter are accepted. "?.LOG" matches c.log ignoring
    // case.
    EXPECT_EQ(Find(u"c:/dir/?.LOG"), (std::vector<Entry>{{u"c.log", kFile, 3}}));
    EXPECT_EQ(Find(u"C:\\dir\\NOEXT"), (std::vector<Entry>{{u"noext", kFile, 0}}));
    // The 7 entries are the five created ones plus "." and "..".
    EXPECT_EQ(Find(u"C:\\dir\\*.*").size(), 7u);  // every name, with or without a dot
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\dir"));
    EXPECT_EQ(Find(u"s*"), (std::vector<Entry>{{u"sub", kDir, 0}}));  // relative to the current folder
}

TEST_F(FindTest, DriveRootHasNoDotEntries) {
    std::vector<Entry> entries = Find(u"C:\\*");
    ASSERT_FALSE(entries.empty());
    // The first entry is the folder itself, with no "." or ".." before it.
    EXPECT_EQ(entries.front().name, u"dir");
}

TEST_F(FindTest, FailuresAndHandleMisuse) {
    DWORD error = 0;
    EXPECT_TRUE(Find(u"C:\\dir\\nomatch*", &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // A missing folder gives a different error than a folder with no match in it.
    EXPECT_TRUE(Find(u"C:\\nodir\\*", &error).empty());
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    // A trailing separator leaves an empty name, which reports a missing file, not a missing path.
    EXPECT_TRUE(Find(u"C:\\dir\\", &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(u"C:\\dir\\*.log", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // "*.log" matches only c.log, so the first FindNextFileW already has nothing left.
    EXPECT_FALSE(FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    // A second FindClose on the same handle is refused, and so is any later use of that handle.
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(WildcardTest, WindowsMatchingRules) {
    struct Case {
        std::u16string pattern, name;
        bool matches;
    } cases[] = {
        {u"*", u"anything.at.all", true},
        {u"*.*", u"noext", true},
        {u"*.txt", u"X.TXT", true},
        {u"*.txt", u"x.txt.bak", false},
        {u"name.*", u"name", true},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"a?", u"a", true},            // "?" may match nothing at the end
        {u"a?.txt", u"a.txt", true},    // or before a dot
        {u"a?c", u"a.c", false},        // but never eats the dot
        {u"*a", u"", false},
        {u"", u"", true},
        {u"\u00C9t\u00E9*", u"\u00E9T\u00C9.doc", true},  // case beyond ASCII
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::files::MatchWildcard(c.pattern, c.name), c.matches)
            << plat::Utf16ToUtf8(c.pattern) << " ~ " << plat::Utf16ToUtf8(c.name);
    // Many stars against a long name that almost matches: bounded work, no blow-up.
    EXPECT_FALSE(plat::files::MatchWildcard(u"*a*a*a*a*a*a*a*a*a*a*b", std::u16string(255, u'a')));
}

}  // namespace
