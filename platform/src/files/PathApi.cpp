// Names: full and long path names, temporary names, the search path, the current folder.
#include "FileOpen.h"
#include "HostFiles.h"
#include "KnownFolders.h"
#include "win/shlobj.h"

#include "platform/paths.h"
#include "win/thread.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace plat::files;

namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

// The position after the last separator of a path in a caller's buffer, or null when the path
// ends with a separator.
LPWSTR FilePart(LPWSTR buffer, size_t length) {
    // Walks back to the last separator: in "C:\dir\a.txt" the result points at "a.txt".
    size_t i = length;
    while (i > 0 && !IsSep(buffer[i - 1])) --i;
    return i == length ? nullptr : buffer + i;
}

bool Exists(const std::u16string& path) {
    std::string host;
    struct stat st;
    // stat follows links, and a folder of that name counts as existing too.
    return plat::MapToHostPath(path, host) == ERROR_SUCCESS && ::stat(host.c_str(), &st) == 0;
}

std::u16string JoinWindows(const std::u16string& folder, const std::u16string& name) {
    if (folder.empty()) return name;
    if (IsSep(folder.back())) return folder + name;
    // The separator follows the folder's style: a folder starting with '/' gets '/', any other a
    // backslash.
    return folder + (folder[0] == u'/' ? u"/" : u"\\") + name;
}

std::u16string Hex(UINT value) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out;
    // Uppercase, no leading zeros, and 0 gives "0": 0x2A gives "2A".
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value);
    return out;
}

}  // namespace

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
    if (lpFilePart) *lpFilePart = nullptr;
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string full;
    if (DWORD err = plat::FullWindowsPath(lpFileName, full); err != ERROR_SUCCESS) {
        SetLastError(err);
        return 0;
    }
    DWORD n = CopyOut(full, lpBuffer, nBufferLength);
    if (n < nBufferLength && lpFilePart) *lpFilePart = FilePart(lpBuffer, n);
    return n;
}

DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
    if (!lpszShortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string given(lpszShortPath);
    std::string host;
    struct stat st;
    if (DWORD err = plat::MapToHostPath(given, host); err != ERROR_SUCCESS) {
        SetLastError(err);
        return 0;
    }
    if (::lstat(host.c_str(), &st) != 0) {
        SetLastError(ErrnoToWin(errno, host));
        return 0;
    }
    // The stored names of the whole path; the result keeps the form of the path given (a
    // relative path stays relative, the drive letter and the "\\?\" prefix stay as given).
    std::u16string stored = plat::HostToWindowsPath(host);
    std::u16string result = stored;
    bool literal = given.rfind(u"\\\\?\\", 0) == 0;
    // A drive path "X:\", a "\\?\" path or one starting with '/' is absolute; one starting with a
    // backslash is neither, and keeps the full stored form below.
    bool absolute = literal || (given.size() >= 3 && given[1] == u':' && IsSep(given[2])) || given[0] == u'/';
    if (literal) {
        result = u"\\\\?\\" + stored;
    } else if (!absolute) {
        size_t count = 0;
        bool plain = true;
        size_t i = 0;
        // Counts the non-empty parts of the given path; a ".", a ".." or a part with ':' (such as
        // "C:x") means they do not line up with the stored path's last parts, so the full stored
        // form is kept.
        while (i < given.size()) {
            while (i < given.size() && IsSep(given[i])) ++i;
            size_t j = i;
            while (j < given.size() && !IsSep(given[j])) ++j;
            std::u16string_view part(given.data() + i, j - i);
            if (!part.empty()) {
                ++count;
                if (part == u"." || part == u".." || part.find(u':') != part.npos) plain = false;
            }
            i = j;
        }
        if (plain && !IsSep(given[0])) {
            size_t pos = stored.size();
            // Keeps the stored path's last `count` parts: for given "sub\file.txt" and stored
            // "C:\work\sub\file.txt", count is 2, the searches stop at the separators before
            // "file.txt" and "sub", and the result is "sub\file.txt".
            for (size_t k = 0; k < count && pos != std::u16string::npos; ++k) {
                pos = stored.find_last_of(u"\\/", pos - 1);
                if (pos == 0 || pos == std::u16string::npos) break;
            }
            if (pos != std::u16string::npos) result = stored.substr(pos + 1);
        }
    }
    // The drive letter keeps the case given, so "c:" stays "c:".
    if (result.size() >= 2 && result[1] == u':' && given.size() >= 2 && given[1] == u':') result[0] = given[0];
    return CopyOut(result, lpszLongPath, cchBuffer);
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    // The temp folder is returned with a trailing backslash.
    return CopyOut(TempFolder() + u"\\", lpBuffer, nBufferLength);
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string folder(lpPathName);
    // Leaves room for a separator, a prefix of up to three characters, four hex digits, ".tmp" and
    // the terminator (13 characters), so a name stays within MAX_PATH.
    if (folder.size() > MAX_PATH - 14) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    if (!folder.empty() && !IsSep(folder.back())) folder += folder[0] == u'/' ? u'/' : u'\\';
    std::u16string prefix = lpPrefixString ? std::u16string(lpPrefixString).substr(0, 3) : std::u16string();
    auto nameOf = [&](UINT number) { return folder + prefix + Hex(number & 0xFFFF) + u".tmp"; };
    auto copy = [&](const std::u16string& name) {
        std::copy(name.begin(), name.end(), lpTempFileName);
        lpTempFileName[name.size()] = 0;
    };
    // A nonzero uUnique is used as given, without creating or checking the file: its low 16 bits
    // name it (0x12345 gives "2345.tmp" after the prefix) while the whole value is returned.
    if (uUnique != 0) {
        copy(nameOf(uUnique));
        return uUnique;
    }
    std::string host;
    struct stat st;
    // An empty folder means the current one, which must exist and be a folder.
    if (plat::MapToHostPath(folder.empty() ? u"." : folder, host) != ERROR_SUCCESS || ::stat(host.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    static std::atomic<UINT> counter{0};
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Time, process id and a shared counter spread the starting numbers of calls made at once, so
    // they seldom try the same names.
    UINT start = UINT(now.tv_nsec / 1000) ^ UINT(::getpid()) ^ counter.fetch_add(7919);
    // At most 0xFFFF tries, and the number is never 0, which this function returns only on
    // failure.
    for (UINT i = 0; i < 0xFFFF; ++i) {
        UINT number = (start + i) % 0xFFFF + 1;  // 1..0xFFFF
        std::u16string name = nameOf(number);
        std::shared_ptr<FileObject> file;
        bool existed = false;
        DWORD err = OpenFile(name, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, file, existed);
        if (err == ERROR_SUCCESS) {
            copy(name);
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        // Taken names and ERROR_ACCESS_DENIED move on to the next number; any other error is
        // returned at once.
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) {
            SetLastError(err);
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

DWORD SearchPathW(LPCWSTR lpPath, LPCWSTR lpFileName, LPCWSTR lpExtension, DWORD nBufferLength, LPWSTR lpBuffer,
                  LPWSTR* lpFilePart) {
    if (lpFilePart) *lpFilePart = nullptr;
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name(lpFileName);
    size_t lastSep = name.find_last_of(u"\\/");
    size_t lastDot = name.find_last_of(u'.');
    // The extension is added only when the file name part has no dot: "tool" gets it, "app.exe"
    // does not, and in "a.b\tool" the dot lies before the last separator, so "tool" gets it.
    if (lpExtension && (lastDot == std::u16string::npos || (lastSep != std::u16string::npos && lastDot < lastSep)))
        name += lpExtension;

    std::vector<std::u16string> candidates;
    // A drive, a leading separator or a "./" or "../" start means the name is looked for only
    // where it points, never along a search list.
    bool direct = (name.size() >= 2 && name[1] == u':') || IsSep(name[0]) || name.rfind(u".\\", 0) == 0 ||
                  name.rfind(u"..\\", 0) == 0 || name.rfind(u"./", 0) == 0 || name.rfind(u"../", 0) == 0;
    if (direct) {
        candidates.push_back(name);
    } else if (lpPath) {
        std::u16string_view list(lpPath);
        size_t i = 0;
        // Entries are split at ';', and empty ones (";;" or a trailing ';') are skipped.
        while (i <= list.size()) {
            size_t j = list.find(u';', i);
            if (j == list.npos) j = list.size();
            if (j > i) candidates.push_back(JoinWindows(std::u16string(list.substr(i, j - i)), name));
            i = j + 1;
        }
    } else {
        // Without a list: the program's folder, System32, Windows, then the current folder, in
        // that order.
        for (const std::u16string& folder : {plat::ProgramFolder(), KnownFolder(CSIDL_SYSTEM),
                                             KnownFolder(CSIDL_WINDOWS), plat::CurrentFolder()})
            candidates.push_back(JoinWindows(folder, name));
    }
    for (const std::u16string& candidate : candidates) {
        std::u16string full;
        // The first candidate whose full path exists wins; one that cannot be made full is
        // skipped.
        if (plat::FullWindowsPath(candidate, full) != ERROR_SUCCESS || !Exists(full)) continue;
        DWORD n = CopyOut(full, lpBuffer, nBufferLength);
        if (n < nBufferLength && lpFilePart) *lpFilePart = FilePart(lpBuffer, n);
        return n;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    return CopyOut(plat::CurrentFolder(), lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (DWORD err = plat::SetCurrentFolder(lpPathName); err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}
