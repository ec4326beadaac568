// Host-side helpers of the file family: errno to Windows errors, attributes, times.
#include "HostFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plat::files {
namespace {

// Names in the "user." namespace can be set by an unprivileged process on the files and folders it
// may write.
constexpr const char* kAttributeName = "user.qv.attributes";
// Bits kept in the extended attribute (read-only of a file is its mode instead).
constexpr DWORD kStoredBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The stored bits, or `fallback` when the entry has none.
DWORD StoredBits(const std::string& host, DWORD fallback) {
    // Four bytes, least significant first; a missing attribute, a failed read or a value of
    // another size gives `fallback`.
    unsigned char value[4];
    if (::getxattr(host.c_str(), kAttributeName, value, sizeof value) != sizeof value) return fallback;
    return (DWORD(value[0]) | DWORD(value[1]) << 8 | DWORD(value[2]) << 16 | DWORD(value[3]) << 24) & kStoredBits;
}

}  // namespace

DWORD ErrnoToWin(int err, const std::string& host) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        // For "/a/b/c": a missing "/a/b", or one that is no folder, gives ERROR_PATH_NOT_FOUND; an
        // empty `host` skips the check.
        if (!host.empty()) {
            struct stat st;
            std::string parent = HostParent(host);
            if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
        }
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBADF:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    // Every errno not listed above becomes ERROR_GEN_FAILURE.
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::string HostParent(const std::string& host) {
    // "x" gives "." and "/x" gives "/"; a trailing slash counts, so "/a/" gives "/a".
    size_t slash = host.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host.substr(0, slash);
}

DWORD HostAttributes(const std::string& host, DWORD* error) {
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) {
        if (error) *error = ErrnoToWin(errno, host);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (error) *error = ERROR_SUCCESS;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        // A link is a reparse point with no stored bits: a folder when stat through it finds one,
        // else archive, a dangling link included.
        bool dir = ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return FILE_ATTRIBUTE_REPARSE_POINT | (dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | StoredBits(host, 0);
    // The mode, not the stored bit, decides read-only: a 0444 file with no attribute gives ARCHIVE
    // | READONLY, and a writable file storing 0 gives FILE_ATTRIBUTE_NORMAL.
    DWORD bits = StoredBits(host, FILE_ATTRIBUTE_ARCHIVE) & ~FILE_ATTRIBUTE_READONLY;
    if (IsReadOnlyMode(st.st_mode)) bits |= FILE_ATTRIBUTE_READONLY;
    return bits ? bits : FILE_ATTRIBUTE_NORMAL;
}

DWORD SetHostAttributes(const std::string& host, DWORD attributes) {
    struct stat st;
    // stat follows links, so unlike HostAttributes this acts on a link's target.
    if (::stat(host.c_str(), &st) != 0) return ErrnoToWin(errno, host);
    DWORD bits = attributes & kStoredBits;
    bool dir = S_ISDIR(st.st_mode);
    if (!dir) {
        mode_t mode = st.st_mode & 07777;
        // Setting read-only clears every write bit (0644 to 0444); clearing it adds only owner
        // write (0444 to 0644), the bit IsReadOnlyMode tests.
        mode_t wanted = (bits & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
        if (wanted != mode && ::chmod(host.c_str(), wanted) != 0) return ErrnoToWin(errno, host);
        bits &= ~FILE_ATTRIBUTE_READONLY;
    }
    DWORD fallback = dir ? 0 : FILE_ATTRIBUTE_ARCHIVE;
    // The default (0 for a folder, ARCHIVE for a file) is kept as no attribute, which the fallback
    // of StoredBits turns back into it; ENODATA (nothing to remove) and ENOTSUP count as success,
    // so defaults can be set where extended attributes are unsupported.
    if (bits == fallback) {
        if (::removexattr(host.c_str(), kAttributeName) != 0 && errno != ENODATA && errno != ENOTSUP)
            return ErrnoToWin(errno, host);
        return ERROR_SUCCESS;
    }
    unsigned char value[4] = {BYTE(bits), BYTE(bits >> 8), BYTE(bits >> 16), BYTE(bits >> 24)};
    if (::setxattr(host.c_str(), kAttributeName, value, sizeof value, 0) != 0)
        return errno == ENOTSUP ? ERROR_NOT_SUPPORTED : ErrnoToWin(errno, host);
    return ERROR_SUCCESS;
}

DWORD StoredAttributes(int fd) {
    unsigned char value[4];
    if (::fgetxattr(fd, kAttributeName, value, sizeof value) != sizeof value) return 0;
    return (DWORD(value[0]) | DWORD(value[1]) << 8 | DWORD(value[2]) << 16 | DWORD(value[3]) << 24) & kStoredBits;
}

void CopyHostMetadata(int from, int to) {
    struct stat st;
    if (::fstat(from, &st) != 0) return;
    // fchown may clear set-user-ID and set-group-ID bits, so the mode is copied after it.
    if (::fchown(to, st.st_uid, st.st_gid) != 0) {
        // only a privileged process may give a file away; the caller then owns the copy
    }
    // Without the mode the stored attributes are not copied either, and a failed fsetxattr goes
    // unreported.
    if (::fchmod(to, st.st_mode & 07777) != 0) return;
    unsigned char value[4];
    if (::fgetxattr(from, kAttributeName, value, sizeof value) == sizeof value)
        ::fsetxattr(to, kAttributeName, value, sizeof value, 0);
}

FILETIME ToFileTime(const struct timespec& t) {
    constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601-01-01 to 1970-01-01
    // Shifted to the 1601 epoch, then counted in 100 ns ticks: t = {0, 0} gives
    // 116444736000000000.
    int64_t ticks = (int64_t(t.tv_sec) + kEpochDifference) * 10000000LL + t.tv_nsec / 100;
    // Times before 1601 clamp to zero rather than wrap when made unsigned.
    if (ticks < 0) ticks = 0;
    FILETIME ft;
    ft.dwLowDateTime = DWORD(uint64_t(ticks));
    ft.dwHighDateTime = DWORD(uint64_t(ticks) >> 32);
    return ft;
}

void HostTimes(const std::string& host, const struct stat& st, FILETIME* created, FILETIME* accessed,
               FILETIME* written) {
    if (created) {
        struct statx sx;
        // AT_SYMLINK_NOFOLLOW reads a link's own birth time; without a host path, or when stx_mask
        // lacks STATX_BTIME, the change time is reported as creation time.
        struct timespec birth = st.st_ctim;
        if (!host.empty() && ::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
            (sx.stx_mask & STATX_BTIME)) {
            birth.tv_sec = sx.stx_btime.tv_sec;
            birth.tv_nsec = sx.stx_btime.tv_nsec;
        }
        *created = ToFileTime(birth);
    }
    if (accessed) *accessed = ToFileTime(st.st_atim);
    if (written) *written = ToFileTime(st.st_mtim);
}

DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
    // "abc" with size 3 returns 4 and copies nothing; with size 4 it copies four characters and
    // returns 3. A null buffer also gets the needed size.
    if (buffer == nullptr || size <= text.size()) return DWORD(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return DWORD(text.size());
}

}  // namespace plat::files
