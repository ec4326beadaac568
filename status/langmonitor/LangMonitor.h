// The language monitor's entry and its MONITOR2 entries: the port table's OpenPortEx, ReadPort,
// ClosePort and Shutdown (LangMonitor.cpp), and the job entries StartDocPort, WritePort and
// EndDocPort (JobPath.cpp).
#pragma once

#include <windows.h>

#include "win/winsplp.h"

#include <string>

namespace QVLangMonitor {

struct TPortEntry;

// The kind of a port's monitor, from its name (substrings tested in this order, case-sensitive).
enum PortMonitorKind : DWORD { Tcp = 0, Wsd = 1, Maker = 2, Usb = 3, None = 4 };
PortMonitorKind GetPortMonitorKind(const std::u16string& monitorName);
// The kind of the monitor that owns the port (through the spooler's port list).
bool IsTcpPortMonitor(const std::u16string& portName);
bool IsWsdPortMonitor(const std::u16string& portName);

// Reads LMDebugFlags through the spooler's registry calls into the record (writes the record's
// value when it is missing).
void ReadLMDebugFlags(TPortEntry& record);

// The MONITOR2 entries (the spooler's signatures).
LPMONITOR2 ZQInitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor);
BOOL ZQOpenPortEx(HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
                  LPMONITOR2 pMonitor2);
BOOL ZQStartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
BOOL ZQWritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
BOOL ZQReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
BOOL ZQEndDocPort(HANDLE hPort);
BOOL ZQClosePort(HANDLE hPort);
VOID ZQShutdown(HANDLE hMonitor);

// The monitor's copy of the spooler's MONITORINIT (valid after ZQInitializePrintMonitor2).
const MONITORINIT& MonitorInit();

}  // namespace QVLangMonitor
