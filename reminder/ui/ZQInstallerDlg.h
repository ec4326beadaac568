// The reminder's screens: the common base (background picture, caption, start-up) and screen 0,
// the "installation is not complete" dialog with its link to the brand's web site.
#pragma once

#include <afxwin.h>

#include "reminder/ui/QVImageDialog.h"

namespace QVDownloader {

class IZQInstallerBusinessLogic;

// Thread-bound: the user-interface thread of the dialog.
class CZQInstallerDlg : public QVMfcUi::CQVImageDialog {
public:
    // Background picture 3006 (3007 right to left), the texts and the bold title 3005.
    BOOL OnInitDialog() override;
    // The caption: string 13014.
    void SetTexts() override;
};

// Screen 0. Thread-bound: the user-interface thread of the dialog.
class CPlugAndPlayFinishDlg : public CZQInstallerDlg {
public:
    // The business logic that opens the link (not owned); set right after construction.
    void SetOwner(IZQInstallerBusinessLogic* owner) { m_pOwner = owner; }

    // The bold recommendation 3009 and the picture of inserting the CD on 3010.
    BOOL OnInitDialog() override;
    // Strings 13008 to 13012 on their controls and 13015 on the OK button.
    void SetTexts() override;

protected:
    // The link's click and Enter: the owner opens the address; the dialog stays open.
    afx_msg void OnLinkNotify(NMHDR* header, LRESULT* result);

    IZQInstallerBusinessLogic* m_pOwner = nullptr;

    DECLARE_MESSAGE_MAP()
};

}  // namespace QVDownloader
