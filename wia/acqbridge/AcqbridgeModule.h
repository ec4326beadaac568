// CacqbridgeModule: the module object of `acqbridge`, the in-process COM server the image
// acquisition service loads: the module's lock count, the class object of its one class
// (Cacqbridge), the process's global interface table on first use, and registration with the
// registration script (under HKEY_CLASSES_ROOT, or the user's classes key after DllInstall
// "user").
//
// One per process, built when the library loads. Thread-safe: counts are atomic, the class
// object and the interface table are made once under the module's lock.
#pragma once

#include <windows.h>

#include "platform/inprocserver.h"
#include "win/objidl.h"

#include <atomic>
#include <map>
#include <string>

namespace ZQWIA {

// The type library's identifier. {1ECB2234-54B5-4C0E-B08A-577124AD61F3}
DEFINE_GUID(LIBID_acqbridgeLib, 0x1ECB2234, 0x54B5, 0x4C0E, 0xB0, 0x8A, 0x57, 0x71, 0x24, 0xAD, 0x61, 0xF3);

class CacqbridgeModule {
public:
    // `addressInModule`: any address in the library (its path is the registration's %MODULE%).
    explicit CacqbridgeModule(const void* addressInModule);
    virtual ~CacqbridgeModule();
    CacqbridgeModule(const CacqbridgeModule&) = delete;
    CacqbridgeModule& operator=(const CacqbridgeModule&) = delete;

    virtual LONG Lock();
    virtual LONG Unlock();
    virtual LONG GetLockCount();
    // The standard global interface table, made on first use (null when COM cannot make it).
    virtual IGlobalInterfaceTable* GetGITPtr();
    // The replacements every registration script gets besides %MODULE%: APPID.
    virtual void AddCommonRGSReplacements(std::map<std::u16string, std::u16string>& replacements);

    plat::com::ServerModule& Server() { return m_server; }

    // ---- the exports ----
    HRESULT DllCanUnloadNow();
    // The class object of Cacqbridge (one, kept by the module); CLASS_E_CLASSNOTAVAILABLE for any
    // other class.
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
    // The module's script, the class's script and its (empty) category list; the type library is
    // not made on this platform. Stops at the first failure.
    HRESULT RegisterServer();
    // The class's categories and script, then the module's script.
    HRESULT UnregisterServer();
    // DllInstall's "user": from now on this process registers below HKEY_CURRENT_USER\Software\Classes.
    void SetPerUserRegistration(bool perUser) { m_perUser = perUser; }
    bool PerUserRegistration() const { return m_perUser; }

private:
    HRESULT RunScript(bool registering);

    plat::com::ServerModule m_server;
    CRITICAL_SECTION m_lock;
    IClassFactory* m_factory = nullptr;          // the cached class object (one reference)
    IGlobalInterfaceTable* m_git = nullptr;
    std::atomic<bool> m_perUser{false};
};

// The library's module.
CacqbridgeModule& AcqbridgeModule();

}  // namespace ZQWIA
