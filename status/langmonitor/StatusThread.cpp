// The port status thread: every 1000 ms it reads the job's spooler status and the device's state
// and reflects the state into the printer's and the job's status; and the wait of EndDocPort while
// the device is still busy with the job.
#include "status/langmonitor/MonitorLog.h"
#include "status/langmonitor/PortEntry.h"
#include "status/langmonitor/SlmErrors.h"
#include "status/langmonitor/SpoolerStatus.h"

namespace QVLangMonitor {

namespace {

using QVLogging::CLogFunction;

// The pause between status passes, and also the pause of each turn of WaitOnDevPrinterState.
constexpr DWORD kPassMs = 1000;
constexpr DWORD kStopWaitMs = 3000;

}  // namespace

HRESULT TPortEntry::StartStatusThread() {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::TPortEntry::StartStatusThread",
                     __LINE__);
    // Any running thread is stopped first, so a record has at most one status thread and one stop
    // event.
    StopStatusThread();
    // The event is manual-reset and starts unsignaled; once set it stays set, so a pass that
    // checks it late still sees the stop.
    hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!hStopEvent) return log.m_hr = HRESULT_FROM_WIN32(GetLastError());
    DWORD id = 0;
    hStatusThread = CreateThread(nullptr, 0, &TPortEntry::StatusThread, this, 0, &id);
    if (!hStatusThread) {
        const DWORD error = GetLastError();
        // On failure the event is closed too, leaving the record as if no thread had started.
        CloseHandle(hStopEvent);
        hStopEvent = nullptr;
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"Unable to create StatusPollThread");
        return log.m_hr = HRESULT_FROM_WIN32(error);
    }
    dwStatusThreadId = id;
    return S_OK;
}

void TPortEntry::StopStatusThread() {
    // The thread checks the event only after a full pass, just before its 1000 ms sleep, so a stop
    // can take up to a sleep plus a pass.
    if (hStopEvent) SetEvent(hStopEvent);
    if (hStatusThread) {
        // The record must outlive its thread: past the 3000 ms it is given, the stop waits on for
        // it (a pass ends within its spooler and device calls).
        if (WaitForSingleObject(hStatusThread, kStopWaitMs) == WAIT_TIMEOUT) {
            WaitForSingleObject(hStatusThread, INFINITE);
        }
        CloseHandle(hStatusThread);
        hStatusThread = nullptr;
        dwStatusThreadId = 0;
    }
    if (hStopEvent) {
        CloseHandle(hStopEvent);
        hStopEvent = nullptr;
    }
}

DWORD TPortEntry::StatusThread(LPVOID parameter) {
    TPortEntry& record = *static_cast<TPortEntry*>(parameter);
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::TPortEntry::StatusThread",
                     __LINE__);
    // The thread starts from the record's values; forced makes the first pass log and set the
    // status even when nothing changed.
    DWORD lastSet = record.nSpoolPrinterStatus;
    DWORD lastSeen = record.eDevPrinterState;
    bool forced = true;
    HRESULT lastRead = 0;
    for (;;) {
        WithOpenPrinter(record, &GetSpoolerJobStatus, 0, log);
        // Network ports take the printer status from the spooler and set nothing; only other ports
        // read the device.
        if (record.bTcpPort || record.bWsdPort) {
            record.nSpoolPrinterStatus = GetPrinterStatus(record);
            record.bStatusValid = TRUE;
            const DWORD status = record.nSpoolPrinterStatus;
            log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"Network Device, Windows Port Monitor:");
            log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"nSpoolPrinterStatus: 0x%08X%s", status,
                    FormatPrinterStatus(status));
        } else {
            lastRead = record.deviceID.ReadDeviceID();
            if (FAILED(lastRead)) {
                log.Log(QVLogging::LOG_ERROR, __LINE__,
                        u"StatusThread: Failed to get DeviceID string - GetLastError () = %d",
                        static_cast<LONG>(GetLastError()));
                // Only this failure marks the status invalid and zero; any failure forces the next
                // good read to log and set again.
                if (lastRead == E_SLM_PM_GETPRINTERDATA) {
                    record.bStatusValid = FALSE;
                    record.nSpoolPrinterStatus = 0;
                }
                forced = true;
            } else {
                const bool wasInvalid = !record.bStatusValid;
                record.bStatusValid = TRUE;
                const DeviceStatus device = DecodeStatusField(record.deviceID.GetStatusField());
                record.eDevPrinterState = device.state;
                if (forced || device.state != lastSeen) {
                    log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"eDevPrinterState: 0x%04X%s, CoverOpen: %d",
                            device.state & 0xFFFF, FormatDeviceState(device.state), device.coverOpen ? 1 : 0);
                    lastSeen = device.state;
                }
                const DWORD status = MapDeviceState(device);
                record.nSpoolPrinterStatus = status;
                // The status is set only when it changed, after a failed read, after an invalid
                // status, or on the first pass; forced clears even when the set fails.
                if (forced || wasInvalid || status != lastSet) {
                    log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"nSpoolPrinterStatus: 0x%08X%s", status,
                            FormatPrinterStatus(status));
                    if (FAILED(WithOpenPrinter(record, &SetSpoolPrinterStatus, status, log))) {
                        log.Log(QVLogging::LOG_ERROR, __LINE__, u"SetSpoolPrinterStatus (%s) [FAILED]",
                                FormatPrinterStatus(status));
                    }
                    forced = false;
                    lastSet = status;
                }
            }
        }
        // A zero-timeout check: a set event or a failed wait ends the loop.
        const DWORD stop = WaitForSingleObject(record.hStopEvent, 0);
        if (stop == WAIT_OBJECT_0 || stop == WAIT_FAILED) break;
        Sleep(kPassMs);
    }
    // On leaving, the printer status is set to 0.
    if (FAILED(WithOpenPrinter(record, &SetSpoolPrinterStatus, 0, log))) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"SetSpoolPrinterStatus (setting to Idle) [FAILED]");
    }
    // The exit code is the last device read's HRESULT, which is 0 on network ports since they
    // never read.
    return static_cast<DWORD>(lastRead);
}

void WaitOnDevPrinterState(TPortEntry& record) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::WaitOnDevPrinterState", __LINE__);
    constexpr DWORD kJobEnded = JOB_STATUS_RESTART | JOB_STATUS_OFFLINE | JOB_STATUS_DELETED | JOB_STATUS_DELETING;
    for (;;) {
        DWORD exitCode = 0;
        // With no thread handle exitCode stays 0, which is not STILL_ACTIVE, so the wait ends at
        // once.
        if (record.hStatusThread) {
            // An exit code that cannot be read counts as exited.
            if (!GetExitCodeThread(record.hStatusThread, &exitCode)) exitCode = 0;
            // A device that cannot tell its state (a status field too short: state 255) would hold
            // the job until it is deleted: it ends the wait as pen calibration does.
            const DWORD state = record.eDevPrinterState;
            if (state == PS_PenCalibration || state == PS_Unknown) return;
            // The sleep happens only with a non-zero status; a zero status ends the wait below.
            if (record.nSpoolPrinterStatus != 0) Sleep(kPassMs);
        }
        const DWORD status = record.nSpoolPrinterStatus;
        // Example: a status of exactly PRINTER_STATUS_OFFLINE ends the wait, while offline
        // together with another bit keeps it going.
        if (exitCode != STILL_ACTIVE || !record.bStatusValid || status == 0 || status == PRINTER_STATUS_OFFLINE ||
            (record.jobStatus & kJobEnded)) {
            return;
        }
    }
}

}  // namespace QVLangMonitor
