// Overlapped I/O: the completion of ReadFile/WriteFile started with an OVERLAPPED record,
// GetOverlappedResult and CancelIo.
//
// Handles made by plat::io::CreateStreamHandle (platform/iostream.h: a byte stream over a host
// descriptor such as a socket) complete a transfer at once when data or room is there and
// otherwise leave it pending (ReadFile/WriteFile fail with ERROR_IO_PENDING); a helper thread
// of the handle finishes it later: it fills the OVERLAPPED record (Internal, InternalHigh) and
// then sets its event. File handles complete every transfer at once.
//
// CancelIo cancels the calling thread's pending transfers on the handle; when it returns they
// have ended (as cancelled, or as completed when the data came first), so nothing is written into
// their buffers or records afterwards. Closing a stream handle cancels every pending transfer.
// All functions are thread-safe.
#pragma once

#include "win/types.h"

#ifndef STATUS_PENDING
#define STATUS_PENDING ((DWORD)0x00000103u)
#endif

#define HasOverlappedIoCompleted(lpOverlapped) \
    (__atomic_load_n(&(lpOverlapped)->Internal, __ATOMIC_ACQUIRE) != (ULONG_PTR)STATUS_PENDING)

// The count and result of an overlapped transfer. With bWait a pending transfer is waited for
// (on its event, or on the handle when the record has none); without it a pending transfer fails
// with ERROR_IO_INCOMPLETE. A cancelled transfer fails with ERROR_OPERATION_ABORTED.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Cancels the pending transfers the calling thread started on the handle.
BOOL CancelIo(HANDLE hFile);
