// Folders, deletion, moves, copies, symbolic links and attributes by path.
#include "FileOpen.h"
#include "HostFiles.h"
#include "ShareModes.h"

#include "platform/paths.h"
#include "platform/text.h"
#include "win/thread.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace plat::files;

namespace {

// Sets the last error and returns FALSE, so failures are one-line returns.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Maps a path argument; false (with the last error set) when it names nothing here.
bool Map(LPCWSTR path, std::string& host) {
    // A null path is a bad parameter; mapping failures keep the error MapToHostPath gives.
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (DWORD err = plat::MapToHostPath(path, host); err != ERROR_SUCCESS) {
        SetLastError(err);
        return false;
    }
    return true;
}

// Nonzero only when the stored attributes of the folder include read-only.
DWORD StoredReadOnlyFolder(const std::string& host) {
    return HostAttributes(host) & FILE_ATTRIBUTE_READONLY;
}

// Copies the bytes of one open file to another (both positioned at their start).
DWORD CopyBytes(int from, int to) {
    // Reads up to 64 KiB at a time until end of file, retrying reads and writes interrupted by a
    // signal and looping on short writes until the whole chunk is written.
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrnoToWin(errno);
        if (n == 0) return ERROR_SUCCESS;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return ErrnoToWin(errno);
            done += w;
        }
    }
}

}  // namespace

// A folder made with a security descriptor that has a DACL is private to the host account that
// makes it (mode 0700): access lists are not enforced, but a folder its maker meant for itself is
// kept from the other accounts of the host.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    std::string host;
    if (!Map(lpPathName, host)) return FALSE;
    // Without a DACL the requested mode is 0777, which the umask then narrows.
    mode_t mode = 0777;
    if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        if (GetSecurityDescriptorDacl(lpSecurityAttributes->lpSecurityDescriptor, &present, &dacl, &defaulted) &&
            present && dacl) {
            mode = 0700;
        }
    }
    if (::mkdir(host.c_str(), mode) != 0) return Fail(ErrnoToWin(errno, host));
    // mkdir applies the umask to the mode, so the mode is set again explicitly.
    if (mode == 0700) ::chmod(host.c_str(), 0700);  // whatever the umask left
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    std::string host;
    if (!Map(lpPathName, host)) return FALSE;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return Fail(ErrnoToWin(errno, host));
    // A link to a directory is removed by unlinking the link; the directory it points to is left
    // alone. A dangling link or a link to a file gives ERROR_DIRECTORY.
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (::stat(host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return Fail(ERROR_DIRECTORY);
        if (::unlink(host.c_str()) != 0) return Fail(ErrnoToWin(errno, host));
        return TRUE;
    }
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    // A folder whose stored attributes say read-only is refused before rmdir is tried.
    if (StoredReadOnlyFolder(host)) return Fail(ERROR_ACCESS_DENIED);
    if (::rmdir(host.c_str()) != 0) return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoToWin(errno, host));
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    std::string host;
    if (!Map(lpFileName, host)) return FALSE;
    // The gate lives until return, spanning the checks below and the unlink.
    ShareGate gate;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return Fail(ErrnoToWin(errno, host));
    // Directories, and links that resolve to directories, are refused as DeleteFileW does.
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    }
    // A file in read-only mode is refused rather than unlinked.
    if (IsReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    // Another open whose share mode forbids deletion makes the delete fail.
    if (DWORD err = CheckDeleteShare(host); err != ERROR_SUCCESS) return Fail(err);
    if (::unlink(host.c_str()) != 0) return Fail(ErrnoToWin(errno, host));
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
    // The narrow name is read as code page 1252 and passed on as UTF-16.
    return DeleteFileW(plat::Cp1252ToUtf16(lpFileName).c_str());
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    std::string from, to;
    // A null existing name is rejected by Map below.
    if (!lpNewFileName) return Fail(ERROR_INVALID_PARAMETER);
    if (!Map(lpExistingFileName, from) || !Map(lpNewFileName, to)) return FALSE;
    std::optional<ShareGate> gate;
    gate.emplace();
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return Fail(ErrnoToWin(errno, from));
    if (DWORD err = CheckDeleteShare(from); err != ERROR_SUCCESS) return Fail(err);
    struct stat existing;
    bool replace = false;
    // Moving a path onto itself skips the existing-target checks.
    if (::lstat(to.c_str(), &existing) == 0 && from != to) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
        // Only a file that is not read-only may be replaced, and its share modes must allow
        // deleting it.
        if (S_ISDIR(existing.st_mode) || IsReadOnlyMode(existing.st_mode)) return Fail(ERROR_ACCESS_DENIED);
        if (DWORD err = CheckDeleteShare(to); err != ERROR_SUCCESS) return Fail(err);
        replace = true;
    }
    // Without replacement, RENAME_NOREPLACE makes the rename fail with EEXIST if the destination
    // appeared after the check above.
    int rc = replace ? ::rename(from.c_str(), to.c_str())
                     : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc == 0) return TRUE;
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno != EXDEV) return Fail(ErrnoToWin(errno, to));
    // A move across file systems falls back to copying only when MOVEFILE_COPY_ALLOWED is given,
    // and never for a directory.
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    gate.reset();  // the copy opens both files through the gate itself
    // The copy may overwrite the destination only when replacing it was approved above.
    if (!CopyFileW(lpExistingFileName, lpNewFileName, !replace)) return FALSE;
    // The source is removed only after the copy has succeeded.
    if (::unlink(from.c_str()) != 0) return Fail(ErrnoToWin(errno, from));
    return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    // Moves across devices by copying, but never replaces an existing destination.
    return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

