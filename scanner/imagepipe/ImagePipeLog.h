// The log module "FaxImageUtils" that the image pipe and its transforms write to.
#pragma once

#include "foundation/logging/LogFunction.h"
#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

namespace QVImagePipeline {

// The module object, created on first use (thread-safe: a function-local static).
QVLogging::CLogModule* FaxImageUtilsLogModule();

}  // namespace QVImagePipeline
