// The application object of the class library and the start of a program (AfxWinMain).
#include <afxwin.h>

namespace {

// The registered application object: the last CWinApp constructed, or null once that object is
// destroyed. AfxGetApp and AfxWinMain use only this one.
CWinApp* g_app = nullptr;
HINSTANCE g_resources = nullptr;

}  // namespace

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName) { g_app = this; }

CWinApp::~CWinApp() {
    // Cleared only while this object is still the registered one, so destroying an older
    // application object leaves a newer one in place.
    if (g_app == this) g_app = nullptr;
}

CWinApp* AFXAPI AfxGetApp() { return g_app; }

HINSTANCE AFXAPI AfxGetInstanceHandle() {
    // Before AfxWinMain sets m_hInstance, or when there is no application object, the module of
    // the process's program is used instead.
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : GetModuleHandleW(nullptr);
}

HINSTANCE AFXAPI AfxGetResourceHandle() { return g_resources ? g_resources : AfxGetInstanceHandle(); }

void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource) { g_resources = hInstResource; }

HINSTANCE AFXAPI AfxFindResourceHandle(LPCWSTR, LPCWSTR) { return AfxGetResourceHandle(); }

// Walks from the message's window up through its parents. Only windows that have a permanent
// object are asked, and the first one that claims the message stops translation and dispatch.
BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
    for (HWND hWnd = pMsg->hwnd; hWnd; hWnd = ::GetParent(hWnd)) {
        CWnd* wnd = CWnd::FromHandlePermanent(hWnd);
        if (wnd && wnd->PreTranslateMessage(pMsg)) return TRUE;
    }
    return FALSE;
}

BOOL CWinThread::PumpMessage() {
    // GetMessageW answers 0 for WM_QUIT and -1 on failure, and both end the loop. m_msgCur then
    // holds the WM_QUIT whose wParam ExitInstance answers.
    if (::GetMessageW(&m_msgCur, nullptr, 0, 0) <= 0) return FALSE;
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    MSG next;
    // When the queue is empty after a dispatch, the thread is idle, and that is when its temporary
    // objects are freed.
    if (!::PeekMessageW(&next, nullptr, 0, 0, PM_NOREMOVE)) AfxUnlockTempMaps();  // idle
    return TRUE;
}

int CWinThread::Run() {
    while (PumpMessage()) {
    }
    return ExitInstance();
}

int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    app->m_hInstance = hInstance;
    app->m_lpCmdLine = lpCmdLine;
    app->m_nCmdShow = nCmdShow;
    // A failed InitApplication skips InitInstance and Run; with no message pumped yet,
    // ExitInstance answers 0.
    if (!app->InitApplication()) return app->ExitInstance();
    if (!app->InitInstance()) {
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}
