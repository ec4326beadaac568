// `printwatchmn`, the print spooler's language monitor: the library's exports and its load.
#include <windows.h>

#include "status/langmonitor/LangMonitor.h"
#include "status/langmonitor/MonitorLog.h"
#include "status/langmonitor/StatusStart.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's load: the monitor keeps its module handle (it finds its own file through it).
// Thread attach and detach notifications do not exist here.
struct LibraryLoad {
    LibraryLoad() { QVLangMonitor::ThisModule(); }
};
LibraryLoad g_load;

}  // namespace

// Called by the platform in the user's session with the text of the monitor's asynchronous UI
// request: starts the status interface.
QV_EXPORT void WINAPI AsyncNotifyUniDi(LPCWSTR pbBuf) { QVLangMonitor::AsyncNotifyUniDiEntry(pbBuf); }

QV_EXPORT LPMONITOR2 InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor) {
    return QVLangMonitor::ZQInitializePrintMonitor2(pMonitorInit, phMonitor);
}
