// The in-process COM server machinery a server library is built on: the module's lock count, a
// class factory with aggregation, the object root that gives a class its (delegating and
// non-delegating) IUnknown, and the registrar that runs a registration script.
//
// ServerModule and ClassFactory are per library: each server keeps its own module object, so its
// lock count is its own. Thread-safe: the counts are atomic; the registrar works through the
// registry's own locking.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifndef DISP_E_EXCEPTION
#define DISP_E_EXCEPTION ((HRESULT)0x80020009u)
#endif

namespace plat::com {

// The lock count of one server module: its live objects and the LockServer locks of its class
// factories. DllCanUnloadNow answers S_OK only when it is 0.
class ServerModule {
public:
    // `libid` is the server's type library; `addressInModule` any address inside the server
    // library (its module path is what %MODULE% stands for in registration scripts).
    void Init(const GUID& libid, const void* addressInModule);
    void Term();
    LONG Lock() { return ++m_lockCount; }
    LONG Unlock() { return --m_lockCount; }
    LONG GetLockCount() const { return m_lockCount.load(); }
    HRESULT DllCanUnloadNow() const { return m_lockCount.load() == 0 ? S_OK : S_FALSE; }
    const GUID& GetLibId() const { return m_libid; }
    // The full path of the server library (empty before Init or when it cannot be found).
    std::u16string GetModulePath() const;
    // Runs `script` (registrar syntax) with %MODULE% replaced by the module path.
    HRESULT UpdateRegistryFromScript(const WCHAR* script, bool registering) const;

private:
    std::atomic<LONG> m_lockCount{0};
    GUID m_libid = GUID_NULL;
    const void* m_address = nullptr;
};

// ---- registration scripts ----
//
// The registrar's syntax:
//     HKCR { NoRemove CLSID { ForceRemove {clsid} = s 'text' { InprocServer32 = s '%MODULE%'
//            { val ThreadingModel = s 'Both' } } } }
// Roots HKCR, HKCU, HKLM, HKU (or their HKEY_ names); a key name is a word or a quoted text; a key
// may have a default value "= <type> '<text>'", named values "val <name> = <type> '<text>'" and a
// block of subkeys. Types: s (REG_SZ), e (REG_EXPAND_SZ), d (REG_DWORD, decimal or 0x hex).
// Quotes inside a text are doubled; %NAME% is replaced from the replacement map ("%%" is "%").
// Registering: ForceRemove keys are deleted whole first, keys and values are created, Delete
// keys are deleted. Unregistering: NoRemove keys are only walked into, ForceRemove keys are
// deleted whole, other keys are walked into and then deleted when no subkey is left (else only
// their listed named values are deleted).
struct RegScriptValue {
    std::u16string name;  // empty: the default value
    DWORD type = REG_SZ;
    std::u16string text;  // REG_SZ / REG_EXPAND_SZ
    DWORD number = 0;     // REG_DWORD
};

struct RegScriptKey {
    enum class Flag { None, NoRemove, ForceRemove, Delete };
    std::u16string name;
    Flag flag = Flag::None;
    std::vector<RegScriptValue> values;
    std::vector<RegScriptKey> subkeys;
};

struct RegScript {
    std::vector<std::pair<HKEY, RegScriptKey>> roots;  // each root's key holds the top keys
};

// Scripts longer than this, or nested deeper, are refused.
constexpr size_t kMaxRegScriptChars = 64 * 1024;
constexpr int kMaxRegScriptDepth = 32;

// Pure: parses `script` with the replacements applied. S_OK, or DISP_E_EXCEPTION with `error`
// naming the fault for a malformed script or an unknown replacement.
HRESULT ParseRegScript(const WCHAR* script, const std::map<std::u16string, std::u16string>& replacements,
                       RegScript& out, std::u16string* error = nullptr);
// Parses and applies the script. The first failing registry call ends the run with its
// HRESULT_FROM_WIN32.
HRESULT RunRegScript(const WCHAR* script, const std::map<std::u16string, std::u16string>& replacements,
                     bool registering);

// ---- objects ----

// The root of a COM class of the server: reference count, module lock, aggregation.
// A class derives from its interfaces and from ObjectRoot, answers FindInterface, and routes its
// interfaces' IUnknown methods to the delegating ones with PLAT_COM_DELEGATING_UNKNOWN.
// Thread-safe reference counting; the object's own state is the class's business.
class ObjectRoot {
public:
    ObjectRoot(ServerModule& module, IUnknown* outer);
    virtual ~ObjectRoot();
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;

    // The object's own IUnknown (the one an aggregating outer object holds).
    IUnknown* InnerUnknown() { return &m_inner; }

    // Creates a T (constructor (ServerModule&, IUnknown* outer)), runs FinalConstruct and hands out
    // `riid`. With an outer object only IID_IUnknown may be asked for (else CLASS_E_NOAGGREGATION)
    // and the inner IUnknown is handed out.
    template <class T>
    static HRESULT Create(ServerModule& module, IUnknown* outer, REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && !IsEqualGUID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        T* object = new (std::nothrow) T(module, outer);
        if (!object) return E_OUTOFMEMORY;
        return object->Finish(riid, ppv);
    }

protected:
    // The interface pointer for `riid` (IID_IUnknown is answered by the root), or null.
    virtual void* FindInterface(REFIID riid) = 0;
    virtual HRESULT FinalConstruct() { return S_OK; }
    virtual void FinalRelease() {}

    HRESULT DelegatingQueryInterface(REFIID riid, void** ppv);
    ULONG DelegatingAddRef();
    ULONG DelegatingRelease();

private:
    struct Inner : IUnknown {
        ObjectRoot* owner = nullptr;
        STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
        STDMETHOD_(ULONG, AddRef)() override;
        STDMETHOD_(ULONG, Release)() override;
    };
    HRESULT Finish(REFIID riid, void** ppv);

    Inner m_inner;
    std::atomic<LONG> m_refCount{0};
    IUnknown* m_outer;
    ServerModule& m_module;
};

// Puts the three IUnknown methods of every interface of a class on the delegating ones.
#define PLAT_COM_DELEGATING_UNKNOWN                                                                      \
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return DelegatingQueryInterface(riid, ppv); } \
    STDMETHOD_(ULONG, AddRef)() override { return DelegatingAddRef(); }                                  \
    STDMETHOD_(ULONG, Release)() override { return DelegatingRelease(); }

// The class factory of T: CreateInstance through ObjectRoot::Create<T>, LockServer on the module.
// A factory lives for as long as it has references, and each reference locks the module.
template <class T>
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(ServerModule& module) : m_module(module) { m_module.Lock(); }
    ~ClassFactory() { m_module.Unlock(); }

    // Hands out a new factory asking for `riid` (IID_IClassFactory or IID_IUnknown).
    static HRESULT Get(ServerModule& module, REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        auto* factory = new (std::nothrow) ClassFactory(module);
        if (!factory) return E_OUTOFMEMORY;
        factory->AddRef();
        HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++m_refCount); }
    STDMETHOD_(ULONG, Release)() override {
        LONG count = --m_refCount;
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
        return ObjectRoot::Create<T>(m_module, outer, riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL lock) override {
        if (lock)
            m_module.Lock();
        else
            m_module.Unlock();
        return S_OK;
    }

private:
    std::atomic<LONG> m_refCount{0};
    ServerModule& m_module;
};

}  // namespace plat::com
