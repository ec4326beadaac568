// CacqbridgeModule: lock count, the cached class object, the global interface table and the
// registration of `acqbridge`.
#include "wia/acqbridge/AcqbridgeModule.h"

#include "wia/WiaLog.h"
#include "wia/acqbridge/Acqbridge.h"

#include <new>

namespace ZQWIA {

namespace {

// {4F5D2DA1-0B01-4F8D-8AC7-C5EBAAB33CE4}
constexpr const WCHAR* kAppId = u"{4F5D2DA1-0B01-4F8D-8AC7-C5EBAAB33CE4}";

// The registration script (resource REGISTRY 101) below its root: HKEY_CLASSES_ROOT, or the
// user's classes key for a per-user registration.
constexpr const WCHAR* kScriptBody =
    u"acqbridge.acqbridge.1 = s 'acqbridge Class'\n"
    u"{\n"
    u"    CLSID = s '{7171846B-1B31-436A-87F2-68D64135D22F}'\n"
    u"}\n"
    u"acqbridge.acqbridge = s 'acqbridge Class'\n"
    u"{\n"
    u"    CLSID = s '{7171846B-1B31-436A-87F2-68D64135D22F}'\n"
    u"    CurVer = s 'acqbridge.acqbridge.1'\n"
    u"}\n"
    u"NoRemove CLSID\n"
    u"{\n"
    u"    ForceRemove {7171846B-1B31-436A-87F2-68D64135D22F} = s 'acqbridge Class'\n"
    u"    {\n"
    u"        ProgID = s 'acqbridge.acqbridge.1'\n"
    u"        VersionIndependentProgID = s 'acqbridge.acqbridge'\n"
    u"        InprocServer32 = s '%MODULE%'\n"
    u"        {\n"
    u"            val ThreadingModel = s 'Both'\n"
    u"        }\n"
    u"        TypeLib = s '{1ECB2234-54B5-4C0E-B08A-577124AD61F3}'\n"
    u"    }\n"
    u"}\n";

// The class object: the module keeps one reference, which holds no lock on the module; every
// further reference (a client's) does, as does LockServer.
class CacqbridgeClassFactory final : public IClassFactory {
public:
    // The count starts at 1 for the module's own reference, taken when DllGetClassObject creates
    // the factory; that reference holds no module lock.
    explicit CacqbridgeClassFactory(CacqbridgeModule& module) : m_module(module) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Only IUnknown and IClassFactory are offered, and *ppv is already null when this refuses.
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        // The reference handed out goes through AddRef, so the first one a client takes locks the
        // module.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        const LONG refs = ++m_refs;
        // Only the step from 1 to 2 locks the module: the first client reference takes one lock,
        // and counts 3 and above share it.
        if (refs == 2) m_module.Lock();
        return static_cast<ULONG>(refs);
    }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG refs = --m_refs;
        // Falling back to the module's lone reference releases the client lock; reaching 0, after
        // the module's destructor released its reference, frees the object.
        if (refs == 1) m_module.Unlock();
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        // Each instance is built with the module's server object; `outer` is passed on for
        // aggregation, and riid and ppv decide the interface returned.
        return plat::com::ObjectRoot::Create<Cacqbridge>(m_module.Server(), outer, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        // Each LockServer(TRUE) raises the server's lock count and needs a matching
        // LockServer(FALSE) to bring it back.
        if (lock)
            m_module.Lock();
        else
            m_module.Unlock();
        return S_OK;
    }

private:
    std::atomic<LONG> m_refs{1};
    CacqbridgeModule& m_module;
};

// Registration runs in the system's default locale; the caller's comes back afterwards.
class SystemLocaleScope {
public:
    // The thread's locale is saved before switching, so the destructor restores it on every path
    // out of RegisterServer or UnregisterServer.
    SystemLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(GetSystemDefaultLCID()); }
    ~SystemLocaleScope() { SetThreadLocale(m_saved); }
    // Not copyable, so the saved locale is restored exactly once.
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    LCID m_saved;
};

}  // namespace

