// The log module of the document caches.
#pragma once

#include "foundation/logging/LogModule.h"

namespace QVDeviceModel {

// "BrixCommon", built on first use, settings polled every 30 seconds. Thread-safe.
QVLogging::CLogModule* BrixCommonCacheLogModule();

}  // namespace QVDeviceModel
