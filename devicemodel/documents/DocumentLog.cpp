// The log modules of the typed documents and their factories, built on first use.
#include "devicemodel/documents/DocumentLog.h"

namespace QVDeviceModel {

QVLogging::CLogModule* DocumentsCommonLogModule() {
    static QVLogging::CLogModule s_module(u"BrixCommon", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

QVLogging::CLogModule* DocumentsScanLogModule() {
    static QVLogging::CLogModule s_module(u"BRIX_Scan", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

}  // namespace QVDeviceModel
