// The log module "ZQScanGlyxoMiniDvr" and the source file "RestScan2" of the REST scan engine.
#pragma once

#include "foundation/logging/LogFunction.h"
#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

namespace QVRestScan {

// Both created on first use (function-local statics, thread-safe).
QVLogging::CLogModule* RestScanLogModule();
QVLogging::CLogSourceFile* RestScanSourceFile();

// Category flags of the engine's lines: information and failures.
constexpr DWORD kLogInfo = 0x11;
constexpr DWORD kLogFail = 0x80;
constexpr DWORD kLogDebug = 0x200;

}  // namespace QVRestScan

#define RESTSCAN_LOG(name) \
    QVLogging::CLogFunction log(QVRestScan::RestScanLogModule(), QVRestScan::RestScanSourceFile(), name, __LINE__)
