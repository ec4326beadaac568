// The reminder's user-interface object: runs a screen's dialog modally, one at a time per screen.
#pragma once

#include <map>

#include "reminder/app/IZQInstallerUI.h"

namespace QVDownloader {

class CZQInstallerDlg;

// The set of shown screens is empty except while a dialog is modal. Thread-bound: the
// user-interface thread; the guard against showing a screen twice protects against re-entry from
// the modal loop, not against other threads.
class CZQInstallerUI : public IZQInstallerUI {
public:
    CZQInstallerUI() = default;
    CZQInstallerUI(const CZQInstallerUI&) = delete;
    CZQInstallerUI& operator=(const CZQInstallerUI&) = delete;

    int Display(IZQInstallerBusinessLogic* owner, int screenId) override;

private:
    std::map<int, CZQInstallerDlg*> m_shownScreens;  // screen id -> its dialog while it is modal
};

}  // namespace QVDownloader
