// The class library's extended application class: a CWinApp with nothing more that this system
// uses.
#pragma once

#include <afxwin.h>

class CWinAppEx : public CWinApp {
public:
    explicit CWinAppEx(BOOL bResourceSmartUpdate = FALSE) : CWinApp(nullptr) { (void)bResourceSmartUpdate; }
};
