// The waits of the status session: handles waited on while the thread's messages are dispatched,
// and the spooler job's status.
#pragma once

#include <windows.h>

#include <string>

namespace QVStatusBL {

// Results of the session's waits.
constexpr HRESULT E_STATUS_JOB_GONE = static_cast<HRESULT>(0x83E8EFFAu);       // printed, blocked or vanished
constexpr HRESULT E_STATUS_WAIT_ABANDONED = static_cast<HRESULT>(0x83E8EFFCu);
constexpr HRESULT E_STATUS_WAIT_TIMEOUT = static_cast<HRESULT>(0x83E8EFFDu);
constexpr HRESULT E_STATUS_WAIT_OTHER = static_cast<HRESULT>(0x83E8EFFEu);
constexpr HRESULT E_STATUS_WM_QUIT = static_cast<HRESULT>(0x83E8EFFFu);

// The status a job has when it cannot be read.
constexpr DWORD kJobStatusUnavailable = 0x80000000u;

// Waits until one of the handles (1 or 2) is signalled or the limit (ms, INFINITE for none) has
// passed, dispatching the calling thread's messages meanwhile. S_OK for a signalled handle,
// E_STATUS_WAIT_ABANDONED, E_STATUS_WAIT_TIMEOUT, HRESULT_FROM_WIN32 of a failed wait,
// E_STATUS_WAIT_OTHER; a WM_QUIT ends the wait with E_STATUS_WM_QUIT and is posted again for the
// thread's outer message loop. Runs on the calling thread's queue: thread-bound.
HRESULT PumpWaitForObjects(DWORD count, const HANDLE* handles, DWORD limitMs);

// The JOB_INFO_1 status of the job: 0 when read; 1 when the printer opened but the job could not be
// read (status kJobStatusUnavailable); E_FAIL when the printer did not open (the same status). The
// whole record is read, however long its texts. Reentrant.
HRESULT GetSpoolerJobStatus(const std::u16string& printerName, DWORD jobId, DWORD& status);

}  // namespace QVStatusBL
