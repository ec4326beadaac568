// The job path through the language monitor: StartDocPort, WritePort and EndDocPort around the port
// monitor's own calls, holding the job on printwatch's events.
#include "status/langmonitor/JobPath.h"

#include "status/StatusEvents.h"
#include "status/langmonitor/LangMonitor.h"
#include "status/langmonitor/MonitorLog.h"
#include "status/langmonitor/PortEntry.h"
#include "status/langmonitor/SlmErrors.h"
#include "status/langmonitor/SpoolerStatus.h"
#include "status/langmonitor/StatusStart.h"

#include "foundation/utils/PrintUtils.h"
#include "foundation/utils/TickCountHelper.h"

#include <algorithm>
#include <cstring>

namespace QVLangMonitor {

namespace {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;

// A WritePort call for a deleted or deleting job that has run longer than this since it was
// entered makes every later write of the job skip the port monitor.
constexpr DWORD kDeletingTimeoutMs = 45000;
// The longest EndDocPort waits for the device to leave the idle state.
constexpr DWORD kLeaveIdleMs = 10000;
// Either bit counts as the job being gone.
constexpr DWORD kJobGone = JOB_STATUS_DELETED | JOB_STATUS_DELETING;

// Records the code in the log and leaves ERROR_INVALID_PRINT_MONITOR as the last error for the
// spooler.
BOOL Refuse(CLogFunction& log, HRESULT hr) {
    log.m_hr = hr;
    SetLastError(ERROR_INVALID_PRINT_MONITOR);
    return FALSE;
}

// Nulls the field after closing, so a second call on the same field does nothing.
void CloseAndClear(HANDLE& handle) {
    if (handle) CloseHandle(handle);
    handle = nullptr;
}

// Reads the job's status into the record; logs it when read.
HRESULT ReadJobStatus(TPortEntry& record, CLogFunction& log) {
    // The job status is logged only when the read succeeded.
    HRESULT hr = WithOpenPrinter(record, &GetSpoolerJobStatus, 0, log);
    if (SUCCEEDED(hr)) {
        DWORD status = record.jobStatus;
        log.Log(LOG_INFO | 1, __LINE__, u"portEntry.jobStatus: 0x%08X%s", status, FormatJobStatus(status).c_str());
    }
    return hr;
}

// Looks for printwatch's events of the job (the continue event for up to 5000 ms, then the other
// two once) and its session mutex, and holds StartDocPort until printwatch lets the job go.
void HoldForStatusInterface(TPortEntry& record, CLogFunction& log) {
    using namespace QVStatusUtil;
    // The name combines the event kind, the printer and the job id, so each job on each printer
    // has its own events.
    const std::u16string name = BuildStatusEventName(kStartDocContinueEvent, record.strPrinterName, record.dwJobId);
    log.Log(LOG_INFO | 1, __LINE__, u"WaitOnGlobalEventCreation <%s>", name.c_str());
    QVUtils::CTickCountHelper deadline(kEventSearchMs);
    DWORD error = 0;
    HANDLE start = nullptr;
    // Stops on an opened event, on an error other than not-found, or once 5000 ms have passed; at
    // 15 ms per step, that is about 333 attempts.
    for (;;) {
        start = OpenStatusEvent(name, error);
        if (start || (error != 0 && error != ERROR_FILE_NOT_FOUND)) break;
        if (deadline.IsExpired()) {
            error = WAIT_TIMEOUT;
            break;
        }
        Sleep(kEventSearchStepMs);
    }
    record.hStartDocContinueEvent = start;
    // Each event is opened only if the one before it was, and each attempt overwrites error.
    if (start)
        record.hEndDocContinueEvent = OpenStatusEvent(
            BuildStatusEventName(kEndDocContinueEvent, record.strPrinterName, record.dwJobId), error);
    if (record.hEndDocContinueEvent)
        record.hEndDocEvent =
            OpenStatusEvent(BuildStatusEventName(kEndDocEvent, record.strPrinterName, record.dwJobId), error);
    // Without all three events there is no wait; the handles already opened stay in the record for
    // InternalEndDocPort to close.
    if (!record.hStartDocContinueEvent || !record.hEndDocContinueEvent || !record.hEndDocEvent) return;
    DWORD ignored = 0;
    // A failed open leaves a null mutex, and WaitForContinue then waits on the event alone.
    record.hSessionMutex =
        OpenStatusSessionMutex(BuildStatusSessionName(record.strPrinterName, record.dwJobId), ignored);
    log.Log(LOG_INFO | 1, __LINE__, u"WaitForSingleObject (hStartDocContinueEvent)");
    WaitForContinue(record.hStartDocContinueEvent, record.hSessionMutex);
    log.Log(LOG_INFO | 1, __LINE__, u"hStartDocContinueEvent Signaled");
    // A job marked deleting while it was held makes StartDocPort take its premature-exit path
    // without calling the port monitor.
    if (SUCCEEDED(ReadJobStatus(record, log)) && (record.jobStatus & JOB_STATUS_DELETING))
        SetLastError(ERROR_CANCELLED);
}

}  // namespace

void WaitForContinue(HANDLE continueEvent, HANDLE sessionMutex) {
    if (!sessionMutex) {
        WaitForSingleObject(continueEvent, INFINITE);
        return;
    }
    HANDLE both[2] = {continueEvent, sessionMutex};
    // The wait returns on index 0 (the event) without touching the mutex. Index 1, acquired or
    // abandoned, gives this thread ownership, which is released again.
    DWORD result = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1 || result == WAIT_ABANDONED_0 + 1) ReleaseMutex(sessionMutex);
}

