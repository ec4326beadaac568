// Folders, deletion, attributes (read-only enforced by the layer itself), links, moves, copies.
#include "FilesTestSupport.h"

#include "platform/paths.h"
#include "platform/root.h"
#include "platform/text.h"
#include "platform/treedelete.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using filestest::ReadBytes;
using filestest::WriteBytes;

class FoldersTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
};

TEST_F(FoldersTest, CreateAndRemoveFolders) {
    EXPECT_TRUE(CreateDirectoryW(u"C:\\one", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\ONE", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(WriteBytes(u"C:\\one\\file", "f"));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\one\\file", nullptr));  // a file stands there
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u"C:\\missing\\child", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    EXPECT_FALSE(RemoveDirectoryW(u"C:\\one"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\one\\file"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(DeleteFileW(u"C:\\one"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteFileW(u"C:\\one\\FILE"));
    EXPECT_FALSE(DeleteFileW(u"C:\\one\\file"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\one"));
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\one"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FoldersTest, AttributesOfFilesAndFolders) {
    ASSERT_TRUE(WriteBytes(u"C:\\new.txt", "12345"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\new.txt"), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\folder", nullptr));
    EXPECT_EQ(GetFileAttributesW(u"C:\\folder"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\absent"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"C:\\absent\\deeper"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    struct Case {
        DWORD set, get;
    } cases[] = {
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
        {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetFileAttributesW(u"C:\\new.txt", c.set)) << c.set;
        EXPECT_EQ(GetFileAttributesW(u"C:\\new.txt"), c.get) << c.set;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\NEW.TXT", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_GT(data.ftLastWriteTime.dwHighDateTime, 0x01D00000u);

    ASSERT_TRUE(SetFileAttributesW(u"C:\\folder", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(u"C:\\folder"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(FoldersTest, ReadOnlyIsEnforcedEvenForTheSuperUser) {
    ASSERT_TRUE(WriteBytes(u"C:\\locked.txt", "original"));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\locked.txt", FILE_ATTRIBUTE_READONLY));
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(CreateFileW(u"C:\\locked.txt", GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << disposition;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << disposition;
    }
    EXPECT_FALSE(DeleteFileW(u"C:\\locked.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(WriteBytes(u"C:\\other.txt", "other"));
    EXPECT_FALSE(MoveFileExW(u"C:\\other.txt", u"C:\\locked.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadBytes(u"C:\\locked.txt"), "original");  // reading still works

    ASSERT_TRUE(SetFileAttributesW(u"C:\\locked.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(u"C:\\locked.txt"));

    // Made read-only when created: the creating handle may still write.
    HANDLE file = CreateFileW(u"C:\\born-ro.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(file, "ok", 2, &n, nullptr));
    CloseHandle(file);
    EXPECT_EQ(GetFileAttributesW(u"C:\\born-ro.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(DeleteFileW(u"C:\\born-ro.txt"));
}

TEST_F(FoldersTest, SymbolicLinksAreRemovedNeverTheirTargets) {
    // An outside folder and file, reached through links inside the root.
    std::string outside = root.Path() + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);
    std::ofstream(outside + "/precious.txt") << "keep me";
    std::u16string outsideWide = plat::Utf8ToUtf16(outside);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\tree", nullptr));
    ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\tree\\dirlink", outsideWide.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
    ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\tree\\filelink", (outsideWide + u"/precious.txt").c_str(), 0));

    EXPECT_EQ(GetFileAttributesW(u"C:\\tree\\dirlink"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(GetFileAttributesW(u"C:\\tree\\filelink"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(ReadBytes(u"C:\\tree\\dirlink\\precious.txt"), "keep me");

    EXPECT_FALSE(DeleteFileW(u"C:\\tree\\dirlink"));  // a folder link goes with RemoveDirectoryW
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteFileW(u"C:\\tree\\filelink"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\tree\\dirlink"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\tree"));
    EXPECT_EQ(ReadBytes(plat::Utf8ToUtf16(outside + "/precious.txt")), "keep me");
}

TEST_F(FoldersTest, MoveAndCopy) {
    ASSERT_TRUE(WriteBytes(u"C:\\a.txt", "A"));
    ASSERT_TRUE(WriteBytes(u"C:\\b.txt", "B"));
    EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadBytes(u"C:\\b.txt"), "A");
    EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), INVALID_FILE_ATTRIBUTES);

    EXPECT_TRUE(CopyFileW(u"C:\\b.txt", u"C:\\c.txt", TRUE));
    EXPECT_FALSE(CopyFileW(u"C:\\b.txt", u"C:\\c.txt", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    ASSERT_TRUE(WriteBytes(u"C:\\b.txt", "newer"));
    EXPECT_TRUE(CopyFileW(u"C:\\b.txt", u"C:\\c.txt", FALSE));
    EXPECT_EQ(ReadBytes(u"C:\\c.txt"), "newer");
    EXPECT_FALSE(CopyFileW(u"C:\\none.txt", u"C:\\d.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The contents of a folder go relative to opened folders: a deeper sub-folder swapped for a link
// after its parent's listing is not followed, and a file that an open keeps from deletion stops
// the walk with its path.
TEST_F(FoldersTest, FolderContentsAreDeletedWithoutFollowingLinks) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\outside", nullptr));
    ASSERT_TRUE(WriteBytes(u"C:\\outside\\keep", "k"));
    for (const char16_t* folder : {u"C:\\tree", u"C:\\tree\\a", u"C:\\tree\\a\\b", u"C:\\tree\\ro"})
        ASSERT_TRUE(CreateDirectoryW(folder, nullptr));
    ASSERT_TRUE(WriteBytes(u"C:\\tree\\a\\b\\file", "f"));
    ASSERT_TRUE(WriteBytes(u"C:\\tree\\a\\readonly", "r"));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\tree\\a\\readonly", FILE_ATTRIBUTE_READONLY));
    std::vector<std::u16string> listed;
    plat::files::SetFolderListedHook([&](const std::u16string& folder) {
        listed.push_back(folder);
        if (folder == u"C:\\tree\\a") {  // swap a\b for a link to the outside folder
            ASSERT_TRUE(MoveFileExW(u"C:\\tree\\a\\b", u"C:\\moved", 0));
            ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\tree\\a\\b", u"C:\\outside", SYMBOLIC_LINK_FLAG_DIRECTORY));
        }
    });
    std::u16string failed;
    EXPECT_EQ(plat::files::DeleteFolderContents(u"C:\\tree\\", true, &failed), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(failed, u"");
    EXPECT_EQ(ReadBytes(u"C:\\outside\\keep"), "k");
    EXPECT_EQ(ReadBytes(u"C:\\moved\\file"), "f");
    EXPECT_NE(GetFileAttributesW(u"C:\\tree"), INVALID_FILE_ATTRIBUTES);  // the folder itself stays
    EXPECT_EQ(GetFileAttributesW(u"C:\\tree\\a"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), u"C:\\tree\\a\\b"), 0);

    // An open that does not share deleting keeps its file, and the walk reports it.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\tree\\held", nullptr));
    ASSERT_TRUE(WriteBytes(u"C:\\tree\\held\\file", "h"));
    HANDLE held = CreateFileW(u"C:\\tree\\held\\file", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::files::DeleteFolderContents(u"C:\\tree", true, &failed), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(failed, u"C:\\tree\\held\\file");
    CloseHandle(held);
    EXPECT_EQ(plat::files::DeleteFolderContents(u"C:\\tree", false, nullptr), DWORD(ERROR_SUCCESS));
    EXPECT_NE(GetFileAttributesW(u"C:\\tree\\held"), INVALID_FILE_ATTRIBUTES);  // emptied, kept
    EXPECT_EQ(GetFileAttributesW(u"C:\\tree\\held\\file"), INVALID_FILE_ATTRIBUTES);
    plat::files::SetFolderListedHook(nullptr);
    EXPECT_EQ(plat::files::DeleteFolderContents(u"C:\\missing", true, &failed), DWORD(ERROR_FILE_NOT_FOUND));
}

// A root removed while the process is still on it (a test's root after its end, for a thread or
// a late call) is not made again by the calls that make folders below it: they fail as on a
// machine without that drive, and the root stays gone.
TEST_F(FoldersTest, ARootRemovedUnderTheProcessIsNotMadeAgain) {
    struct Case {
        const char* call;
        bool (*run)();
    } cases[] = {
        {"CreateFileW", [] { return WriteBytes(u"C:\\late.txt", "x"); }},
        {"CreateDirectoryW", [] { return CreateDirectoryW(u"C:\\late", nullptr) != FALSE; }},
        {"GetFileAttributesW", [] { return GetFileAttributesW(u"C:\\") != INVALID_FILE_ATTRIBUTES; }},
        {"WritePrivateProfileStringW",
         [] { return WritePrivateProfileStringW(u"s", u"k", u"v", u"C:\\late.ini") != FALSE; }},
        {"SHGetFolderPathW", [] {
             WCHAR path[MAX_PATH];
             SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
             return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A root of its own that no call has used yet, removed from under the process.
        qvtest::ScopedRoot gone;
        std::filesystem::remove_all(gone.Path());
        EXPECT_FALSE(c.run());
        EXPECT_FALSE(std::filesystem::exists(gone.Path()));
    }
    // The test's own root, in use when it goes.
    ASSERT_TRUE(WriteBytes(u"C:\\before.txt", "b"));
    std::filesystem::remove_all(root.Path());
    EXPECT_FALSE(WriteBytes(u"C:\\before.txt", "a"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(root.Path()));
}

// A process started on a root that first uses it after the root was removed (a host a command
// started, whose root the command's end removed) makes nothing: neither the root nor the folders
// above it come back, and its calls fail as on a machine without that drive.
TEST_F(FoldersTest, AProcessWhoseRootIsRemovedWhileItRunsMakesNothing) {
    const std::string above = root.Path() + "/above";
    const std::vector<std::string> changes[] = {
        {"--do", "create", "C:\\late.txt", "x"},
        {"--do", "mkdir", "C:\\late"},
        {"--do", "mkdir", "C:\\late\\deeper"},
    };
    for (const std::vector<std::string>& change : changes) {
        SCOPED_TRACE(change[1] + " " + change[2]);
        // Made with the folder above it by this process, at its first use.
        plat::SetRootFolder(above + "/root");
        int input[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        std::vector<std::string> arguments = {filestest::SelfPath(), "--after-input"};
        arguments.insert(arguments.end(), change.begin(), change.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        // Removed while the process runs, before its first call.
        std::filesystem::remove_all(above);
        ::close(input[1]);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, int(ERROR_PATH_NOT_FOUND));
        EXPECT_FALSE(std::filesystem::exists(above));
    }
    plat::SetRootFolder(root.Path());
}

}  // namespace
