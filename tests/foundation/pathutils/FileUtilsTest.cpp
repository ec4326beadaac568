// Files and folders: listing, existence, deleting trees (read-only files, links), creating folders.
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/winapi/KernelApi.h"
#include "platform/treedelete.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

using QVUtils::CFileUtils;

namespace {

class FileUtilsTest : public ::testing::Test {
protected:
    // The file is created with CREATE_NEW, so an existing path fails. Attributes other than normal
    // are set after the data is written and the handle is closed. An ASSERT failing in these
    // helpers ends only the helper, not the calling test.
    static void MakeFile(const std::u16string& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, "data", 4, &written, nullptr));
        CloseHandle(file);
        if (attributes != FILE_ATTRIBUTE_NORMAL) {
            ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
        }
    }
    static void MakeFolder(const std::u16string& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)); }
    // True for files, folders and links alike.
    static bool Exists(const std::u16string& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    qvtest::ScopedRoot m_root;
};

TEST_F(FileUtilsTest, DeleteFolderRemovesReadOnlyTreeButNotWhatALinkPointsTo) {
    MakeFolder(u"C:\\outside");
    MakeFile(u"C:\\outside\\keep.txt", FILE_ATTRIBUTE_READONLY);
    MakeFolder(u"C:\\tree");
    MakeFile(u"C:\\tree\\a.txt");
    MakeFile(u"C:\\tree\\ro.txt", FILE_ATTRIBUTE_READONLY);
    MakeFolder(u"C:\\tree\\sub");
    MakeFile(u"C:\\tree\\sub\\deep.txt", FILE_ATTRIBUTE_READONLY);
    // A directory link inside the tree points at a folder outside it, and that folder holds a
    // read-only file.
    ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\tree\\link", u"C:\\outside", SYMBOLIC_LINK_FLAG_DIRECTORY));

    // The walk must delete the link itself rather than descend through it. The read-only files
    // inside the tree must still be deleted.
    EXPECT_TRUE(CFileUtils::DeleteFolder(u"C:\\tree", true));

    EXPECT_FALSE(Exists(u"C:\\tree"));
    EXPECT_TRUE(Exists(u"C:\\outside\\keep.txt"));
    // The target file keeps its read-only attribute, so nothing was changed through the link
    // either.
    EXPECT_TRUE(GetFileAttributesW(u"C:\\outside\\keep.txt") & FILE_ATTRIBUTE_READONLY);
}

// Swaps C:\tree\sub for a link to C:\outside once the walk has listed C:\tree, whichever way the
// walk lists: through the kernel facade's search (a walk by path) or through the platform's delete.
class SwapAfterListing {
public:
    SwapAfterListing() {
        QVWinApi::g_pKernelApi = &m_kernel;
        // The platform's delete calls this hook after listing a folder; listing C:\tree triggers
        // the swap on that route.
        plat::files::SetFolderListedHook([this](const std::u16string& folder) {
            if (folder == u"C:\\tree") Swap();
        });
    }
    // Removes the hook and restores the kernel API, so the interception ends with the scope.
    ~SwapAfterListing() {
        plat::files::SetFolderListedHook(nullptr);
        QVWinApi::g_pKernelApi = m_previous;
    }
    bool Swapped() const { return m_swapped; }

private:
    class Kernel : public QVWinApi::CKernelApi {
    public:
        explicit Kernel(SwapAfterListing& owner) : m_owner(owner) {}
        // The call goes through to the real search, then the first entry is reported together with
        // the search pattern.
        HANDLE FindFirstFileW(LPCWSTR name, LPWIN32_FIND_DATAW data) override {
            HANDLE find = CKernelApi::FindFirstFileW(name, data);
            if (find != INVALID_HANDLE_VALUE) m_owner.Seen(name, data);
            return find;
        }
        BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) override {
            BOOL more = CKernelApi::FindNextFileW(find, data);
            // Later entries carry no pattern, so the m_inTree value from the last FindFirstFileW
            // decides.
            if (more) m_owner.Seen(nullptr, data);
            return more;
        }

    private:
        SwapAfterListing& m_owner;
    };

    void Seen(LPCWSTR search, const WIN32_FIND_DATAW* data) {
        // Only a search of exactly "C:\tree\*" counts; a search of any other folder sets m_inTree
        // back to false.
        if (search) m_inTree = std::u16string(search) == u"C:\\tree\\*";
        // When the walk sees C:\tree's "sub" entry, the real folder is moved away and a link to
        // C:\outside takes its name. A walk that then opens "sub" by path would reach C:\outside.
        if (m_inTree && std::u16string(data->cFileName) == u"sub") Swap();
    }
    void Swap() {
        // Either route can call Swap, but it acts at most once.
        if (m_swapped) return;
        // m_swapped is true only if both the move and the link succeed; the test checks Swapped to
        // make sure the situation was really set up.
        m_swapped = MoveFileExW(u"C:\\tree\\sub", u"C:\\moved", 0) &&
                    CreateSymbolicLinkW(u"C:\\tree\\sub", u"C:\\outside", SYMBOLIC_LINK_FLAG_DIRECTORY);
    }

    // Declared before m_kernel, so it captures the current global before the constructor body
    // installs the fake.
    QVWinApi::IKernelApi* m_previous = QVWinApi::g_pKernelApi;
    Kernel m_kernel{*this};
    bool m_inTree = false;
    bool m_swapped = false;
};

