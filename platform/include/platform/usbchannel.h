// The USB channel stand-in: a USB device interface path ("\\?\usb#...#{class}") opened with
// CreateFileW connects to an endpoint under the platform root that a test device serves (a local
// stream socket underneath). The host's handle is a stream handle (overlapped ReadFile/WriteFile,
// GetOverlappedResult, CancelIo) that behaves like the USB channel: it does not close between
// responses, and an overlapped read that finds nothing to read completes with zero bytes after a
// short while. One handle per path is open at a time, across processes (a second open:
// ERROR_SHARING_VIOLATION); a path that no device serves: ERROR_FILE_NOT_FOUND.
#pragma once

#include <windows.h>

#include <string_view>

namespace plat::usb {

// How long an overlapped read on the host's end waits for data before it completes empty.
constexpr DWORD kEmptyReadAfterMs = 50;

// True for a USB device interface path ("\\?\usb#", letter case ignored).
bool IsUsbInterfacePath(std::u16string_view path);
// CreateFileW's branch for such a path; the last error is set on failure.
HANDLE OpenUsbChannel(std::u16string_view path, DWORD access, DWORD disposition);

// The test device's side. Starts serving `interfacePath`: a handle (closed with CloseHandle, which
// removes the endpoint) for AcceptUsbChannel; INVALID_HANDLE_VALUE with the last error.
HANDLE CreateUsbEndpoint(LPCWSTR interfacePath);
// The device's end of the next channel the host opens, within `timeoutMs`: a stream handle
// (reads wait for data; zero bytes once the host closed its handle); INVALID_HANDLE_VALUE with
// ERROR_TIMEOUT when none came.
HANDLE AcceptUsbChannel(HANDLE endpoint, DWORD timeoutMs);

}  // namespace plat::usb
