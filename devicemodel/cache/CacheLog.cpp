// The log module of the document caches.
#include "devicemodel/cache/CacheLog.h"

namespace QVDeviceModel {

QVLogging::CLogModule* BrixCommonCacheLogModule() {
    static QVLogging::CLogModule s_module(u"BrixCommon", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

}  // namespace QVDeviceModel
