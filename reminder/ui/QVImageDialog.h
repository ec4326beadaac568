// A dialog with a picture as its background: a PNG drawn through GDI+ and stretched over the
// client area once, and the dialog and its static controls painted with brushes cut from it, so
// that their texts appear printed on the picture.
#pragma once

#include "reminder/ui/QVDialog.h"
#include "win/gdiplus.h"

namespace QVMfcUi {

// Thread-bound: the user-interface thread of the dialog.
class CQVImageDialog : public CQVDialog {
public:
    CQVImageDialog();
    ~CQVImageDialog() override;

    // Keeps a copy of the image (none for null) and drops the composed background; answers 0.
    int SetBackgroundImage(Gdiplus::Image* image);
    // Whether "Gdiplus.dll" could be loaded when the dialog was made.
    bool IsGdiplusAvailable() const { return m_gdiplusAvailable; }

protected:
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    void PostNcDestroy() override;

    bool m_gdiplusAvailable = false;
    ULONG_PTR m_gdiplusToken = 0;
    Gdiplus::Image* m_backgroundImage = nullptr;
    COLORREF m_textColour;
    COLORREF m_backgroundColour;
    CBitmap m_composedBackground;
    CBrush m_controlBrush;

private:
    void ComposeBackground();
    HBRUSH ControlBrush(CWnd* control);

    DECLARE_MESSAGE_MAP()
};

}  // namespace QVMfcUi
