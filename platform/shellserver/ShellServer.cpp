// The library that stands in for the shell's own process as the local server of
// CLSID_ShellWindows: its class object comes from the platform library (platform/shellseed.h).
#include <windows.h>

#include "platform/shellseed.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    return plat::shell::GetDesktopClassObject(clsid, riid, object);
}
