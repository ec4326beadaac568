// The log module `SetupUtilsLib` of the reminder's URL launcher and one-shot task.
#include "reminder/launch/SetupUtilsLog.h"

namespace QVSetupUtils {

QVLogging::CLogModule* SetupUtilsLogModule() {
    static QVLogging::CLogModule s_module(u"SetupUtilsLib", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

}  // namespace QVSetupUtils