// The source is opened for reading with read sharing only, and the target with no sharing, both
// through OpenFile's share checks. The attributes are read before the target is created, and both
// files close when their objects go out of scope.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<FileObject> source, target;
    bool existed = false;
    DWORD err = OpenFile(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, source, existed);
    if (err != ERROR_SUCCESS) return Fail(err);
    DWORD attributes = HostAttributes(source->HostPath());
    err = OpenFile(lpNewFileName, GENERIC_WRITE, 0, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, target, existed);
    if (err != ERROR_SUCCESS) return Fail(err);
    if (err = CopyBytes(source->Fd(), target->Fd()); err != ERROR_SUCCESS) return Fail(err);
    struct stat st;
    if (::fstat(source->Fd(), &st) == 0) {
        // Access and modification times are carried over; a failure here does not fail the copy.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(target->Fd(), times);
    }
    // FILE_ATTRIBUTE_NORMAL is removed from the copied attributes before they are set.
    SetHostAttributes(target->HostPath(), attributes & ~FILE_ATTRIBUTE_NORMAL);
    return TRUE;
}

// The flags argument is ignored. A relative target is stored as written with backslashes made
// slashes, so "..\lib\a.dll" becomes "../lib/a.dll"; a target starting with a drive or a separator
// is mapped to a host path.
BOOLEAN CreateSymbolicLinkW(LPCWSTR lpSymlinkFileName, LPCWSTR lpTargetFileName, DWORD) {
    std::string link;
    if (!lpTargetFileName || !*lpTargetFileName) return Fail(ERROR_INVALID_PARAMETER);
    if (!Map(lpSymlinkFileName, link)) return FALSE;
    std::u16string target(lpTargetFileName);
    std::string hostTarget;
    bool relative = !(target.size() >= 2 && target[1] == u':') && target[0] != u'\\' && target[0] != u'/';
    if (relative) {
        for (char16_t& c : target) {
            if (c == u'\\') c = u'/';
        }
        hostTarget = plat::Utf16ToUtf8(target);
    } else if (DWORD err = plat::MapToHostPath(target, hostTarget); err != ERROR_SUCCESS) {
        return Fail(err);
    }
    if (::symlink(hostTarget.c_str(), link.c_str()) != 0) return Fail(ErrnoToWin(errno, link));
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    std::string host;
    if (!Map(lpFileName, host)) return INVALID_FILE_ATTRIBUTES;
    // The last error is set only when the attributes come back invalid.
    DWORD error = ERROR_SUCCESS;
    DWORD attributes = HostAttributes(host, &error);
    if (attributes == INVALID_FILE_ATTRIBUTES) SetLastError(error);
    return attributes;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(plat::Cp1252ToUtf16(lpFileName).c_str());
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    // Only the standard information level is accepted.
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) return Fail(ERROR_INVALID_PARAMETER);
    std::string host;
    if (!Map(lpFileName, host)) return FALSE;
    struct stat st;
    // lstat describes a link itself, so a link reports size 0 like any other non-regular file.
    if (::lstat(host.c_str(), &st) != 0) return Fail(ErrnoToWin(errno, host));
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    data->dwFileAttributes = HostAttributes(host);
    HostTimes(host, st, &data->ftCreationTime, &data->ftLastAccessTime, &data->ftLastWriteTime);
    uint64_t size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    data->nFileSizeHigh = DWORD(size >> 32);
    data->nFileSizeLow = DWORD(size);
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    std::string host;
    if (!Map(lpFileName, host)) return FALSE;
    // Whatever SetHostAttributes reports becomes the last error.
    if (DWORD err = SetHostAttributes(host, dwFileAttributes); err != ERROR_SUCCESS) return Fail(err);
    return TRUE;
}
