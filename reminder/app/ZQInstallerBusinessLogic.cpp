// The reminder's business logic: the one screen, its exit code and the link's address.
#include "reminder/app/ZQInstallerBusinessLogic.h"

#include <windows.h>

#include "foundation/logging/LogFunction.h"
#include "reminder/app/IZQInstallerUI.h"
#include "reminder/app/ZQInstallerLog.h"
#include "reminder/launch/UrlLauncher.h"

namespace QVDownloader {

namespace {
QVLogging::CLogSourceFile g_sourceFile(u"ZQInstallerBusinessLogic");
}  // namespace

int CZQInstallerBusinessLogic::Run(IZQInstallerUI* ui) {
    QVLogging::CLogFunction log(ZQInstallerLogModule(), &g_sourceFile, u"QVDownloader::CZQInstallerBusinessLogic::Run",
                                __LINE__);
    // A non-null m_pUI means a Run is already in progress through the modal loop, so nothing is
    // shown.
    if (m_pUI) return ERROR_ALREADY_EXISTS;
    if (!ui) return ERROR_INVALID_PARAMETER;
    m_pUI = ui;
    int result = ui->Display(this, 0);
    // Cleared after the dialog returns, so a later Run can show the screen again.
    m_pUI = nullptr;
    // Only IDOK maps to 0; every other result, 183 and 87 included, becomes 1602.
    return result == IDOK ? 0 : ERROR_INSTALL_USEREXIT;
}

int CZQInstallerBusinessLogic::LaunchURL(const std::u16string& url) { return QVSetupUtils::CUrlLauncher::LaunchURL(url); }

}  // namespace QVDownloader
