// The class library: message maps (commands, registered messages, colour requests), modal and
// modeless dialogs, the application object's start and exit code.
#include <gtest/gtest.h>

#include <afxwin.h>

#include "tests/platform/ui/ui_test.h"
#include "tests/support/ScopedRoot.h"
#include "tests/support/UiFixture.h"

namespace {

// Registered message id, read by the message map; it stays 0 until the first dialog is
// constructed.
UINT g_custom = 0;

class CControlsDialog : public CDialog {
public:
    CControlsDialog() : CDialog(IDD_CONTROLS) {
        // Registered in the constructor so the id exists before DoModal lets the map see any
        // message.
        if (!g_custom) g_custom = RegisterWindowMessageW(u"AfxTestCustom");
    }
    int initialised = 0, others = 0;
    LPARAM custom = 0;
    BOOL OnInitDialog() override {
        // Counted so the test can check that initialisation ran exactly once.
        ++initialised;
        return CDialog::OnInitDialog();
    }
    afx_msg void OnOther() { ++others; }
    afx_msg LRESULT OnCustom(WPARAM, LPARAM lParam) {
        custom = lParam;
        return 0;
    }
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
        // Only the IDC_TEXT static gets the brush and a transparent background; all other requests
        // go to the base class.
        if (nCtlColor == CTLCOLOR_STATIC && pWnd->GetDlgCtrlID() == IDC_TEXT) {
            pDC->SetBkMode(TRANSPARENT);
            return m_brush;
        }
        return CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    }
    // RGB(0,128,0) is the #008000 that the colour snapshot checks for.
    CBrush m_brush{RGB(0, 128, 0)};
    DECLARE_MESSAGE_MAP()
};

// The button click, the registered message and the colour request reach the handlers above only
// through this map.
BEGIN_MESSAGE_MAP(CControlsDialog, CDialog)
ON_BN_CLICKED(IDC_OTHER, &CControlsDialog::OnOther)
ON_REGISTERED_MESSAGE(g_custom, &CControlsDialog::OnCustom)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

class AfxTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
    qvtest::UiFiles ui;
};

TEST_F(AfxTest, MessageMapsRouteCommandsRegisteredMessagesAndColourRequests) {
    CControlsDialog dialog;
    // The click on control 1001 is what raises others to 1. The posted message carries 77 in
    // lParam, and the click on control 1 ends the dialog with IDOK.
    ui.Script("click 1001\npost \"AfxTestCustom\" 0 77\nsnapshot colours\nclick 1\n");
    EXPECT_EQ(dialog.DoModal(), IDOK) << ui.Read("script.log");
    EXPECT_EQ(dialog.initialised, 1);
    EXPECT_EQ(dialog.others, 1);
    EXPECT_EQ(dialog.custom, 77);
    // After DoModal returns, the window handle is cleared.
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    std::string state = ui.Read("snapshots/colours.txt");
    EXPECT_NE(state.find("colours WM_CTLCOLORSTATIC brush solid #008000 text #000000 mode transparent"),
              std::string::npos)
        << state;
}

TEST_F(AfxTest, ModalRunsFromAHandleOrMemoryAndFailWithoutATemplate) {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), RT_DIALOG);
    CDialog byHandle;
    byHandle.m_hDialogTemplate = LoadResource(nullptr, resource);
    // Enter ends the run by handle with IDOK, and Escape ends the run from memory with IDCANCEL.
    ui.Script("key ENTER\nkey ESCAPE\n");
    EXPECT_EQ(byHandle.DoModal(), IDOK);
    CDialog inMemory;
    inMemory.m_lpDialogTemplate = static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(nullptr, resource)));
    EXPECT_EQ(inMemory.DoModal(), IDCANCEL);
    CDialog none;
    // With no template at all, or an id that has no resource, DoModal returns -1.
    EXPECT_EQ(none.DoModal(), -1);
    CDialog missing(9999u);
    EXPECT_EQ(missing.DoModal(), -1);
}

class CModeless : public CDialog {
public:
    int cancelled = 0;

protected:
    // Counts Escape and leaves the dialog open instead of ending it.
    void OnCancel() override { ++cancelled; }
};

TEST_F(AfxTest, ModelessDialogsTakeTheirKeysThroughPreTranslateMessage) {
    CModeless dialog;
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), RT_DIALOG);
    ASSERT_TRUE(dialog.CreateIndirect(LoadResource(nullptr, resource)));
    EXPECT_EQ(CWnd::FromHandlePermanent(dialog.m_hWnd), &dialog);
    dialog.ShowWindow(SW_SHOW);
    // The key is posted to the OK button, not the dialog, so only PreTranslateMessage can turn it
    // into a dialog command.
    PostMessageW(::GetDlgItem(dialog.m_hWnd, IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
    CWinThread loop;
    MSG msg;
    // Drains the queue without waiting; a message PreTranslateMessage takes is not dispatched.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!loop.PreTranslateMessage(&msg)) DispatchMessageW(&msg);
    }
    EXPECT_EQ(dialog.cancelled, 1);  // Escape became IDCANCEL for the dialog
    dialog.DestroyWindow();
    EXPECT_EQ(dialog.m_hWnd, nullptr);  // detached when its window went
}

class CExitApp : public CWinApp {
public:
    // Returning FALSE makes AfxWinMain skip the message loop and return ExitInstance's value.
    BOOL InitInstance() override {
        ++started;
        return FALSE;
    }
    int ExitInstance() override { return 1602; }
    int started = 0;
};

TEST_F(AfxTest, AnApplicationThatDeclinesToRunEndsWithItsExitInstanceCode) {
    CExitApp app;
    // Constructing the object makes it the current application.
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(AfxWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(u""), SW_SHOW), 1602);
    EXPECT_EQ(app.started, 1);
    EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleW(nullptr));
}

}  // namespace
