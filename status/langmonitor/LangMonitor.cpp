// The language monitor's entry, its port table entries (OpenPortEx, ReadPort, ClosePort,
// Shutdown) and the LMDebugFlags.
#include "status/langmonitor/LangMonitor.h"

#include "status/langmonitor/MonitorLog.h"
#include "status/langmonitor/PortEntry.h"
#include "status/langmonitor/SlmErrors.h"
#include "status/langmonitor/SpoolerStatus.h"

#include "foundation/utils/PrintUtils.h"

#include <cstring>

namespace QVLangMonitor {

namespace {

using QVLogging::CLogFunction;

// The monitor handle handed to the spooler: the address of this object.
struct MonitorIdentity {
    // The one member only gives the object a size; what counts is its address, which MonitorHandle
    // returns and which ZQOpenPortEx and ZQShutdown compare with the handle the spooler passes
    // back.
    char tag = 'M';
};
MonitorIdentity g_identity;
// Zero until ZQInitializePrintMonitor2 copies the spooler's MONITORINIT into it; after that
// MonitorInit and ReadLMDebugFlags read its registry callbacks, root key and spooler handle from
// here.
MONITORINIT g_init{};

HANDLE MonitorHandle() { return reinterpret_cast<HANDLE>(&g_identity); }

// The table handed to the spooler: its size first, then the entry slots in MONITOR2's order. Only
// OpenPortEx, StartDocPort, WritePort, ReadPort, EndDocPort, ClosePort and Shutdown are set; every
// other slot is null.
MONITOR2 g_table = {
    sizeof(MONITOR2), nullptr, nullptr, &ZQOpenPortEx, &ZQStartDocPort, &ZQWritePort, &ZQReadPort, &ZQEndDocPort,
    &ZQClosePort, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ZQShutdown,
    nullptr};

// Shared refusal of ZQReadPort and ZQClosePort: stores the monitor's result code in the call's log
// object and leaves ERROR_INVALID_PRINT_MONITOR as the last error for the spooler.
BOOL Refuse(CLogFunction& log, HRESULT hr) {
    log.m_hr = hr;
    SetLastError(ERROR_INVALID_PRINT_MONITOR);
    return FALSE;
}

// The name of the monitor that owns the port, looked up through the print utilities on each call;
// an empty name contains none of the tested substrings, so GetPortMonitorKind gives None for it.
std::u16string MonitorNameOf(const std::u16string& portName) {
    std::u16string monitor;
    QVUtils::CPrintUtils::GetMonitorNameFromPortName(portName, monitor);
    return monitor;
}

}  // namespace

const MONITORINIT& MonitorInit() { return g_init; }

// The tests run USB, maker, TCP, WSD, so a name holding two of them takes the first: "USB over TCP
// Monitor" is Usb. Only all-lowercase or all-uppercase spellings match, so "Standard Tcp Monitor"
// gives None.
PortMonitorKind GetPortMonitorKind(const std::u16string& name) {
    auto has = [&](const char16_t* a, const char16_t* b) {
        return name.find(a) != std::u16string::npos || name.find(b) != std::u16string::npos;
    };
    if (has(u"usb", u"USB")) return Usb;
    if (has(u"zq", u"ZQ")) return Maker;
    if (has(u"tcp", u"TCP")) return Tcp;
    if (has(u"wsd", u"WSD")) return Wsd;
    return None;
}

bool IsTcpPortMonitor(const std::u16string& portName) { return GetPortMonitorKind(MonitorNameOf(portName)) == Tcp; }
bool IsWsdPortMonitor(const std::u16string& portName) { return GetPortMonitorKind(MonitorNameOf(portName)) == Wsd; }

// Does nothing unless both registry callbacks exist. When the value cannot be read, the record's
// current flags are written as a new REG_DWORD (ZQOpenPortEx resets them to 0). A value of any
// other type leaves the record unchanged.
void ReadLMDebugFlags(TPortEntry& record) {
    const MONITORREG* reg = g_init.pMonitorReg;
    if (!reg || !reg->fpQueryValue || !reg->fpSetValue) return;
    DWORD type = 0, value = 0, size = sizeof(value);
    if (reg->fpQueryValue(g_init.hckRegistryRoot, u"LMDebugFlags", &type, reinterpret_cast<PBYTE>(&value), &size,
                          g_init.hSpooler) != ERROR_SUCCESS) {
        reg->fpSetValue(g_init.hckRegistryRoot, u"LMDebugFlags", REG_DWORD,
                        reinterpret_cast<const BYTE*>(&record.dwLMDebugFlags), sizeof(DWORD), g_init.hSpooler);
    } else if (type == REG_DWORD) {
        record.dwLMDebugFlags = value;
    }
}

// Null arguments are refused with ERROR_INVALID_PARAMETER and no table. Otherwise the spooler's
// MONITORINIT is copied, the monitor lock that every table look needs is made, and the identity
// handle that the other entries check is handed out.
LPMONITOR2 ZQInitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::ZQInitializePrintMonitor2",
                     __LINE__);
    if (!pMonitorInit || !phMonitor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::memset(&g_init, 0, sizeof(g_init));
    std::memcpy(&g_init, pMonitorInit, sizeof(g_init));
    // CreateMonitorLock returns at once when the lock already exists, so a second initialization
    // keeps the first lock.
    CreateMonitorLock();
    *phMonitor = MonitorHandle();
    return &g_table;
}

