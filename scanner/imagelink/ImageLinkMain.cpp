// `imagelink`, the scan driver library: an in-process COM server with the single coclass
// `scanner`. Its entry points, its registration script and the objects it sets up at load.
#include <windows.h>

#include "scanner/contract/ScannerInterfaces.h"
#include "scanner/engine/RestScanEngine.h"
#include "scanner/object/Scanner.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The registration script of the coclass (resource REGISTRY 117); %MODULE% is the library's path.
constexpr const WCHAR* kRegistrationScript =
    u"HKCR\n"
    u"{\n"
    u"    GLYXODriver.scanner.1 = s 'scanner Class'\n"
    u"    {\n"
    u"        CLSID = s '{56B53965-9A6B-49AE-AD9C-7D3F4CB47074}'\n"
    u"    }\n"
    u"    GLYXODriver.scanner = s 'scanner Class'\n"
    u"    {\n"
    u"        CLSID = s '{56B53965-9A6B-49AE-AD9C-7D3F4CB47074}'\n"
    u"        CurVer = s 'GLYXODriver.scanner.1'\n"
    u"    }\n"
    u"    NoRemove CLSID\n"
    u"    {\n"
    u"        ForceRemove {56B53965-9A6B-49AE-AD9C-7D3F4CB47074} = s 'scanner Class'\n"
    u"        {\n"
    u"            ProgID = s 'GLYXODriver.scanner.1'\n"
    u"            VersionIndependentProgID = s 'GLYXODriver.scanner'\n"
    u"            InprocServer32 = s '%MODULE%'\n"
    u"            {\n"
    u"                val ThreadingModel = s 'Both'\n"
    u"            }\n"
    u"            TypeLib = s '{4D012A8B-F67F-4FCB-88C3-F60119F29378}'\n"
    u"        }\n"
    u"    }\n"
    u"}\n";

// Process attach and detach: the server module with the type library's LIBID; scanner objects
// get the REST scan engine.
struct LibraryLifetime {
    LibraryLifetime() {
        ScannerModule().Init(LIBID_DRIVERLib, reinterpret_cast<const void*>(&kRegistrationScript));
        SetRestScanFactory(&QVRestScan::CreateRestScan2);
    }
    ~LibraryLifetime() {
        SetRestScanFactory(nullptr);
        ScannerModule().Term();
    }
};
LibraryLifetime g_library;

}  // namespace

QV_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return CScanner::GetClassObject(rclsid, riid, ppv);
}

QV_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return ScannerModule().DllCanUnloadNow();
}

// The type library cannot be produced on this platform, so only the script runs.
QV_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
    return ScannerModule().UpdateRegistryFromScript(kRegistrationScript, true);
}

QV_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
    return ScannerModule().UpdateRegistryFromScript(kRegistrationScript, false);
}
