// FindFirstFileW/FindNextFileW/FindClose over a listing taken when the search starts.
#include "HostFiles.h"
#include "Wildcard.h"

#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "win/thread.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace plat::files {
namespace {

// One search: the matching entries, handed out in order. Thread-safe.
class FindObject : public KernelObject {
public:
    explicit FindObject(std::vector<WIN32_FIND_DATAW> entries) : m_entries(std::move(entries)) {}
    const char* Kind() const override { return "find"; }

    // Hands out entries one by one under the lock, so concurrent callers each get a different
    // entry; false once every entry is handed out.
    bool Next(WIN32_FIND_DATAW* out) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_next >= m_entries.size()) return false;
        *out = m_entries[m_next++];
        return true;
    }

private:
    std::mutex m_lock;
    std::vector<WIN32_FIND_DATAW> m_entries;
    // Index of the next entry to hand out, advanced only by Next.
    size_t m_next = 0;
};

// Uses lstat, so a symbolic link is described as itself and, not being a regular file, gets size
// 0. Names of MAX_PATH or more characters are skipped, and the memset leaves the terminator after
// the copied name.
bool Fill(const std::string& host, std::u16string_view name, WIN32_FIND_DATAW& data) {
    struct stat st;
    if (name.size() >= MAX_PATH || ::lstat(host.c_str(), &st) != 0) return false;
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = HostAttributes(host);
    if (data.dwFileAttributes == INVALID_FILE_ATTRIBUTES) return false;
    HostTimes(host, st, &data.ftCreationTime, &data.ftLastAccessTime, &data.ftLastWriteTime);
    uint64_t size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    data.nFileSizeHigh = DWORD(size >> 32);
    data.nFileSizeLow = DWORD(size);
    std::memcpy(data.cFileName, name.data(), name.size() * sizeof(WCHAR));
    return true;
}

// Adds a slash only when the folder lacks one: "/a" and "b" give "/a/b", and "/" and "b" give
// "/b".
std::string JoinHost(const std::string& folder, const std::string& name) {
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace
}  // namespace plat::files

using namespace plat::files;

// The folder is the text up to and including the last separator, so "C:\dir\*.txt" gives "C:\dir\"
// and "*.txt". A bare drive gives "C:" and the rest, as in "C:*.txt". With neither, the current
// folder "." is searched.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (!lpFileName || !lpFindFileData || !*lpFileName) {
        // An empty name reports a missing path; a null argument reports a bad parameter.
        SetLastError(lpFileName && !*lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view text(lpFileName);
    size_t sep = text.find_last_of(u"\\/");
    std::u16string folder;
    std::u16string_view pattern;
    if (sep != std::u16string_view::npos) {
        folder = text.substr(0, sep + 1);
        pattern = text.substr(sep + 1);
    } else if (text.size() >= 2 && text[1] == u':') {
        folder = text.substr(0, 2);
        pattern = text.substr(2);
    } else {
        folder = u".";
        pattern = text;
    }
    // A name ending in a separator, such as "C:\dir\", has no pattern and finds nothing.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string host;
    if (DWORD err = plat::MapToHostPath(folder, host); err != ERROR_SUCCESS) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // The folder must exist and be a directory, followed through links.
    if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    std::vector<WIN32_FIND_DATAW> entries;
    std::u16string full;
    // "." and ".." are left out at a root: "/", a drive root such as "C:\", a seven-character
    // "\\?\C:\" form, or any folder whose full path cannot be worked out.
    bool root = plat::FullWindowsPath(folder, full) != ERROR_SUCCESS || full == u"/" ||
                (full.size() == 3 && full[1] == u':') || (full.size() == 7 && full.substr(0, 4) == u"\\\\?\\");
    if (!root) {
        WIN32_FIND_DATAW data;
        if (MatchWildcard(pattern, u".") && Fill(host, u".", data)) entries.push_back(data);
        // The ".." entry takes its attributes and times from the parent folder.
        if (MatchWildcard(pattern, u"..") && Fill(HostParent(host), u"..", data)) entries.push_back(data);
    }
    // Sorting starts after the dot entries, so "." and ".." stay first.
    size_t dots = entries.size();
    if (DIR* dir = ::opendir(host.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string_view entry(e->d_name);
            if (entry == "." || entry == "..") continue;
            std::u16string name = plat::Utf8ToUtf16(entry);
            WIN32_FIND_DATAW data;
            if (MatchWildcard(pattern, name) && Fill(JoinHost(host, std::string(entry)), name, data))
                entries.push_back(data);
        }
        ::closedir(dir);
    }
    // Names are ordered case-insensitively by comparing their upper-case forms.
    std::sort(entries.begin() + std::ptrdiff_t(dots), entries.end(),
              [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
                  return plat::ToUpper(std::u16string_view(a.cFileName)) <
                         plat::ToUpper(std::u16string_view(b.cFileName));
              });
    if (entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<FindObject>(std::move(entries));
    // The list is not empty here, so this first Next fills the caller's data before the handle
    // exists.
    search->Next(lpFindFileData);
    HANDLE handle = plat::InsertHandle(std::move(search));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    // A handle of another kind gives no search object and is reported as invalid.
    auto search = plat::LookupHandleAs<FindObject>(hFindFile);
    if (!search || !lpFindFileData) {
        SetLastError(search ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!search->Next(lpFindFileData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    // The kind is checked first, so FindClose never removes a handle that is not a search.
    if (!plat::LookupHandleAs<FindObject>(hFindFile) || !plat::RemoveHandle(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
