// CreateFileW and the handle-based file functions: reads, writes, positions, sizes, times.
#include "FileOpen.h"
#include "HostFiles.h"
#include "ShareModes.h"

#include "platform/iostream.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/usbchannel.h"
#include "platform/usbscan.h"
#include "win/synch.h"
#include "win/thread.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::files {
namespace {

// Attribute bits taken from the flags of a newly created file; the rest of the flag word is
// ignored here.
constexpr DWORD kCreateAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr ULONG_PTR kStatusSuccess = 0;
// NT status put into Internal when an overlapped read reaches end of file.
constexpr ULONG_PTR kStatusEndOfFile = 0xC0000011u;

bool WriteAccess(DWORD access) {
    return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

std::shared_ptr<FileObject> LookupFile(HANDLE handle) {
    auto file = LookupHandleAs<FileObject>(handle);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Joins the two 32-bit halves: OffsetHigh 1 and Offset 0x10 give 0x100000010.
uint64_t OverlappedOffset(const OVERLAPPED* ov) { return uint64_t(ov->u.s.OffsetHigh) << 32 | ov->u.s.Offset; }

// Reports a transfer through an OVERLAPPED record: status, count and its event.
void Complete(LPOVERLAPPED ov, ULONG_PTR status, size_t count) {
    // Internal and InternalHigh receive status and count before the event is signalled, so a
    // waiter woken by the event sees both.
    ov->Internal = status;
    ov->InternalHigh = count;
    if (ov->hEvent) SetEvent(ov->hEvent);
}

}  // namespace

DWORD OpenFile(std::u16string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
               std::shared_ptr<FileObject>& file, bool& existed) {
    existed = false;
    // Dispositions outside CREATE_NEW..TRUNCATE_EXISTING are refused, and truncation requires
    // write access.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
    bool write = WriteAccess(access);
    if (disposition == TRUNCATE_EXISTING && !write) return ERROR_INVALID_PARAMETER;
    std::string host;
    if (DWORD err = MapToHostPath(path, host); err != ERROR_SUCCESS) return err;

    ShareRequest request = ShareRequest::From(access, share);
    ShareGate gate;
    // An existing entry is opened first and looked at through its descriptor; only a missing one
    // is created (exclusively: one made meanwhile is opened instead, once).
    int oflags = O_CLOEXEC | (write ? O_RDWR : O_RDONLY);
    // Append-only access opens with O_APPEND so that every plain write lands at the end of the
    // file.
    if ((access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) oflags |= O_APPEND;
    bool exists = false;
    int fd = -1;
    // Attempt 0 opens the existing entry and, when it is missing and the disposition allows
    // creation, creates it exclusively; if that exclusive create meets EEXIST, attempt 1 opens the
    // new entry. A second EEXIST, or any EEXIST under CREATE_NEW, gives ERROR_FILE_EXISTS.
    for (int attempt = 0; fd < 0; ++attempt) {
        if (disposition != CREATE_NEW) {
            fd = ::open(host.c_str(), oflags, 0666);
            if (fd >= 0) {
                exists = true;
                break;
            }
            if (errno != ENOENT) return ErrnoToWin(errno, host);  // a folder opened to write: denied
            if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return ErrnoToWin(ENOENT, host);
        }
        fd = ::open(host.c_str(), oflags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && (errno != EEXIST || disposition == CREATE_NEW || attempt > 0))
            return errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoToWin(errno, host);
    }
    existed = exists;
    if (exists) {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const DWORD err = ErrnoToWin(errno, host);
            ::close(fd);
            return err;
        }
        const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        if (S_ISDIR(st.st_mode)) {
            // Only read, with backup semantics: a folder's handle, which takes no part in sharing.
            if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || write || truncates) {
                ::close(fd);
                return ERROR_ACCESS_DENIED;
            }
            file = std::make_shared<FileObject>(fd, host, access, flags, true);
            return ERROR_SUCCESS;
        }
        if (IsReadOnlyMode(st.st_mode) && (write || truncates)) {
            ::close(fd);
            return ERROR_ACCESS_DENIED;
        }
    }
    // The share check runs before any truncation, so an open refused by sharing leaves the file's
    // contents untouched.
    if (DWORD err = CheckAndRecordShare(fd, request, true); err != ERROR_SUCCESS) {
        ::close(fd);
        return err;
    }
    if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ::ftruncate(fd, 0) != 0) {
        DWORD err = ErrnoToWin(errno, host);
        ::close(fd);
        return err;
    }
    if (!exists) {
        // Newly created files always get the archive bit; host attributes are set only when more
        // was asked, e.g. FILE_ATTRIBUTE_HIDDEN gives hidden|archive.
        DWORD bits = (flags & kCreateAttributes) | FILE_ATTRIBUTE_ARCHIVE;
        if (bits != FILE_ATTRIBUTE_ARCHIVE) SetHostAttributes(host, bits);
    }
    file = std::make_shared<FileObject>(fd, host, access, flags, false);
    return ERROR_SUCCESS;
}

