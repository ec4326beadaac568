// The in-process server of the stand-in Function Discovery object: its class object comes from the
// platform library (platform/fdseed.h).
#include <windows.h>

#include "platform/fdseed.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    return plat::fd::GetClassObject(clsid, riid, object);
}
