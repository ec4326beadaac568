// The log module `StatusUtilLib` of the status interface.
#include "status/statusui/StatusLog.h"

namespace QVStatusBL {

QVLogging::CLogModule* StatusLogModule() {
    static QVLogging::CLogModule s_module(u"StatusUtilLib", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

}  // namespace QVStatusBL
