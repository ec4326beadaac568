// The log modules of the device connections and the HTTP client.
#pragma once

#include "foundation/logging/LogModule.h"

namespace QVIOStack {

// Each is built on first use and polls its settings every 30 seconds. Thread-safe.
QVLogging::CLogModule* IOCommonLogModule();      // "IOCommon"
QVLogging::CLogModule* HTTPClientLogModule();    // "HTTPClientLib"
QVLogging::CLogModule* IOStubLogModule();        // "IOStub"

}  // namespace QVIOStack
