// The usbscan device stand-in: a usbscan symbolic link ("\\.\usbscanN", letter case ignored)
// opened with CreateFileW reaches a device that a test serves in the same process. The host's
// handle answers DeviceIoControl:
//   - IOCTL_GET_PIPE_CONFIGURATION and IOCTL_GET_CHANNEL_ALIGN_RQST: at once, from the records the
//     device set (an output buffer smaller than the record: ERROR_INSUFFICIENT_BUFFER);
//   - IOCTL_WAIT_ON_DEVICE_EVENT: one interrupt packet a request. A packet the device injected
//     before is delivered at once; otherwise the request waits: on a handle opened with
//     FILE_FLAG_OVERLAPPED it fails with ERROR_IO_PENDING and completes later through its OVERLAPPED
//     record (Internal, InternalHigh, then the record's event: GetOverlappedResult), on another
//     handle the call blocks until the packet comes. A packet longer than the output buffer
//     delivers its first bytes. CancelIo ends the calling thread's pending requests on the handle
//     with ERROR_OPERATION_ABORTED before it returns; closing the handle ends all of its own.
//   - other codes: ERROR_INVALID_FUNCTION.
// An overlapped handle needs an OVERLAPPED record with an event (else ERROR_INVALID_PARAMETER).
// Sharing: a handle opened without FILE_SHARE_READ | FILE_SHARE_WRITE holds the device alone (a
// second open while it is open fails with ERROR_SHARING_VIOLATION, and so does an open not sharing
// while another is open). A path that no device serves: ERROR_FILE_NOT_FOUND. The device lives in
// this process only (no other process can open it). All functions are thread-safe.
#pragma once

#include <windows.h>

#include "win/usbscan.h"

#include <string_view>

namespace plat::usbscan {

// The packets a device keeps for requests to come; a further one pushes out the oldest.
constexpr DWORD kMaxQueuedPackets = 32;
// The longest interrupt packet a device injects.
constexpr DWORD kMaxPacketBytes = 4096;

// True for a usbscan symbolic link ("\\.\usbscan" followed by a name, letter case ignored).
bool IsUsbScanPath(std::u16string_view path);
// CreateFileW's branch for such a path; the last error is set on failure.
HANDLE OpenUsbScan(std::u16string_view path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags);

// ---- the test device's side ----

// Starts serving `path`: a handle (closed with CloseHandle, which unplugs the device: pending and
// later requests of host handles fail with ERROR_GEN_FAILURE, new opens with
// ERROR_FILE_NOT_FOUND). INVALID_HANDLE_VALUE with ERROR_INVALID_NAME for another path, or
// ERROR_ALREADY_EXISTS when the path is served already.
HANDLE CreateUsbScanDevice(LPCWSTR path);
// Sets what the two configuration codes answer (a new device reports no pipes and a zero channel).
BOOL SetUsbScanPipes(HANDLE device, const USBSCAN_PIPE_CONFIGURATION* pipes, const CHANNEL_INFO* channel);
// The device raises an interrupt: the packet (1 to kMaxPacketBytes bytes) completes the oldest
// pending wait request, or is kept for the next one.
BOOL InjectUsbScanInterrupt(HANDLE device, const void* packet, DWORD size);
// The next `count` wait requests fail at once with `error` (as a device that stalls its pipe).
BOOL FailUsbScanWaits(HANDLE device, DWORD count, DWORD error);

// What the device saw, for tests.
struct UsbScanState {
    DWORD opens = 0;          // successful opens so far
    DWORD openHandles = 0;    // host handles open now
    DWORD waitRequests = 0;   // IOCTL_WAIT_ON_DEVICE_EVENT requests so far
    DWORD pendingWaits = 0;   // wait requests pending now
    DWORD cancelledWaits = 0; // wait requests ended by CancelIo or a close
    DWORD queuedPackets = 0;  // packets kept for requests to come
};
BOOL GetUsbScanState(HANDLE device, UsbScanState* state);

}  // namespace plat::usbscan