bool ScanPjlComment(const BYTE* data, DWORD length, std::string& text) {
    static const char kHead[] = "@PJL COMMENT=";
    // 13, the length of the header without the terminating NUL.
    const DWORD head = sizeof kHead - 1;
    if (!data || length < head || std::memcmp(data, kHead, head) != 0) return false;
    // With exactly 13 bytes, i starts past the end: the function returns true with nothing
    // appended. For @PJL COMMENT="Time: 12", the appended text is Time: 12.
    DWORD i = head + 1;  // the opening quote
    while (i < length && data[i] != '"' && data[i] != '\n') text += static_cast<char>(data[i++]);
    return true;
}

BOOL ZQStartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::ZQStartDocPort", __LINE__);
    log.Log(LOG_INFO | 1, __LINE__, u"***** PrinterName: <%s>, JobID: %d", pPrinterName ? pPrinterName : u"",
            JobId);
    TPortEntry* record = PortFromHandle(hPort);
    if (!record) return Refuse(log, E_SLM_INVALID_PORT);
    if (!record->PortMonitor.pfnStartDocPort) return Refuse(log, E_SLM_PM_STARTDOCPORT_NULL);
    if (!pPrinterName || !pPrinterName[0]) {
        log.Log(LOG_ERROR, __LINE__, u"ERROR_INVALID_PRINT_MONITOR (NULL pwcPrinterName)");
        return Refuse(log, E_SLM_MISSING_PRINTERNAME);
    }
    if (!pDocInfo) {
        log.Log(LOG_ERROR, __LINE__, u"ERROR_INVALID_PRINT_MONITOR (NULL pDocInfo)");
        return Refuse(log, E_SLM_MISSING_DOCINFO);
    }
    // bSecondarySent is reset only when the job id changes, so a repeated StartDocPort for the
    // same job keeps it.
    if (JobId != record->dwJobId) record->bSecondarySent = FALSE;
    record->strPrinterName = pPrinterName;
    record->dwJobId = JobId;
    record->dwBytesSent = 0;
    record->bWritePortTimeoutAndDeleting = FALSE;
    // The job's status starts clear: the last job's "deleting" must not end this one.
    record->jobStatus = 0;
    record->bTcpPort = IsTcpPortMonitor(record->strPortName);
    record->bWsdPort = IsWsdPortMonitor(record->strPortName);
    // The flags are read again for each job, so a changed setting takes effect at the next
    // StartDocPort.
    ReadLMDebugFlags(*record);
    const DWORD flags = record->dwLMDebugFlags;
    log.Log(LOG_INFO | 1, __LINE__, u"Registry Flags: 0x%08X%s", flags, FormatLMFlags(flags).c_str());

    if (!(flags & LMF_DISABLE_ALL)) {
        // A status thread that fails to start is only logged; the job goes on.
        if (!(flags & LMF_DISABLE_SPOOLER_STATUS) && FAILED(record->StartStatusThread()))
            log.Log(LOG_ERROR, __LINE__, u"portEntry.StartStatusThread () [FAILED]");
        if (!(flags & LMF_DISABLE_ASYNCUI_STATUS)) {
            std::u16string monitor;
            QVUtils::CPrintUtils::GetMonitorNameFromPortName(record->strPortName, monitor);
            // The document information is read as DOC_INFO_1W, whatever Level says.
            const WCHAR* document = reinterpret_cast<DOC_INFO_1W*>(pDocInfo)->pDocName;
            std::u16string payload =
                BuildStartDocData(JobId, record->deviceID, document, monitor.c_str(), u"PRIMARY");
            log.Log(LOG_INFO | 1, __LINE__, u"StartDocData: <%s>", payload.c_str());
            // Only S_OK holds the job for printwatch; any other result goes straight on to the
            // port monitor.
            if (SendAsyncNotification(record->strPrinterName, payload) == S_OK) HoldForStatusInterface(*record, log);
        }
    }

    HRESULT hr = S_OK;
    // A job that became deleting while it was held never reaches the port monitor.
    if (record->jobStatus & JOB_STATUS_DELETING) {
        hr = E_SLM_PREMATUREEXIT;
    } else if (!record->PortMonitor.pfnStartDocPort(record->hPort, pPrinterName, JobId, Level, pDocInfo)) {
        hr = E_SLM_PM_STARTDOCPORT;
        log.Log(LOG_ERROR, __LINE__, u"pfnStartDocPort = %d", GetLastError());
    }
    if (hr == S_OK) return TRUE;
    // The error is captured before StartSecondaryStatus and InternalEndDocPort, which may change
    // it, and it is restored at the end.
    const DWORD error = GetLastError();
    // "STARTFAIL" is sent only when the port monitor refused the job, not on a premature exit.
    if (hr == E_SLM_PM_STARTDOCPORT) StartSecondaryStatus(*record, u"STARTFAIL");
    log.Log(LOG_ERROR, __LINE__, u"Failure or Cancel in Start Doc, calling InternalEndDocPort ()");
    // With false: no device waits, no flush and no pfnEndDocPort; events are still handed back and
    // closed, and the status thread is stopped.
    InternalEndDocPort(hPort, false);
    log.m_hr = hr;
    SetLastError(error);
    return FALSE;
}

