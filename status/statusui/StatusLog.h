// The log module `StatusUtilLib` of the status interface (printwatch).
#pragma once

#include "foundation/logging/LogFunction.h"
#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

namespace QVStatusBL {

// Built on first use (loading the library makes nothing), destroyed at its unload. Thread-safe.
QVLogging::CLogModule* StatusLogModule();

}  // namespace QVStatusBL
