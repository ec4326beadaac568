// The log module `ZQInstallerUI` of the reminder's user-interface object and dialogs.
#include "reminder/ui/ZQInstallerUILog.h"

namespace QVDownloader {

QVLogging::CLogModule* ZQInstallerUILogModule() {
    static QVLogging::CLogModule s_module(u"ZQInstallerUI", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

}  // namespace QVDownloader
