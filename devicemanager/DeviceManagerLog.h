// The log module `DeviceManagerLib` of the device manager.
#pragma once

#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

namespace QVDeviceManager {

// The module `DeviceManagerLib` (compile date and time, no error-text function, settings polled
// every 30 seconds). Built on first use; destroyed at process exit. Thread-safe.
QVLogging::CLogModule* DeviceManagerLogModule();

}  // namespace QVDeviceManager
