// The reminder program's application object.
#include "reminder/app/ZQInstallerExeApp.h"

#include "reminder/app/ZQInstallerBusinessLogic.h"
#include "reminder/app/ZQInstallerUI.h"

BOOL CZQInstallerExeApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
    CWinAppEx::InitInstance();
    // built on first use, the user-interface object first; destroyed at exit in reverse order
    static QVDownloader::CZQInstallerUI s_ui;
    static QVDownloader::CZQInstallerBusinessLogic s_businessLogic;
    m_nExitCode = s_businessLogic.Run(&s_ui);
    return FALSE;
}

int CZQInstallerExeApp::ExitInstance() {
    CWinAppEx::ExitInstance();
    return m_nExitCode;
}
