// The registry calls the spooler host offers its monitors (MONITORREG): the platform's registry
// on the monitor's key, the spooler handle unused.
#pragma once

#include <windows.h>

#include "win/winsplp.h"

namespace qvspool {

// The process's table (functions only: thread-safe).
MONITORREG* MonitorRegistry();

}  // namespace qvspool
