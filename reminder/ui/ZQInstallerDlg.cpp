// The reminder's screens: background picture, caption and texts, and the link to the web site.
#include "reminder/ui/ZQInstallerDlg.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/winapi/KernelApi.h"
#include "reminder/app/IZQInstallerBusinessLogic.h"
#include "reminder/ui/GraphicUtils.h"
#include "reminder/ui/ZQInstallerUILog.h"

namespace QVDownloader {

namespace {

// Names this file in the entries written by the CLogFunction objects below.
QVLogging::CLogSourceFile g_sourceFile(u"ZQInstallerDlg");

// PNG resource ids of the background, picked by IsRightToLeft in OnInitDialog.
const UINT kBackground = 3006;
const UINT kBackgroundRightToLeft = 3007;
// Control ids on the dialog templates; kInsertCd shares the number 3006 with kBackground, but one
// is a control and the other a resource, so they never meet.
const int kTitle = 3005;
const int kInsertCd = 3006;
const int kParagraphs = 3007;
const int kLink = 3008;
const int kRecommendation = 3009;
const int kPicture = 3010;

}  // namespace

BOOL CZQInstallerDlg::OnInitDialog() {
    QVLogging::CLogFunction log(ZQInstallerUILogModule(), &g_sourceFile, u"QVDownloader::CZQInstallerDlg::OnInitDialog",
                                __LINE__);
    BOOL result = CDialog::OnInitDialog();
    // Raises the dialog to the top of the Z order without moving or resizing it.
    SetWindowPos(&wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetTexts();
    // Flashes the caption and taskbar button until the window comes to the foreground; a rate of 0
    // uses the default rate.
    FlashWindowEx(FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0);

    QVWinApi::IKernelApi* kernel = QVWinApi::g_pKernelApi;
    HMODULE module = AfxGetResourceHandle();
    UINT pictureId = IsRightToLeft() ? kBackgroundRightToLeft : kBackground;
    HRSRC resource = kernel->FindResourceW(module, MAKEINTRESOURCEW(pictureId), u"PNG");
    IStream* stream = nullptr;
    // A missing resource or an unreadable stream only logs a warning; the dialog then paints in
    // its solid background colour.
    if (!resource || !QVMfcUi::LoadResourceStream(module, resource, &stream) || !stream) {
        log.Log(QVLogging::LOG_WARNING, __LINE__, u"Failed to read background image");
    } else if (!IsGdiplusAvailable()) {
        stream->Release();
    } else {
        Gdiplus::Image* image = new Gdiplus::Image(stream);
        if (!image) {
            log.Log(QVLogging::LOG_WARNING, __LINE__, u"Failed to read background image");
        } else {
            if (SetBackgroundImage(image) != 0)
                log.Log(QVLogging::LOG_WARNING, __LINE__, u"Failed to set background image");
            delete image;  // the dialog keeps its own copy
        }
        stream->Release();
    }

    SetBoldFont(kTitle);
    return result;
}

void CZQInstallerDlg::SetTexts() { SetWindowText(LoadLocalizedString(13014).c_str()); }

BEGIN_MESSAGE_MAP(CPlugAndPlayFinishDlg, CZQInstallerDlg)
ON_NOTIFY(NM_CLICK, kLink, &CPlugAndPlayFinishDlg::OnLinkNotify)
ON_NOTIFY(NM_RETURN, kLink, &CPlugAndPlayFinishDlg::OnLinkNotify)
END_MESSAGE_MAP()

BOOL CPlugAndPlayFinishDlg::OnInitDialog() {
    // The base call comes first, so the caption, the texts of this class's SetTexts override, the
    // background and the bold title are in place before these additions.
    BOOL result = CZQInstallerDlg::OnInitDialog();
    SetBoldFont(kRecommendation);
    QVMfcUi::SetStaticPngImage(this, GetDlgItem(kPicture));
    return result;
}

void CPlugAndPlayFinishDlg::SetTexts() {
    CZQInstallerDlg::SetTexts();
    SetDlgItemText(kTitle, LoadLocalizedString(13008).c_str());
    SetDlgItemText(kInsertCd, LoadLocalizedString(13009).c_str());
    SetDlgItemText(kParagraphs, LoadLocalizedString(13010).c_str());
    SetDlgItemText(kRecommendation, LoadLocalizedString(13012).c_str());
    SetDlgItemText(kLink, LoadLocalizedString(13011).c_str());
    SetDlgItemText(IDOK, LoadLocalizedString(13015).c_str());
}

void CPlugAndPlayFinishDlg::OnLinkNotify(NMHDR* header, LRESULT* result) {
    QVLogging::CLogFunction log(ZQInstallerUILogModule(), &g_sourceFile,
                                u"QVDownloader::CPlugAndPlayFinishDlg::OnLinkNotify", __LINE__);
    // Without a header or an owner the notification is ignored and *result is left untouched.
    if (!header || !m_pOwner) return;
    // Only NM_CLICK and NM_RETURN from the link control reach here, so the header is the start of
    // an NMLINK.
    const LITEM& item = reinterpret_cast<const NMLINK*>(header)->item;
    // the address as the control wrote it, never read past its field
    size_t length = 0;
    while (length < L_MAX_URL_LENGTH && item.szUrl[length]) ++length;
    *result = m_pOwner->LaunchURL(std::u16string(item.szUrl, length));
}

}  // namespace QVDownloader
