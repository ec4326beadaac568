// `acqbridge`, the WIA 2.0 scanner minidriver: an in-process COM server with the single coclass
// Cacqbridge. Its five exports and the objects it sets up when it loads.
#include <windows.h>

#include "wia/WiaLog.h"
#include "wia/acqbridge/AcqbridgeModule.h"

#include "win/crt.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace ZQWIA {

namespace {

// Built when the library loads, gone when it unloads.
CacqbridgeModule g_module(reinterpret_cast<const void*>(&g_module));

// The driver log, named by the coclass's CLSID, is made right after the module.
struct DriverLogAtLoad {
    DriverLogAtLoad() { DriverLog(); }
} g_driverLog;

}  // namespace

CacqbridgeModule& AcqbridgeModule() { return g_module; }

}  // namespace ZQWIA

using ZQWIA::AcqbridgeModule;

QV_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return AcqbridgeModule().DllCanUnloadNow(); }

QV_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return AcqbridgeModule().DllGetClassObject(rclsid, riid, ppv);
}

QV_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() { return AcqbridgeModule().RegisterServer(); }

QV_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() { return AcqbridgeModule().UnregisterServer(); }

// "user" (the terminator included, any letter case) registers below the user's classes key for
// the rest of the process. A failed installation is undone.
QV_EXPORT HRESULT STDMETHODCALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    if (pszCmdLine && _wcsnicmp(pszCmdLine, u"user", 5) == 0) AcqbridgeModule().SetPerUserRegistration(true);
    if (!bInstall) return AcqbridgeModule().UnregisterServer();
    const HRESULT hr = AcqbridgeModule().RegisterServer();
    if (FAILED(hr)) AcqbridgeModule().UnregisterServer();
    return hr;
}
