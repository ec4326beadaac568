// The log module `Utils` of the foundation utilities.
#pragma once

#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

namespace QVUtils {

// The module `Utils` (compile date and time, no error-text function, settings polled every
// 30 seconds). Built on first use, so that a routine running in another static initialiser
// finds it constructed; destroyed at process exit. Thread-safe.
QVLogging::CLogModule* UtilsLogModule();

}  // namespace QVUtils