// Every check below sets ERROR_INVALID_PRINT_MONITOR and returns FALSE before any record is
// touched, in this order: monitor handle, the port monitor's entries, both names, the port handle,
// the out-pointer.
BOOL ZQOpenPortEx(HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
                  LPMONITOR2 pMonitor2) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::ZQOpenPortEx", __LINE__);
    const auto refuse = [&](const WCHAR* text) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, text);
        SetLastError(ERROR_INVALID_PRINT_MONITOR);
        return FALSE;
    };
    if (hMonitor != MonitorHandle()) return refuse(u"ERROR_INVALID_PRINT_MONITOR");
    // Only these six entries of the port monitor below are required. Optional ones, such as its
    // get-printer-data-from-port entry, are accepted when null and checked where they are used, as
    // Attach does.
    if (!pMonitor2 || !pMonitor2->pfnOpenPort || !pMonitor2->pfnStartDocPort || !pMonitor2->pfnReadPort ||
        !pMonitor2->pfnWritePort || !pMonitor2->pfnEndDocPort || !pMonitor2->pfnClosePort) {
        return refuse(u"ERROR_INVALID_PRINT_MONITOR (NULL function ptr)");
    }
    if (!pPortName || !pPortName[0] || !pPrinterName || !pPrinterName[0]) {
        return refuse(u"ERROR_INVALID_PRINT_MONITOR (Port and/or printer name NULL or empty)");
    }
    if (!hMonitorPort) return refuse(u"ERROR_INVALID_PRINT_MONITOR (NULL hMonitorPort)");
    if (!pHandle) return refuse(u"ERROR_INVALID_PRINT_MONITOR (NULL pHandle)");

    // The port name is the key: the first open of a name appends a record and later opens reuse
    // it, so the name keeps the same index, and so the same handle, across opens.
    const std::u16string portName(pPortName);
    int index = FindPortEntry(portName);
    if (index < 0) {
        index = AppendPortEntry(portName);
        log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"Created new PortEntry record");
    } else {
        log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"Using existing PortEntry record");
    }
    // FindPortEntry and AppendPortEntry give 0-based indices, while handles and PortFromIndex are
    // 1-based: record 0 is handle 1, so no port gets handle 0.
    TPortEntry& record = *PortFromIndex(index + 1);
    // A record still marked open refuses a second open of its name with ERROR_BUSY and keeps all
    // its fields.
    if (record.bOpen) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"Port is currently in use, returning ERROR_BUSY");
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    // The per-open fields are reset, and the port monitor's MONITOR2 is copied into the record;
    // every later entry of this port calls the port monitor through that copy.
    record.dwLMDebugFlags = 0;
    record.hMonitorPort = hMonitorPort;
    record.strPortName = portName;
    record.strPrinterName = pPrinterName;
    record.dwJobId = 0;
    std::memcpy(&record.PortMonitor, pMonitor2, sizeof(MONITOR2));
    *pHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(index + 1));
    // bOpen is the port monitor's own result; only a true result makes a later open of the same
    // name busy.
    record.bOpen = record.PortMonitor.pfnOpenPort(hMonitorPort, pPortName, &record.hPort);
    if (!record.bOpen) {
        // The port monitor's last error is saved and set again after the log object's result is
        // stored, so that the spooler sees the port monitor's error.
        const DWORD error = GetLastError();
        log.m_hr = E_SLM_PM_OPEN_PORT;
        SetLastError(error);
    }
    // Attach runs even when the open failed; its failure is only logged and does not change the
    // entry's result.
    if (!record.deviceID.Attach(index + 1)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"gvecPortList [%d].deviceID.Attach [FAILED]", index);
    }
    log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"gvecPortList [%d].bOpen = %d", index, record.bOpen);
    return record.bOpen;
}

// Passes the read to the port monitor with the record's port handle. A handle of no record, or a
// record without a ReadPort entry, is refused; a failed read keeps the port monitor's last error.
BOOL ZQReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::ZQReadPort", __LINE__);
    TPortEntry* record = PortFromHandle(hPort);
    if (!record) return Refuse(log, E_SLM_INVALID_PORT);
    if (!record->PortMonitor.pfnReadPort) return Refuse(log, E_SLM_PM_READPORT_NULL);
    const BOOL ok = record->PortMonitor.pfnReadPort(record->hPort, pBuffer, cbBuffer, pcbRead);
    if (!ok) {
        const DWORD error = GetLastError();
        log.m_hr = E_SLM_PM_READPORT;
        SetLastError(error);
    }
    return ok;
}

BOOL ZQClosePort(HANDLE hPort) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::ZQClosePort", __LINE__);
    TPortEntry* record = PortFromHandle(hPort);
    if (!record) return Refuse(log, E_SLM_INVALID_PORT);
    if (!record->PortMonitor.pfnClosePort) return Refuse(log, E_SLM_PM_CLOSEPORT_NULL);
    // Only a successful close clears bOpen; after a failed close the name stays busy and the entry
    // returns FALSE.
    if (record->PortMonitor.pfnClosePort(record->hPort)) {
        record->bOpen = FALSE;
    } else {
        const DWORD error = GetLastError();
        log.m_hr = E_SLM_PM_CLOSEPORT;
        SetLastError(error);
    }
    return !record->bOpen;
}

// A handle other than the identity is refused without touching anything. The records are destroyed
// before the lock is deleted, because DestroyPortEntries takes the lock, and the records'
// destructors stop status threads and close handles.
VOID ZQShutdown(HANDLE hMonitor) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::ZQShutdown", __LINE__);
    if (hMonitor != MonitorHandle()) {
        SetLastError(ERROR_INVALID_PRINT_MONITOR);
        return;
    }
    DestroyPortEntries();
    DeleteMonitorLock();
}

}  // namespace QVLangMonitor