// Checks whether a delete would conflict with sharing on open handles; symlinks, non-regular
// entries and paths that cannot be examined or opened raise no conflict and give ERROR_SUCCESS.
DWORD CheckDeleteShare(const std::string& host) {
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_SUCCESS;
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return ERROR_SUCCESS;
    ShareRequest request = ShareRequest::From(DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    DWORD err = CheckAndRecordShare(fd, request, false);
    ::close(fd);
    return err;
}

}  // namespace plat::files

using namespace plat::files;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // USB interface and USB scan paths go to their own openers before any host file lookup.
    if (plat::usb::IsUsbInterfacePath(lpFileName))
        return plat::usb::OpenUsbChannel(lpFileName, dwDesiredAccess, dwCreationDisposition);
    if (plat::usbscan::IsUsbScanPath(lpFileName))
        return plat::usbscan::OpenUsbScan(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                          dwFlagsAndAttributes);
    std::shared_ptr<FileObject> file;
    bool existed = false;
    DWORD err = OpenFile(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes,
                         file, existed);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = plat::InsertHandle(std::move(file));
    // On success, ERROR_ALREADY_EXISTS is left in last error when OPEN_ALWAYS or CREATE_ALWAYS met
    // an existing file; otherwise last error is cleared.
    bool reportExisting = existed && (dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == CREATE_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The narrow name is read as code page 1252 and passed to CreateFileW.
    std::u16string wide = plat::Cp1252ToUtf16(lpFileName);
    return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    BOOL streamResult = FALSE;  // stream handles (sockets) have their own overlapped transfers
    // Stream handles are served by the io layer, which also supplies the result.
    if (plat::io::StreamReadFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped,
                                 streamResult))
        return streamResult;
    auto file = LookupFile(hFile);
    if (!file) return FALSE;
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    if (!lpNumberOfBytesRead && !lpOverlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (!lpBuffer && nNumberOfBytesToRead) return Fail(ERROR_NOACCESS);
    if (!file->CanRead()) return Fail(ERROR_ACCESS_DENIED);
    char* out = static_cast<char*>(lpBuffer);
    size_t done = 0;
    uint64_t offset = lpOverlapped ? OverlappedOffset(lpOverlapped) : 0;
    // Reads repeat until the request is filled or end of file, retrying EINTR; with an OVERLAPPED
    // record each read uses pread at the record's offset plus bytes done.
    while (done < nNumberOfBytesToRead) {
        ssize_t n = lpOverlapped ? ::pread(file->Fd(), out + done, nNumberOfBytesToRead - done, off_t(offset + done))
                                 : ::read(file->Fd(), out + done, nNumberOfBytesToRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(ErrnoToWin(errno));
        if (n == 0) break;
        done += size_t(n);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = DWORD(done);
    if (lpOverlapped) {
        // For a handle not opened overlapped, the file position is moved past the data read, as a
        // plain read would have done.
        if (!file->Overlapped()) ::lseek(file->Fd(), off_t(offset + done), SEEK_SET);
        // Only an overlapped request reports a zero-byte read as end of file; a plain read returns
        // TRUE with 0 bytes.
        if (done == 0 && nNumberOfBytesToRead > 0) {
            Complete(lpOverlapped, kStatusEndOfFile, 0);
            return Fail(ERROR_HANDLE_EOF);
        }
        Complete(lpOverlapped, kStatusSuccess, done);
    }
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    BOOL streamResult = FALSE;
    if (plat::io::StreamWriteFile(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped,
                                  streamResult))
        return streamResult;
    auto file = LookupFile(hFile);
    if (!file) return FALSE;
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    if (!lpNumberOfBytesWritten && !lpOverlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (!lpBuffer && nNumberOfBytesToWrite) return Fail(ERROR_NOACCESS);
    if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
    const char* in = static_cast<const char*>(lpBuffer);
    uint64_t offset = 0;
    bool positioned = lpOverlapped != nullptr;
    if (lpOverlapped) {
        offset = OverlappedOffset(lpOverlapped);
        // Both offset halves 0xFFFFFFFF make this value; the write then starts at the file's
        // current size, read with fstat.
        if (offset == UINT64_MAX) {  // Windows' "append at the end"
            struct stat st;
            if (::fstat(file->Fd(), &st) != 0) return Fail(ErrnoToWin(errno));
            offset = uint64_t(st.st_size);
        }
    }
    size_t done = 0;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = positioned ? ::pwrite(file->Fd(), in + done, nNumberOfBytesToWrite - done, off_t(offset + done))
                               : ::write(file->Fd(), in + done, nNumberOfBytesToWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A failed write still reports the bytes written before the error.
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = DWORD(done);
            return Fail(ErrnoToWin(errno));
        }
        done += size_t(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = DWORD(done);
    if (lpOverlapped) {
        // For a handle not opened overlapped, the file position is moved past the bytes written.
        if (!file->Overlapped()) ::lseek(file->Fd(), off_t(offset + done), SEEK_SET);
        Complete(lpOverlapped, kStatusSuccess, done);
    }
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
    auto file = LookupFile(hFile);
    if (!file) return FALSE;
    if (dwMoveMethod != FILE_BEGIN && dwMoveMethod != FILE_CURRENT && dwMoveMethod != FILE_END)
        return Fail(ERROR_INVALID_PARAMETER);
    // One move relative to the start, the position or the end (a position before the start is
    // refused as Windows refuses it; one past the largest offset too).
    const int64_t distance = liDistanceToMove.QuadPart;
    const int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    if (whence == SEEK_SET && distance < 0) return Fail(ERROR_NEGATIVE_SEEK);
    off_t target = ::lseek(file->Fd(), off_t(distance), whence);
    // lseek's EINVAL or EOVERFLOW becomes ERROR_NEGATIVE_SEEK.
    if (target < 0) return Fail(errno == EINVAL || errno == EOVERFLOW ? ERROR_NEGATIVE_SEEK : ErrnoToWin(errno));
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = target;
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    LARGE_INTEGER distance;
    // With a high word, the two halves form one signed 64-bit distance (high -1 and low -1 give
    // -1); without one, the LONG is sign-extended.
    distance.QuadPart = lpDistanceToMoveHigh
                            ? int64_t(uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32 | uint32_t(lDistanceToMove))
                            : int64_t(lDistanceToMove);
    LARGE_INTEGER position;
    if (!SetFilePointerEx(hFile, distance, &position, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh) {
        *lpDistanceToMoveHigh = position.u.HighPart;
    } else if (position.QuadPart > 0xFFFFFFFFLL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // A position whose low part equals INVALID_SET_FILE_POINTER clears last error so callers can
    // tell it apart from failure.
    if (position.u.LowPart == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
    return position.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto file = LookupFile(hFile);
    if (!file) return FALSE;
    if (!lpFileSize) return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (::fstat(file->Fd(), &st) != 0) return Fail(ErrnoToWin(errno));
    // Directory handles report a size of 0 whatever fstat says.
    lpFileSize->QuadPart = file->Directory() ? 0 : int64_t(st.st_size);
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    // A size of 0x100000005 returns 5, with 1 stored in the high word; a low part equal to
    // INVALID_FILE_SIZE clears last error, as in SetFilePointer.
    if (lpFileSizeHigh) *lpFileSizeHigh = DWORD(size.u.HighPart);
    if (size.u.LowPart == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
    return size.u.LowPart;
}

BOOL SetEndOfFile(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file) return FALSE;
    if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
    off_t position = ::lseek(file->Fd(), 0, SEEK_CUR);
    // The file is cut or extended to the current position, whichever it needs.
    if (position < 0 || ::ftruncate(file->Fd(), position) != 0) return Fail(ErrnoToWin(errno));
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file) return FALSE;
    if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
    if (::fsync(file->Fd()) != 0) return Fail(ErrnoToWin(errno));
    return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
    auto file = LookupFile(hFile);
    if (!file) return FALSE;
    struct stat st;
    if (::fstat(file->Fd(), &st) != 0) return Fail(ErrnoToWin(errno));
    HostTimes(file->HostPath(), st, lpCreationTime, lpLastAccessTime, lpLastWriteTime);
    return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
    // Every handle held as a FileObject reports FILE_TYPE_DISK, with last error cleared.
    if (!LookupFile(hFile)) return FILE_TYPE_UNKNOWN;
    SetLastError(ERROR_SUCCESS);
    return FILE_TYPE_DISK;
}
