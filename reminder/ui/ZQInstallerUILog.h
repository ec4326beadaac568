// The log module `ZQInstallerUI` of the reminder's user-interface object and dialogs.
#pragma once

#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

namespace QVDownloader {

// The module `ZQInstallerUI` (compile date and time, no error-text function, settings polled
// every 30 seconds). Built on first use; destroyed at process exit. Thread-safe.
QVLogging::CLogModule* ZQInstallerUILogModule();

}  // namespace QVDownloader