TEST_F(FileUtilsTest, DeleteFolderDoesNotFollowASubFolderSwappedForALinkDuringTheWalk) {
    MakeFolder(u"C:\\outside");
    MakeFile(u"C:\\outside\\keep.txt");
    MakeFolder(u"C:\\outside\\inner");
    MakeFile(u"C:\\outside\\inner\\keep2.txt");
    // The test runs once removing the top folder and once keeping it; C:\outside is shared by both
    // rounds and must survive both.
    for (bool removeFolder : {true, false}) {
        MakeFolder(u"C:\\tree");
        MakeFile(u"C:\\tree\\a.txt");
        MakeFolder(u"C:\\tree\\sub");
        MakeFile(u"C:\\tree\\sub\\b.txt");
        {
            // The scope ends before the checks, which restores the kernel API and clears the hook.
            SwapAfterListing swap;
            EXPECT_TRUE(CFileUtils::DeleteFolder(u"C:\\tree", removeFolder));
            EXPECT_TRUE(swap.Swapped());
        }
        EXPECT_TRUE(Exists(u"C:\\outside\\keep.txt"));
        EXPECT_TRUE(Exists(u"C:\\outside\\inner\\keep2.txt"));
        EXPECT_FALSE(Exists(u"C:\\tree\\sub"));  // the link itself is gone
        EXPECT_EQ(Exists(u"C:\\tree"), !removeFolder);
        EXPECT_TRUE(Exists(u"C:\\moved\\b.txt"));  // moved out of the tree before the walk reached it
        // MoveFileExW with no flags fails if the target exists, so C:\moved is removed before the
        // next round.
        ASSERT_TRUE(CFileUtils::DeleteFolder(u"C:\\moved", true));
        if (!removeFolder) {
            // When the top folder was kept, the emptied C:\tree must go so the next round's
            // MakeFolder can create it again.
            ASSERT_TRUE(RemoveDirectoryW(u"C:\\tree"));
        }
    }
}

TEST_F(FileUtilsTest, DeleteFolderWithoutRemovingKeepsTheEmptiedFolders) {
    MakeFolder(u"C:\\tree");
    MakeFile(u"C:\\tree\\a.txt");
    MakeFolder(u"C:\\tree\\sub");
    MakeFile(u"C:\\tree\\sub\\b.txt");
    EXPECT_TRUE(CFileUtils::DeleteFolder(u"C:\\tree", false));
    EXPECT_TRUE(Exists(u"C:\\tree\\sub"));
    EXPECT_FALSE(Exists(u"C:\\tree\\a.txt"));
    EXPECT_FALSE(Exists(u"C:\\tree\\sub\\b.txt"));
}

TEST_F(FileUtilsTest, DeleteFolderFailsForEmptyOrMissingFolder) {
    // An empty path and a missing folder both return false.
    EXPECT_FALSE(CFileUtils::DeleteFolder(u"", true));
    EXPECT_FALSE(CFileUtils::DeleteFolder(u"C:\\missing", true));
}

TEST_F(FileUtilsTest, GetFilesInFolderListsFilesOnly) {
    MakeFolder(u"C:\\dir");
    MakeFile(u"C:\\dir\\one.ini");
    MakeFile(u"C:\\dir\\two.txt");
    MakeFolder(u"C:\\dir\\folder.ini");
    // Results are full paths and cover files only: a folder whose name matches the pattern is left
    // out. The listing order is not fixed, so the full list is sorted before comparing.
    std::list<std::u16string> all, ini;
    CFileUtils::GetFilesInFolder(u"C:\\dir", u"*", all);
    CFileUtils::GetFilesInFolder(u"C:\\dir", u"*.ini", ini);
    std::vector<std::u16string> sorted(all.begin(), all.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::u16string>{u"C:\\dir\\one.ini", u"C:\\dir\\two.txt"}));
    EXPECT_EQ(ini, (std::list<std::u16string>{u"C:\\dir\\one.ini"}));
    std::list<std::u16string> none;
    // An empty folder path adds nothing to the list.
    CFileUtils::GetFilesInFolder(u"", u"*", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(FileUtilsTest, FileExistsOnlyForFiles) {
    MakeFolder(u"C:\\dir");
    MakeFile(u"C:\\dir\\f.txt");
    EXPECT_TRUE(CFileUtils::FileExists(u"C:\\dir\\f.txt"));
    EXPECT_FALSE(CFileUtils::FileExists(u"C:\\dir"));
    EXPECT_FALSE(CFileUtils::FileExists(u"C:\\dir\\missing.txt"));
}

TEST_F(FileUtilsTest, DeleteFileClearsReadOnly) {
    MakeFile(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(DeleteFileW(u"C:\\ro.txt"));  // the platform refuses read-only files
    // CFileUtils::DeleteFileW removes a read-only file that plain DeleteFileW refuses, and returns
    // false once the file is gone.
    EXPECT_TRUE(CFileUtils::DeleteFileW(u"C:\\ro.txt"));
    EXPECT_FALSE(Exists(u"C:\\ro.txt"));
    EXPECT_FALSE(CFileUtils::DeleteFileW(u"C:\\ro.txt"));
}

TEST_F(FileUtilsTest, CreateDirectoryFailsWhereAFileStands) {
    EXPECT_TRUE(CFileUtils::CreateDirectoryW(u"C:\\made"));
    // CreateDirectoryW succeeds when the folder already exists and resets the last error to 0; it
    // fails with ERROR_ALREADY_EXISTS where a file has the name, and it does not create missing
    // parents.
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(CFileUtils::CreateDirectoryW(u"C:\\made"));
    EXPECT_EQ(GetLastError(), 0u);
    MakeFile(u"C:\\file");
    EXPECT_FALSE(CFileUtils::CreateDirectoryW(u"C:\\file"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CFileUtils::CreateDirectoryW(u"C:\\missing\\child"));
}

}  // namespace