BOOL ZQWritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
    // Taken before anything else, so the 45 s limit counts the whole call, including the port
    // monitor's write.
    const DWORD entry = GetTickCount();
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::ZQWritePort", __LINE__);
    log.Log(LOG_INFO | 1, __LINE__, u"pBuffer: 0x%p, cbBuf: %d", static_cast<const void*>(pBuffer), cbBuf);
    TPortEntry* record = PortFromHandle(hPort);
    if (!record) return Refuse(log, E_SLM_INVALID_PORT);
    if (!record->PortMonitor.pfnWritePort) return Refuse(log, E_SLM_PM_WRITEPORT_NULL);
    // The status is refreshed on every write, and a failed read is ignored here.
    ReadJobStatus(*record, log);
    BOOL ok = TRUE;
    DWORD written = 0;
    // Once the timeout is flagged, the port monitor is skipped for the rest of the job; ok stays
    // TRUE and written starts at 0.
    if (!record->bWritePortTimeoutAndDeleting) {
        ok = record->PortMonitor.pfnWritePort(record->hPort, pBuffer, cbBuf, &written);
        if (!ok) log.m_hr = E_SLM_PM_WRITEPORT;
    }
    const DWORD error = GetLastError();
    // A gone job reports the whole buffer as written ("eaten"), whatever the port monitor took.
    if (record->jobStatus & kJobGone) {
        log.Log(LOG_INFO | 1, __LINE__, u"Job DELETING, eat %d data bytes", cbBuf);
        written = cbBuf;
        // Unsigned subtraction survives the tick counter wrapping: entry 0xFFFFFF00 and a current
        // value of 0x100 give 0x200.
        if (GetTickCount() - entry > kDeletingTimeoutMs) record->bWritePortTimeoutAndDeleting = TRUE;
    } else if ((record->dwLMDebugFlags & LMF_LOG_DRIVER_START_TIME) && !record->bDriverTimeLogged && pBuffer) {
        // Only the bytes the port monitor actually took are scanned.
        const DWORD scanned = std::min(written, cbBuf);
        for (DWORD at = 0; at < scanned && !record->bDriverTimeLogged; ++at) {
            std::string comment;
            // The '@' test avoids calling the scanner at every byte; comment starts empty at each
            // position.
            if (pBuffer[at] != '@' || !ScanPjlComment(pBuffer + at, scanned - at, comment)) continue;
            // Only the first PJL comment containing "Time: " is logged; bDriverTimeLogged then
            // ends the scan.
            if (comment.find("Time: ") == std::string::npos) continue;
            log.Log(LOG_INFO | 1, __LINE__, u"DriverTime: %S", comment.c_str());
            record->bDriverTimeLogged = TRUE;
        }
    }
    // The count includes eaten bytes, and it grows only when the call counts as successful.
    if (ok) record->dwBytesSent += written;
    if (pcbWritten) *pcbWritten = written;
    log.Log(LOG_INFO | 1, __LINE__, u"portEntry.dwBytesSent: %d", record->dwBytesSent);
    if (!ok) {
        StartSecondaryStatus(*record, u"SECONDARY");
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Any success code from InternalEndDocPort, not only S_OK, becomes TRUE.
BOOL ZQEndDocPort(HANDLE hPort) { return SUCCEEDED(InternalEndDocPort(hPort, true)) ? TRUE : FALSE; }

HRESULT InternalEndDocPort(HANDLE hPort, bool bNormal) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::InternalEndDocPort", __LINE__);
    log.Log(LOG_INFO | 1, __LINE__, u"**** bNormal: %d", bNormal ? 1 : 0);
    TPortEntry* record = PortFromHandle(hPort);
    if (!record) {
        Refuse(log, E_SLM_INVALID_PORT);
        return E_SLM_INVALID_PORT;
    }
    if (!record->PortMonitor.pfnEndDocPort) {
        Refuse(log, E_SLM_PM_ENDDOCPORT_NULL);
        return E_SLM_PM_ENDDOCPORT_NULL;
    }
    const DWORD flags = record->dwLMDebugFlags;
    if (!(flags & LMF_DISABLE_ALL)) {
        QVUtils::CTickCountHelper deadline(kLeaveIdleMs);
        if (bNormal) {
            log.Log(LOG_INFO | 1, __LINE__, u"EndDoc (): Waiting for the printer to become not IDLE");
            // Polls once a second while the device state reads idle, so at most about 10 polls
            // before the deadline.
            while (!deadline.IsExpired() && record->eDevPrinterState == PS_Idle) {
                log.Log(LOG_INFO | 1, __LINE__, u"EndDoc (): Waiting for Device to become not IDLE, %ld msec remain",
                        deadline.GetRemaining());
                Sleep(1000);
            }
            log.Log(LOG_INFO | 1, __LINE__, u"Waiting for the printer to become IDLE, device state: %s",
                    FormatDeviceState(record->eDevPrinterState).c_str());
            // The wait for the device to return to idle is skipped for TCP and WSD ports, and when
            // its flag is set.
            if (!(flags & LMF_DISABLE_IDLE_WAIT) && !record->bTcpPort && !record->bWsdPort)
                WaitOnDevPrinterState(*record);
            log.Log(LOG_INFO | 1, __LINE__, u"WaitOnDevPrinterState exit, bytes sent: %ld", record->dwBytesSent);
        } else {
            log.Log(LOG_INFO | 1, __LINE__, u"EndDoc, premature exit, no printer state waits done");
        }
        // The job is handed back: _EndDoc is set, and only if that succeeds does the monitor wait
        // for _EndDocContinue or for the session to go.
        if (!(flags & LMF_DISABLE_ASYNCUI_STATUS) && record->hEndDocEvent) {
            log.Log(LOG_INFO | 1, __LINE__, u"SetEvent (hEndDocEvent)");
            if (!SetEvent(record->hEndDocEvent)) {
                log.Log(LOG_ERROR, __LINE__, u"Unable to set the EndDoc event from the language monitor");
            } else if (record->hEndDocContinueEvent) {
                log.Log(LOG_INFO | 1, __LINE__, u"WaitForSingleObject (hEndDocContinueEvent)");
                WaitForContinue(record->hEndDocContinueEvent, record->hSessionMutex);
                log.Log(LOG_INFO | 1, __LINE__, u"hEndDocContinueEvent signaled");
            }
        }
        // The handles are closed after the handback, so the next job opens its own; with
        // LMF_DISABLE_ALL none were opened.
        CloseAndClear(record->hStartDocContinueEvent);
        CloseAndClear(record->hEndDocContinueEvent);
        CloseAndClear(record->hEndDocEvent);
        CloseAndClear(record->hSessionMutex);
    }
    // The status is read after the handback, so a cancellation during EndDoc still leads to the
    // flush.
    ReadJobStatus(*record, log);
    HRESULT hr = S_OK;
    if (bNormal) {
        if (record->jobStatus & kJobGone) {
            // Once writes have timed out on a deleting job, the port is not written to again.
            if (record->bWritePortTimeoutAndDeleting)
                log.Log(LOG_INFO | 1, __LINE__,
                        u"bWritePortTimeoutAndDeleting is true, not calling FlushDataAndSendUniversalExitPrint");
            else
                FlushDataAndSendUniversalExitPrint(*record);
        }
        log.Log(LOG_INFO | 1, __LINE__, u"Passing call down to Port Monitor");
        if (!record->PortMonitor.pfnEndDocPort(record->hPort)) {
            hr = E_SLM_PM_ENDDOCPORT;
            log.Log(LOG_ERROR, __LINE__, u"pfnEndDocPort = %d", GetLastError());
        }
        // Sent even when pfnEndDocPort failed.
        StartSecondaryStatus(*record, u"SECONDARY");
    }
    // The status thread is stopped on both paths, after the call has been passed down.
    record->StopStatusThread();
    if (bNormal) {
        HRESULT ejected = WithOpenPrinter(*record, &SetSpoolerJobControl, JOB_CONTROL_LAST_PAGE_EJECTED, log);
        log.Log(SUCCEEDED(ejected) ? (LOG_INFO | 1) : LOG_ERROR, __LINE__, u"SetSpoolerJobControl (JOB_CONTROL_LAST_PAGE_EJECTED)%s",
                SUCCEEDED(ejected) ? u"" : u" [FAILED]");
    }
    // Only a pfnEndDocPort failure makes the result a failure; a failed page-ejected mark is only
    // logged.
    return log.m_hr = hr;
}

void FlushDataAndSendUniversalExitPrint(TPortEntry& record) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(),
                     u"QVLangMonitor::FlushDataAndSendUniversalExitPrint", __LINE__);
    if (!record.PortMonitor.pfnWritePort) return;
    // 4106 zeroed bytes: 4096 zeros, then the 9-byte command at offsets 4096 to 4104, which makes
    // the 4105 bytes sent; the last byte is never written.
    BYTE buffer[kUniversalExitFlushBytes + 1] = {};
    std::memcpy(buffer + 4096, "\x1B%-12345X", 9);
    DWORD sent = 0;
    while (sent < kUniversalExitFlushBytes) {
        DWORD written = 0;
        if (!record.PortMonitor.pfnWritePort(record.hPort, buffer + sent, kUniversalExitFlushBytes - sent, &written))
            break;
        // A port monitor that takes nothing while reporting success would keep this loop for ever.
        if (written == 0) break;
        // The min keeps sent from passing 4105 when a port monitor reports more bytes than it was
        // given.
        sent += std::min(written, kUniversalExitFlushBytes - sent);
    }
}

}  // namespace QVLangMonitor
