// The log modules that the typed documents and their factories write to.
#pragma once

#include "foundation/logging/LogModule.h"

namespace QVDeviceModel {

// "BrixCommon": typed documents, the aggregator base and the device-schema factories.
QVLogging::CLogModule* DocumentsCommonLogModule();
// "BRIX_Scan": the scan-schema factories and their aggregator.
QVLogging::CLogModule* DocumentsScanLogModule();

}  // namespace QVDeviceModel
