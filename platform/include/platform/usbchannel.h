// The USB channel stand-in: a USB device interface path ("\\?\usb#...#{class}") opened with
// CreateFileW connects to an endpoint under the platform root that a test device serves (a local
// stream socket underneath). The host's handle is a stream handle (overlapped ReadFile/WriteFile,
// GetOverlappedResult, CancelIo) that behaves like the USB channel: it does not close between
// responses, and an overlapped read that finds nothing to read completes with zero bytes after a
// short while. One handle per path is open at a time, across processes (a second open:
// ERROR_SHARING_VIOLATION); a path that no device serves: ERROR_FILE_NOT_FOUND.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>
#include <vector>

namespace plat::usb {

// How long an overlapped read on the host's end waits for data before it completes empty.
constexpr DWORD kEmptyReadAfterMs = 50;

// True for a USB device interface path ("\\?\usb#", letter case ignored).
bool IsUsbInterfacePath(std::u16string_view path);
// CreateFileW's branch for such a path; the last error is set on failure.
HANDLE OpenUsbChannel(std::u16string_view path, DWORD access, DWORD disposition);

// Device control on the host's handle (DeviceIoControl): each request goes to the device's control
// endpoint of the same path, which a device serves apart from the data (CreateUsbControlEndpoint),
// and its answer comes back within kControlAnswerMs (5 s): the answer's bytes, cut to the output
// buffer, or its error. A path without a control endpoint: ERROR_NOT_SUPPORTED; no answer in time:
// ERROR_SEM_TIMEOUT; an input above 64 KiB: ERROR_INVALID_PARAMETER. With an OVERLAPPED the
// request completes before the call returns (its event is set).

// The test device's side. Starts serving `interfacePath`: a handle (closed with CloseHandle, which
// removes the endpoint) for AcceptUsbChannel; INVALID_HANDLE_VALUE with the last error.
HANDLE CreateUsbEndpoint(LPCWSTR interfacePath);
// The device's end of the next channel the host opens, within `timeoutMs`: a stream handle
// (reads wait for data; zero bytes once the host closed its handle); INVALID_HANDLE_VALUE with
// ERROR_TIMEOUT when none came.
HANDLE AcceptUsbChannel(HANDLE endpoint, DWORD timeoutMs);

// Starts serving the control requests of `interfacePath`: a handle (closed with CloseHandle, which
// removes it) for ServeUsbControl; INVALID_HANDLE_VALUE with the last error.
HANDLE CreateUsbControlEndpoint(LPCWSTR interfacePath);
// The device's answer to one request: a Windows error (ERROR_SUCCESS with the output filled, at
// most `outputSize` bytes; more are cut).
using UsbControlAnswer =
    std::function<DWORD(DWORD code, const std::vector<BYTE>& input, DWORD outputSize, std::vector<BYTE>& output)>;
// Answers the next request that comes within `timeoutMs`: TRUE once answered; FALSE with
// ERROR_TIMEOUT when none came, or the error of a broken request.
BOOL ServeUsbControl(HANDLE controlEndpoint, DWORD timeoutMs, const UsbControlAnswer& answer);

}  // namespace plat::usb
