// The log module `Utils` of the foundation utilities.
#include "foundation/utils/UtilsLog.h"

namespace QVUtils {

QVLogging::CLogModule* UtilsLogModule() {
    static QVLogging::CLogModule s_module(u"Utils", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

}  // namespace QVUtils
