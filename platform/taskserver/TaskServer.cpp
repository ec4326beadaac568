// The in-process server of the stand-in Task Scheduler (CLSID_TaskScheduler): its class object
// comes from the platform library (platform/taskseed.h).
#include <windows.h>

#include "platform/taskseed.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    return plat::tasks::GetClassObject(clsid, riid, object);
}
