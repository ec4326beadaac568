// Host-side helpers of the file family: errno to Windows errors, attributes, times.
#pragma once

#include "win/fileapi.h"

#include <string>
#include <sys/stat.h>

namespace plat::files {

// The Windows error for a failed host call on `host` (ENOENT tells a missing file from a missing
// folder by looking at the parent).
DWORD ErrnoToWin(int err, const std::string& host = std::string());

// The folder part of a host path ("/a/b" -> "/a", "/a" -> "/").
std::string HostParent(const std::string& host);

// Windows attributes of a host entry (the entry itself for a symbolic link), or
// INVALID_FILE_ATTRIBUTES with the Windows error in *error.
DWORD HostAttributes(const std::string& host, DWORD* error = nullptr);
// Applies FILE_ATTRIBUTE_* bits to an existing host entry; ERROR_SUCCESS or the error.
DWORD SetHostAttributes(const std::string& host, DWORD attributes);
// The attribute bits stored for the entry open as `fd` (0 when it has none).
DWORD StoredAttributes(int fd);
// Gives the file open as `to` the permissions, owner (where the process may) and stored attributes
// of the file open as `from`; best effort.
void CopyHostMetadata(int from, int to);
// True when the host mode says read-only (a regular file without owner write permission).
inline bool IsReadOnlyMode(mode_t mode) { return S_ISREG(mode) && (mode & S_IWUSR) == 0; }

// Host time to FILETIME (100 ns units since 1601-01-01).
FILETIME ToFileTime(const struct timespec& t);
// Creation (birth, else change), access and write times of a host entry (lstat semantics).
void HostTimes(const std::string& host, const struct stat& st, FILETIME* created, FILETIME* accessed,
               FILETIME* written);

// Copies `text` with its terminator into a caller's buffer of `size` characters. Returns the length
// without the terminator when it fits, else the size needed with it (nothing copied).
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size);

}  // namespace plat::files
