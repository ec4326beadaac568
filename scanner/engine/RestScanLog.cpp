// The log module "ZQScanGlyxoMiniDvr" and the source file "RestScan2" of the REST scan engine.
#include "scanner/engine/RestScanLog.h"

namespace QVRestScan {

QVLogging::CLogModule* RestScanLogModule() {
    static QVLogging::CLogModule s_module(u"ZQScanGlyxoMiniDvr", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

QVLogging::CLogSourceFile* RestScanSourceFile() {
    static QVLogging::CLogSourceFile s_file(u"RestScan2");
    return &s_file;
}

}  // namespace QVRestScan
