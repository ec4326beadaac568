// The language monitor's port record and its table: one record per port name, created by the
// first OpenPortEx of the name and kept (at a stable address) until Shutdown.
#pragma once

#include <windows.h>

#include "win/winsplp.h"

#include "status/langmonitor/LMDeviceID.h"

#include <atomic>
#include <string>

namespace QVLangMonitor {

// LMDebugFlags bits.
enum LMDebugFlag : DWORD {
    LMF_DISABLE_ALL = 0x1,
    LMF_DISABLE_SPOOLER_STATUS = 0x2,
    LMF_DISABLE_ASYNCUI_STATUS = 0x4,
    LMF_DISABLE_IDLE_WAIT = 0x8,
    LMF_SAVE_RAW_DATA = 0x10,
    LMF_LOG_DRIVER_START_TIME = 0x20,
};

// One port of the monitor. Thread-bound to the spooler's calls of the port (the spooler calls the
// entries of one port one at a time), except for the fields that the port's status thread writes
// while the spooler thread reads them: `bStatusValid`, `jobStatus`, `eDevPrinterState` and
// `nSpoolPrinterStatus` are atomics. Every job-status read uses a buffer of its own.
struct TPortEntry {
    TPortEntry();
    ~TPortEntry();
    TPortEntry(const TPortEntry&) = delete;
    TPortEntry& operator=(const TPortEntry&) = delete;

    BOOL bOpen = FALSE;
    BOOL bDriverTimeLogged = FALSE;
    std::atomic<BOOL> bStatusValid{FALSE};
    DWORD dwLMDebugFlags = 0;
    HANDLE hMonitorPort = nullptr;
    HANDLE hPort = nullptr;
    MONITOR2 PortMonitor{};
    std::u16string strPortName;
    std::u16string strPrinterName;
    DWORD dwJobId = 0;
    std::atomic<DWORD> jobStatus{0};
    HANDLE hStartDocContinueEvent = nullptr;
    HANDLE hEndDocContinueEvent = nullptr;
    HANDLE hEndDocEvent = nullptr;
    // The job's session mutex (printwatch holds it while its session runs), opened with the events
    // when printwatch made one; the continue waits end when it is acquired or abandoned.
    HANDLE hSessionMutex = nullptr;
    CLMDeviceID deviceID;
    HANDLE hStopEvent = nullptr;
    HANDLE hStatusThread = nullptr;
    DWORD dwStatusThreadId = 0;
    DWORD dwBytesSent = 0;
    std::atomic<DWORD> eDevPrinterState{0};
    std::atomic<DWORD> nSpoolPrinterStatus{0};
    BOOL bWritePortTimeoutAndDeleting = FALSE;
    BOOL bSecondarySent = FALSE;
    BOOL bTcpPort = TRUE;
    BOOL bWsdPort = TRUE;

    // The port status thread (StatusThread.cpp): started for a job, stopped at its end and when the
    // record goes.
    HRESULT StartStatusThread();
    void StopStatusThread();
    static DWORD StatusThread(LPVOID record);
};

// The table (thread-safe: the monitor lock guards searching, appending and emptying it).
// The 0-based index of the record whose port name equals the name exactly, or -1.
int FindPortEntry(const std::u16string& portName);
// Appends a new record for the port; its 0-based index.
int AppendPortEntry(const std::u16string& portName);
// The record of a port handle (its 1-based index), or null for a handle below 1 or above the
// number of records.
TPortEntry* PortFromHandle(HANDLE hPort);
TPortEntry* PortFromIndex(int index1);
int PortEntryCount();
// Destroys every record (stopping status threads and closing handles).
void DestroyPortEntries();

// The monitor lock: made by InitializePrintMonitor2, deleted by Shutdown.
void CreateMonitorLock();
void DeleteMonitorLock();

}  // namespace QVLangMonitor
