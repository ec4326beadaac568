// The reminder program's application object: one modal screen, its result as the exit code.
#pragma once

#include <afxwinappex.h>

// The one application object of the program. Thread-bound: the program's only thread.
class CZQInstallerExeApp : public CWinAppEx {
public:
    CZQInstallerExeApp() = default;

    // Common controls, the class library's start, then the business logic's Run on the
    // user-interface object; FALSE, so that no message loop runs and ExitInstance follows.
    BOOL InitInstance() override;
    // The class library's end; the exit code of Run becomes the process's.
    int ExitInstance() override;

private:
    int m_nExitCode = 0;
};
