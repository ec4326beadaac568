// Path joining and splitting, the program's folder, and folder creation with its parents.
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/FileUtils.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

using QVUtils::CPathUtils;

namespace {

// Pairs one input string with its expected output for the table-driven tests below.
struct Case {
    std::u16string in;
    std::u16string out;
};

// Combine drops one trailing backslash from the folder and one leading backslash from the name,
// then joins them with a single backslash; the trailing flag makes the result end in a backslash.
// An empty folder gives the name alone, an empty name gives the folder, and two empty parts with
// the flag give a lone backslash.
TEST(PathUtilsTest, CombineJoinsWithExactlyOneBackslash) {
    struct {
        std::u16string folder, name;
        bool trailing;
        std::u16string expected;
    } cases[] = {
        {u"C:\\a\\", u"\\b", false, u"C:\\a\\b"},
        {u"C:\\a", u"b", false, u"C:\\a\\b"},
        {u"C:\\a\\\\", u"b", false, u"C:\\a\\\\b"},  // only one trailing backslash is dropped
        {u"", u"b", false, u"b"},
        {u"C:\\a", u"", false, u"C:\\a"},
        {u"C:\\a", u"b", true, u"C:\\a\\b\\"},
        {u"C:\\a", u"b\\", true, u"C:\\a\\b\\"},
        {u"", u"", true, u"\\"},
    };
    // The folder is narrowed one code unit at a time only to label a failing case in the message.
    for (const auto& c : cases)
        EXPECT_EQ(CPathUtils::Combine(c.folder, c.name, c.trailing), c.expected)
            << std::string(c.folder.begin(), c.folder.end());
}

// The last component follows the last backslash or, when there is none, a drive colon; a path that
// ends in a backslash has an empty file name.
TEST(PathUtilsTest, GetFileNameTakesTheLastComponent) {
    const Case cases[] = {
        {u"C:\\a\\b.txt", u"b.txt"}, {u"C:b.txt", u"b.txt"}, {u"b.txt", u"b.txt"}, {u"C:\\a\\", u""}};
    for (const auto& c : cases) EXPECT_EQ(CPathUtils::GetFileName(c.in), c.out);
}

// StripFilename removes the last component and its separator, but a root ("C:\\" or "\\") keeps
// its backslash. A drive-relative name keeps "C:", a bare name gives an empty string, and a
// trailing backslash is removed like an empty last component.
TEST(PathUtilsTest, StripFilenameKeepsRootsAsRoots) {
    const Case cases[] = {
        {u"C:\\", u"C:\\"},           {u"C:\\file.txt", u"C:\\"},  {u"C:\\a\\b\\c.txt", u"C:\\a\\b"},
        {u"\\file", u"\\"},           {u"file.txt", u""},          {u"C:file.txt", u"C:"},
        {u"C:\\a\\b\\", u"C:\\a\\b"}, {u"a\\b", u"a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPathUtils::StripFilename(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(PathUtilsTest, ConvertForwardSlashesCapsTheLength) {
    // Forward slashes become backslashes, and existing backslashes stay as they are.
    EXPECT_EQ(CPathUtils::ConvertForwardSlashes(u"C:/a/b\\c"), u"C:\\a\\b\\c");
    // A 400-character input comes back cut to MAX_PATH characters, so anything longer loses its
    // tail.
    EXPECT_EQ(CPathUtils::ConvertForwardSlashes(std::u16string(400, u'/')), std::u16string(MAX_PATH, u'\\'));
}

// The fixture holds a ScopedRoot for the whole lifetime of each test, so every test starts with a
// fresh one.
class PathHierarchyTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

TEST_F(PathHierarchyTest, CreatesEveryMissingParent) {
    // Every missing level from C:\one down is created, and a second call on an existing folder
    // still returns S_OK.
    EXPECT_EQ(CPathUtils::CreatePathHierarchy(u"C:\\one\\two\\three", nullptr), S_OK);
    EXPECT_TRUE(CPathUtils::DirectoryExists(u"C:\\one\\two\\three"));
    EXPECT_EQ(CPathUtils::CreatePathHierarchy(u"C:\\one\\two\\three", nullptr), S_OK);  // already there
}

TEST_F(PathHierarchyTest, EmptyPathAndFileInTheWayFail) {
    EXPECT_EQ(CPathUtils::CreatePathHierarchy(u"", nullptr), QVUtils::E_PATH_EMPTY);
    // CREATE_NEW fails if the file already exists, so this assertion also shows the fresh root
    // started without it.
    HANDLE file = CreateFileW(u"C:\\blocker", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // A file at the target path or at any parent makes the walk return E_FAIL, and the file is not
    // replaced by a folder.
    EXPECT_EQ(CPathUtils::CreatePathHierarchy(u"C:\\blocker", nullptr), E_FAIL);
    EXPECT_EQ(CPathUtils::CreatePathHierarchy(u"C:\\blocker\\below", nullptr), E_FAIL);
    EXPECT_FALSE(CPathUtils::DirectoryExists(u"C:\\blocker"));
}

TEST_F(PathHierarchyTest, AnUnreducibleMissingPathEnds) {
    // A drive that does not exist can never be created: the walk ends with a failure.
    EXPECT_EQ(CPathUtils::CreatePathHierarchy(u"Q:\\nothing\\here", nullptr), E_FAIL);
}

}  // namespace
