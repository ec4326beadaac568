// The log module `ZQInstaller` of the reminder's business logic.
#pragma once

#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

namespace QVDownloader {

// The module `ZQInstaller` (compile date and time, no error-text function, settings polled
// every 30 seconds). Built on first use; destroyed at process exit. Thread-safe.
QVLogging::CLogModule* ZQInstallerLogModule();

}  // namespace QVDownloader
