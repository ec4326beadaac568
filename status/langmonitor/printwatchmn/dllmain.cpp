// `printwatchmn`, the print spooler's language monitor: the library's exports and its load.
#include <windows.h>

#include "status/langmonitor/LangMonitor.h"
#include "status/langmonitor/MonitorLog.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's load: the monitor keeps its module handle (it finds its own file through it).
// Thread attach and detach notifications do not exist here.
struct LibraryLoad {
    LibraryLoad() { QVLangMonitor::ThisModule(); }
};
LibraryLoad g_load;

}  // namespace

QV_EXPORT LPMONITOR2 InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor) {
    return QVLangMonitor::ZQInitializePrintMonitor2(pMonitorInit, phMonitor);
}
