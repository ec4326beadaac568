// An in-process COM server for the scanner client's tests: its class object is whatever the test
// program hands it (QvTestSetScannerClassObject), so that CoCreateInstance of the scripted CLSID
// reaches an object the test scripts.
#include <windows.h>

#include <atomic>

namespace {

std::atomic<IUnknown*> g_classObject{nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) void QvTestSetScannerClassObject(IUnknown* object) {
    g_classObject.store(object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* served = g_classObject.load();
    if (!served) return CLASS_E_CLASSNOTAVAILABLE;
    return served->QueryInterface(riid, object);
}
