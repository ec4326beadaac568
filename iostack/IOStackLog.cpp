// The log modules of the device connections and the HTTP client.
#include "iostack/IOStackLog.h"

namespace QVIOStack {

QVLogging::CLogModule* IOCommonLogModule() {
    static QVLogging::CLogModule s_module(u"IOCommon", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

QVLogging::CLogModule* HTTPClientLogModule() {
    static QVLogging::CLogModule s_module(u"HTTPClientLib", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

QVLogging::CLogModule* IOStubLogModule() {
    static QVLogging::CLogModule s_module(u"IOStub", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

}  // namespace QVIOStack