CacqbridgeModule::CacqbridgeModule(const void* addressInModule) {
    // The lock must exist before DllGetClassObject or GetGITPtr can enter it.
    InitializeCriticalSection(&m_lock);
    m_server.Init(LIBID_acqbridgeLib, addressInModule);
}

CacqbridgeModule::~CacqbridgeModule() {
    // Drops the module's own reference to the cached class object; if no client still holds one,
    // the factory deletes itself.
    if (m_factory) m_factory->Release();
    m_factory = nullptr;
    // The table is the process's and not counted.
    m_git = nullptr;
    // The server is terminated before the lock is deleted; the lock goes last because nothing
    // after it may enter it.
    m_server.Term();
    DeleteCriticalSection(&m_lock);
}

LONG CacqbridgeModule::Lock() { return m_server.Lock(); }

LONG CacqbridgeModule::Unlock() { return m_server.Unlock(); }

LONG CacqbridgeModule::GetLockCount() { return m_server.GetLockCount(); }

IGlobalInterfaceTable* CacqbridgeModule::GetGITPtr() {
    // Under the lock, concurrent first calls create a single table; a failed creation resets m_git
    // to null, so the next call tries again.
    EnterCriticalSection(&m_lock);
    if (!m_git &&
        FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                                reinterpret_cast<void**>(&m_git))))
        m_git = nullptr;
    // The pointer is returned without AddRef: callers borrow the module's pointer.
    IGlobalInterfaceTable* git = m_git;
    LeaveCriticalSection(&m_lock);
    return git;
}

void CacqbridgeModule::AddCommonRGSReplacements(std::map<std::u16string, std::u16string>& replacements) {
    // Fills the %APPID% placeholder of the registration scripts.
    replacements[u"APPID"] = kAppId;
}

HRESULT CacqbridgeModule::DllCanUnloadNow() { return m_server.DllCanUnloadNow(); }

HRESULT CacqbridgeModule::DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Other classes are refused before anything is allocated.
    if (!IsEqualGUID(rclsid, CLSID_acqbridge)) return CLASS_E_CLASSNOTAVAILABLE;
    EnterCriticalSection(&m_lock);
    // The factory is created once and cached; later calls reuse it.
    if (!m_factory) m_factory = new (std::nothrow) CacqbridgeClassFactory(*this);
    IClassFactory* factory = m_factory;
    LeaveCriticalSection(&m_lock);
    // Only a failed nothrow allocation leaves no factory.
    if (!factory) return E_OUTOFMEMORY;
    // QueryInterface runs outside the lock, and its AddRef takes the client reference that locks
    // the module.
    return factory->QueryInterface(riid, ppv);
}

HRESULT CacqbridgeModule::RunScript(bool registering) {
    std::map<std::u16string, std::u16string> replacements;
    replacements[u"MODULE"] = m_server.GetModulePath();
    // %MODULE% is the library's path; an empty path stops before any registry change.
    if (replacements[u"MODULE"].empty()) return E_UNEXPECTED;
    AddCommonRGSReplacements(replacements);
    const std::u16string body(kScriptBody);
    // Per-user registration wraps the same body in HKCU\Software\Classes, where NoRemove keeps
    // those parent keys on unregistering while ForceRemove in the body still deletes the class
    // key.
    const std::u16string script = m_perUser ? u"HKCU\n{\nNoRemove Software\n{\nNoRemove Classes\n{\n" + body + u"}\n}\n}\n"
                                            : u"HKCR\n{\n" + body + u"}\n";
    return plat::com::RunRegScript(script.c_str(), replacements, registering);
}

HRESULT CacqbridgeModule::RegisterServer() {
    SystemLocaleScope locale;
    // The module's script, then the class's (the same resource) with its categories (none).
    HRESULT hr = RunScript(true);
    // The second run happens only when the first succeeded, so the first failure is the result.
    if (SUCCEEDED(hr)) hr = RunScript(true);
    return hr;
}

HRESULT CacqbridgeModule::UnregisterServer() {
    SystemLocaleScope locale;
    HRESULT hr = RunScript(false);
    // The locale switch covers both runs, and a failed first run skips the second.
    if (SUCCEEDED(hr)) hr = RunScript(false);
    return hr;
}

}  // namespace ZQWIA
