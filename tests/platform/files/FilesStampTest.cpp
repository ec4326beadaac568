// FilesChangeStamp: the files of a folder a pattern matches, and the changes of another process
// it sees, those that keep a file's size and last-write time included.
#include "FilesTestSupport.h"

#include "platform/filestamp.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "platform/text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using filestest::WriteBytes;
using plat::files::FilesChangeStamp;

// Keeps the stamp's own order, so comparing against a vector checks the order as well as the set.
std::vector<std::u16string> Names(const plat::files::FilesStamp& stamp) {
    std::vector<std::u16string> names;
    for (const auto& file : stamp.files) names.push_back(file.name);
    return names;
}

class FilesStampTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
    // The fixture holds two .ini files differing in case, a .txt that "*.ini" does not match, and
    // a folder named sub.ini that the pattern matches by name but must not be stamped.
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
        ASSERT_TRUE(WriteBytes(u"C:\\dir\\b.ini", "b = 2"));
        ASSERT_TRUE(WriteBytes(u"C:\\dir\\A.INI", "a = 1"));
        ASSERT_TRUE(WriteBytes(u"C:\\dir\\c.txt", "c"));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\dir\\sub.ini", nullptr));
        // The folder's host path is kept so shell scripts can change the files from outside the
        // emulated file API.
        ASSERT_EQ(ERROR_SUCCESS, plat::MapToHostPath(u"C:\\dir", m_host));
    }
    // Runs the script in /bin/sh, in another process, with the folder's host path as $1.
    int Shell(const std::string& script) {
        // "sh" becomes $0, so the host path arrives as $1, and the scripts quote it as "$1".
        return qvtest::RunWithRoot({"/bin/sh", "-c", script, "sh", m_host}, plat::RootFolder());
    }
    std::string m_host;
};

TEST_F(FilesStampTest, StampsTheFilesFindFirstFileListsWithTheirIdentities) {
    const plat::files::FilesStamp stamp = FilesChangeStamp(u"c:\\DIR", u"*.ini");
    ASSERT_TRUE(stamp.valid);
    EXPECT_EQ(Names(stamp), (std::vector<std::u16string>{u"A.INI", u"b.ini"})) << "folders left out, in name order";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\dir\\b.ini", &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    FindClose(find);
    const plat::files::StampedFile& b = stamp.files[1];
    EXPECT_EQ(5u, b.size);
    // FILETIME's two 32-bit halves combined into one 64-bit value, the form the stamp keeps in
    // written.
    EXPECT_EQ(uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime, b.written);
    EXPECT_NE(0u, b.changed);
    // The two files share a volume but have different indexes, so the index tells them apart.
    EXPECT_NE(stamp.files[0].index, b.index);
    EXPECT_EQ(stamp.files[0].volume, b.volume);
    EXPECT_TRUE(stamp == FilesChangeStamp(u"C:\\dir", u"*.ini"));

    // "?.*" matches names of one character before the dot. The sub.ini folder fails that anyway,
    // having three.
    EXPECT_EQ(Names(FilesChangeStamp(u"C:\\dir", u"?.*")), (std::vector<std::u16string>{u"A.INI", u"b.ini", u"c.txt"}));
    EXPECT_TRUE(FilesChangeStamp(u"C:\\dir", u"*.log").valid);
    // A pattern that matches nothing still gives a valid stamp with no files, unlike a folder that
    // cannot be listed.
    EXPECT_TRUE(FilesChangeStamp(u"C:\\dir", u"*.log").files.empty());
    // A folder that cannot be listed gives a stamp equal to none, itself included.
    const plat::files::FilesStamp missing = FilesChangeStamp(u"C:\\missing", u"*.ini");
    EXPECT_FALSE(missing.valid);
    // An invalid stamp never compares equal, so a caller comparing it against an earlier stamp
    // always sees a change.
    EXPECT_FALSE(missing == missing);
    EXPECT_FALSE(FilesChangeStamp(u"C:\\dir", u"").valid);
}

// The cases run in order on the same folder, and later ones depend on earlier ones: the rename
// moves the d.ini that "a file added" made. The three cases marked with same size and time keep
// b.ini at five bytes and its old last-write time, so they must be seen through fields other than
// size and written.
TEST_F(FilesStampTest, SeesEveryChangeOfAnotherProcessToTheMatchingFiles) {
    struct Case {
        const char* what;
        const char* script;
        bool seen;
    } cases[] = {
        {"read", R"(cat "$1/A.INI" "$1/b.ini" > /dev/null)", false},
        {"another file written", R"(printf 'c = 2' > "$1/c.txt")", false},
        {"a folder of a matching name added", R"(mkdir "$1/f.ini")", false},
        {"cp -p of a file of the same size and time", R"(printf 'b = 3' > "$1/new" && touch -r "$1/b.ini" "$1/new" &&
                                                          cp -p "$1/new" "$1/b.ini" && rm "$1/new")",
         true},
        {"touch -r after a rewrite of the same size", R"(touch -r "$1/b.ini" "$1/t" && printf 'b = 4' > "$1/b.ini" &&
                                                          touch -r "$1/t" "$1/b.ini" && rm "$1/t")",
         true},
        {"a file of the same size and time renamed over it", R"(printf 'b = 5' > "$1/new" &&
                                                                 touch -r "$1/b.ini" "$1/new" && mv "$1/new" "$1/b.ini")",
         true},
        {"its mode changed", R"(chmod a-w "$1/b.ini")", true},
        {"a file added", R"(printf x > "$1/d.ini")", true},
        {"a file removed", R"(rm "$1/A.INI")", true},
        {"a file renamed", R"(mv "$1/d.ini" "$1/e.ini")", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const plat::files::FilesStamp before = FilesChangeStamp(u"C:\\dir", u"*.ini");
        // This is an assertion, not an expectation, because a failed script would leave the folder
        // in a state the following cases do not expect.
        ASSERT_EQ(0, Shell(c.script));
        // The stamps must be equal exactly when the change should not be seen.
        EXPECT_EQ(!c.seen, before == FilesChangeStamp(u"C:\\dir", u"*.ini"));
    }
}

}  // namespace
