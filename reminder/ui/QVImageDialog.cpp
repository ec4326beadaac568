// The image dialog: GDI+ start-up, the composed background and the brushes cut from it.
#include "reminder/ui/QVImageDialog.h"

#include "foundation/winapi/KernelApi.h"

namespace QVMfcUi {

// Only WM_CTLCOLOR is routed here; every other message goes through CQVDialog's map.
BEGIN_MESSAGE_MAP(CQVImageDialog, CQVDialog)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CQVImageDialog::CQVImageDialog()
    : m_textColour(GetSysColor(COLOR_WINDOWTEXT)), m_backgroundColour(GetSysColor(COLOR_WINDOW)) {
    // Loading and at once freeing the library only tests whether it is present; GDI+ itself is
    // started below only when it is.
    HMODULE gdiplus = QVWinApi::g_pKernelApi->LoadLibraryW(u"Gdiplus.dll");
    m_gdiplusAvailable = gdiplus != nullptr;
    if (gdiplus) QVWinApi::g_pKernelApi->FreeLibrary(gdiplus);
    if (m_gdiplusAvailable) {
        Gdiplus::GdiplusStartupInput input;
        // A failed start leaves the token 0, so the destructor skips GdiplusShutdown.
        if (Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) != Gdiplus::Ok) m_gdiplusToken = 0;
    }
}

CQVImageDialog::~CQVImageDialog() {
    delete m_backgroundImage;
    m_backgroundImage = nullptr;
    // The image is deleted before GdiplusShutdown because GDI+ objects must be gone before GDI+
    // shuts down.
    if (m_gdiplusToken) Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

int CQVImageDialog::SetBackgroundImage(Gdiplus::Image* image) {
    delete m_backgroundImage;
    // Deleting the composed bitmap makes the next ControlBrush call compose it again from the new
    // image, or fall back to the solid colour when the image is null.
    m_backgroundImage = image ? image->Clone() : nullptr;
    m_composedBackground.DeleteObject();
    return 0;
}

void CQVImageDialog::PostNcDestroy() {
    m_composedBackground.DeleteObject();
    m_controlBrush.DeleteObject();
    CQVDialog::PostNcDestroy();
}

HBRUSH CQVImageDialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    // For the dialog itself pWnd is the dialog, so ControlBrush answers a pattern of the whole
    // composed picture.
    if (nCtlColor == CTLCOLOR_DLG) return ControlBrush(pWnd);
    if (nCtlColor == CTLCOLOR_STATIC) {
        // Static texts draw in the window-text colour with a transparent background, so the
        // picture shows around the glyphs.
        pDC->SetTextColor(m_textColour);
        pDC->SetBkMode(TRANSPARENT);
        return ControlBrush(pWnd);
    }
    return CQVDialog::OnCtlColor(pDC, pWnd, nCtlColor);
}

void CQVImageDialog::ComposeBackground() {
    CDC* window = GetDC();
    CDC memory;
    memory.CreateCompatibleDC(window);
    CRect client;
    GetClientRect(&client);
    // The bitmap takes the client size at the time of composing and keeps it until
    // SetBackgroundImage drops it.
    m_composedBackground.CreateCompatibleBitmap(window, client.Width(), client.Height());
    CBitmap* old = memory.SelectObject(&m_composedBackground);
    // The solid fill shows wherever the image is transparent, and is all there is without GDI+.
    memory.FillSolidRect(&client, m_backgroundColour);
    if (m_gdiplusAvailable) {
        Gdiplus::Graphics graphics(memory.m_hDC);
        graphics.DrawImage(m_backgroundImage, 0, 0, client.Width(), client.Height());
    }
    memory.SelectObject(old);
    memory.DeleteDC();
    ReleaseDC(window);
}

HBRUSH CQVImageDialog::ControlBrush(CWnd* control) {
    // Each call drops the previous brush, so only one control brush exists at a time.
    m_controlBrush.DeleteObject();
    if (!m_composedBackground.m_hObject && m_backgroundImage) ComposeBackground();
    if (!m_composedBackground.m_hObject) {
        m_controlBrush.CreateSolidBrush(m_backgroundColour);
        return m_controlBrush;
    }
    // A child's client rectangle is mapped into dialog coordinates: a control at (20,40) sized
    // 100x16 copies the composed pixels from x 20 to 120 and y 40 to 56, so the pattern lines up
    // with the picture behind it.
    if (control && control->m_hWnd != m_hWnd) {
        // the part of the picture behind the control, as a brush of the control's size
        CRect area;
        control->GetClientRect(&area);
        control->MapWindowPoints(this, &area);
        CDC* window = GetDC();
        CDC source, target;
        source.CreateCompatibleDC(window);
        target.CreateCompatibleDC(window);
        CBitmap part;
        part.CreateCompatibleBitmap(window, area.Width(), area.Height());
        CBitmap* oldSource = source.SelectObject(&m_composedBackground);
        CBitmap* oldTarget = target.SelectObject(&part);
        target.BitBlt(0, 0, area.Width(), area.Height(), &source, area.left, area.top, SRCCOPY);
        source.SelectObject(oldSource);
        target.SelectObject(oldTarget);
        source.DeleteDC();
        target.DeleteDC();
        ReleaseDC(window);
        m_controlBrush.CreatePatternBrush(&part);
    } else {
        m_controlBrush.CreatePatternBrush(&m_composedBackground);
    }
    return m_controlBrush;
}

}  // namespace QVMfcUi
