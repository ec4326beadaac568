// Deleting a folder's contents relative to opened folders, never following a link.
#include "platform/treedelete.h"

#include "HostFiles.h"
#include "ShareModes.h"

#include "platform/paths.h"
#include "platform/text.h"
#include "win/synch.h"
#include "win/time.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat::files {
namespace {

// Folder removal is tried up to this many times with kRemoveRetryMs between tries, so a folder
// that stays busy fails after three sleeps of 500 ms.
constexpr int kRemoveAttempts = 4;
constexpr DWORD kRemoveRetryMs = 500;
// Empty fails with ERROR_FILENAME_EXCED_RANGE once depth passes this; each level keeps its
// folder's descriptor open while its subfolders are emptied, so this also bounds the descriptors
// in use.
constexpr int kMaxDepth = 512;  // one open descriptor per level

std::mutex g_hookLock;
FolderListedHook g_hook;

FolderListedHook CurrentHook() {
    std::lock_guard<std::mutex> guard(g_hookLock);
    return g_hook;
}

class Walk {
public:
    Walk(bool removeFolders, std::u16string* failed)
        : m_removeFolders(removeFolders), m_failed(failed), m_hook(CurrentHook()) {}

    // Empties the folder open as `dir` (whose Windows path is `path`).
    DWORD Empty(int dir, const std::u16string& path, int depth) {
        if (depth > kMaxDepth) return Fail(path, ERROR_FILENAME_EXCED_RANGE);
        std::vector<std::string> names;
        // All names are read before any entry is removed, so removals never disturb the directory
        // stream; the hook runs after listing and before the first removal.
        if (DWORD err = List(dir, names); err != ERROR_SUCCESS) return Fail(path, err);
        if (m_hook) m_hook(path);
        for (const std::string& name : names) {
            std::u16string entry = path + u"\\" + plat::Utf8ToUtf16(name);
            // The first error ends the walk and leaves the remaining entries in place; the failing
            // path was already stored by Fail at the level that failed.
            if (DWORD err = Remove(dir, name, entry, depth); err != ERROR_SUCCESS) return err;
        }
        return ERROR_SUCCESS;
    }

private:
    DWORD Fail(const std::u16string& path, DWORD error) {
        if (m_failed && m_failed->empty()) *m_failed = path;
        return error;
    }

    // The names in a folder, "." and ".." left out.
    static DWORD List(int dir, std::vector<std::string>& names) {
        // The folder is reopened so that fdopendir and closedir own a descriptor of their own,
        // while `dir` stays open for the caller's openat and unlinkat calls.
        int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (own < 0) return ErrnoToWin(errno);
        DIR* stream = ::fdopendir(own);
        if (!stream) {
            DWORD err = ErrnoToWin(errno);
            ::close(own);
            return err;
        }
        // readdir returns null both at the end and on error, so errno is cleared before each call
        // and checked afterwards.
        errno = 0;
        while (struct dirent* e = ::readdir(stream)) {
            std::string_view name(e->d_name);
            if (name != "." && name != "..") names.emplace_back(name);
            errno = 0;
        }
        DWORD err = errno ? ErrnoToWin(errno) : ERROR_SUCCESS;
        ::closedir(stream);
        return err;
    }

    // Removes one entry of the folder open as `dir`.
    DWORD Remove(int dir, const std::string& name, const std::u16string& entry, int depth) {
        // O_NOFOLLOW with O_DIRECTORY makes a link fail with ELOOP and a non-folder with ENOTDIR;
        // both reach the file branch below, with errno set by this call.
        int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {  // a real folder: no link was followed to open it
            DWORD err = Empty(sub, entry, depth + 1);
            // Read-only is read from the folder's stored attributes before its descriptor closes;
            // such a folder is emptied but kept, and reported as access denied.
            bool readOnly = (StoredAttributes(sub) & FILE_ATTRIBUTE_READONLY) != 0;
            ::close(sub);
            if (err != ERROR_SUCCESS || !m_removeFolders) return err;
            if (readOnly) return Fail(entry, ERROR_ACCESS_DENIED);
            for (int attempt = 1;; ++attempt) {
                // ENOENT counts as removed; EEXIST is reported as ERROR_DIR_NOT_EMPTY once the
                // last attempt fails.
                if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return ERROR_SUCCESS;
                if (attempt == kRemoveAttempts) return Fail(entry, errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoToWin(errno));
                ::Sleep(kRemoveRetryMs);
            }
        }
        if (errno == ENOENT) return ERROR_SUCCESS;  // gone meanwhile
        if (errno != ELOOP && errno != ENOTDIR) return Fail(entry, ErrnoToWin(errno));
        // A link (removed itself, whatever it points to) or a file.
        ShareGate gate;
        // O_NOFOLLOW makes a link fail to open, so it is unlinked with no check; O_NONBLOCK keeps
        // a FIFO or device from blocking the open.
        int file = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file >= 0) {
            struct stat st;
            bool regular = ::fstat(file, &st) == 0 && S_ISREG(st.st_mode);
            // Delete access that shares everything conflicts only with opens that deny delete;
            // record is false, so nothing is left on the file.
            ShareRequest request = ShareRequest::From(DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            DWORD err = regular ? CheckAndRecordShare(file, request, false) : ERROR_SUCCESS;
            ::close(file);
            if (err != ERROR_SUCCESS) return Fail(entry, err);
        }
        // Without AT_REMOVEDIR this removes a file or the link itself, and it is tried also when
        // the open above failed.
        if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return ERROR_SUCCESS;
        return Fail(entry, ErrnoToWin(errno));
    }

    bool m_removeFolders;
    std::u16string* m_failed;
    FolderListedHook m_hook;
};

}  // namespace

DWORD DeleteFolderContents(std::u16string_view folder, bool removeFolders, std::u16string* failed) {
    std::string host;
    if (DWORD err = MapToHostPath(folder, host); err != ERROR_SUCCESS) {
        if (failed) *failed = std::u16string(folder);
        return err;
    }
    int dir = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        if (failed) *failed = std::u16string(folder);
        return errno == ENOTDIR ? ERROR_DIRECTORY : ErrnoToWin(errno, host);
    }
    std::u16string path(folder);
    while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    DWORD err = Walk(removeFolders, failed).Empty(dir, path, 0);
    ::close(dir);
    return err;
}

void SetFolderListedHook(FolderListedHook hook) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_hook = std::move(hook);
}

}  // namespace plat::files
