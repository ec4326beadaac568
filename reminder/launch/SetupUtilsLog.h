// The log module `SetupUtilsLib` of the reminder's URL launcher and one-shot task.
#pragma once

#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

namespace QVSetupUtils {

// The module `SetupUtilsLib` (compile date and time, no error-text function, settings polled
// every 30 seconds). Built on first use; destroyed at process exit. Thread-safe.
QVLogging::CLogModule* SetupUtilsLogModule();

}  // namespace QVSetupUtils
