// The reminder's user-interface object: screen ids, the modal run and its result.
#include "reminder/app/ZQInstallerUI.h"

#include <memory>

#include "foundation/logging/LogFunction.h"
#include "reminder/ui/ZQInstallerDlg.h"
#include "reminder/ui/ZQInstallerUILog.h"

namespace QVDownloader {

namespace {
QVLogging::CLogSourceFile g_sourceFile(u"ZQInstallerUI");
const int kPlugAndPlayFinish = 0;  // the only screen
}  // namespace

int CZQInstallerUI::Display(IZQInstallerBusinessLogic* owner, int screenId) {
    QVLogging::CLogFunctionT<int> log(&QVLogging::LogReturn, ZQInstallerUILogModule(), &g_sourceFile,
                                      u"QVDownloader::CZQInstallerUI::Display", __LINE__, 0, false, u"Screen id: %d",
                                      screenId);
    // A screen that is still modal refuses a second display, which guards against re-entry through
    // the dialog's own message loop.
    if (m_shownScreens.count(screenId)) {
        log.m_value = ERROR_ALREADY_EXISTS;
        return log.m_value;
    }
    std::unique_ptr<CZQInstallerDlg> dialog;
    // Only screen 0 maps to a dialog. Its owner is set before DoModal so the dialog can call back
    // for the link.
    if (screenId == kPlugAndPlayFinish) {
        auto finish = std::make_unique<CPlugAndPlayFinishDlg>();
        finish->SetOwner(owner);
        dialog = std::move(finish);
    }
    if (!dialog) {
        log.m_value = ERROR_INVALID_PARAMETER;
        return log.m_value;
    }
    // The entry exists only while DoModal runs and is erased before the dialog is destroyed, so
    // the map never points at a freed dialog.
    m_shownScreens[screenId] = dialog.get();
    // DoModal's INT_PTR result is narrowed to int for the exit code.
    log.m_value = static_cast<int>(dialog->DoModal());
    m_shownScreens.erase(screenId);
    dialog.reset();
    return log.m_value;
}

}  // namespace QVDownloader
