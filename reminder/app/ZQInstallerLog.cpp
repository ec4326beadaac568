// The log module `ZQInstaller` of the reminder's business logic.
#include "reminder/app/ZQInstallerLog.h"

namespace QVDownloader {

QVLogging::CLogModule* ZQInstallerLogModule() {
    static QVLogging::CLogModule s_module(u"ZQInstaller", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

}  // namespace QVDownloader
