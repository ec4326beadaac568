// What the platform's stand-in COM servers share (Function Discovery, the desktop shell, Task
// Scheduler): their objects' reference counting, a class factory, the registration of the library
// that serves a class, and IDispatch without type information. Thread-safe.
#pragma once

#include <windows.h>

#include <atomic>
#include <new>
#include <string>

namespace plat::com {

// Writes the library's host path as the default value of HKCR\CLSID\{clsid}\<serverKey>
// ("InprocServer32" or "LocalServer32") in the current root's registry. A Windows error.
DWORD RegisterServerLibrary(REFCLSID clsid, const char16_t* serverKey, const std::u16string& libraryPath);

// The reference count of a stand-in object, which also counts the live objects of its server.
class Counted {
public:
    explicit Counted(std::atomic<LONG>& live) : m_live(live) { ++m_live; }
    virtual ~Counted() { --m_live; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

protected:
    ULONG Add() { return ULONG(++m_count); }
    ULONG Drop() {
        LONG left = --m_count;
        if (left == 0) delete this;
        return ULONG(left);
    }

private:
    std::atomic<LONG>& m_live;
    std::atomic<LONG> m_count{1};
};

// Hands out a reference to the object through an out-parameter.
template <class T>
HRESULT HandOut(T* object, void** out) {
    *out = object;
    object->AddRef();
    return S_OK;
}

// Creation always goes ahead.
inline HRESULT AlwaysCreate(bool&) { return S_OK; }

// A class factory of the server's top object: `Make(noObject)` is asked before each creation and
// answers a failure to report it, or a success, with `noObject` set for one that hands out nothing.
template <class Object, HRESULT (*Make)(bool& noObject) = AlwaysCreate>
class Factory : public IClassFactory, Counted {
public:
    explicit Factory(std::atomic<LONG>& live) : Counted(live) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) return HandOut(this, object);
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return Add(); }
    STDMETHODIMP_(ULONG) Release() override { return Drop(); }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        bool noObject = false;
        HRESULT hr = Make(noObject);
        if (FAILED(hr) || noObject) return hr;
        auto* created = new (std::nothrow) Object;
        if (!created) return E_OUTOFMEMORY;
        hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// DllGetClassObject of a server with one class.
template <class FactoryType>
HRESULT GetClassObject(REFCLSID clsid, REFCLSID served, std::atomic<LONG>& live, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != served) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) FactoryType(live);
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

}  // namespace plat::com

// IUnknown's counting and IDispatch without type information, for a class deriving from
// plat::com::Counted.
#define QV_STANDIN_COUNTING                                  \
    STDMETHODIMP_(ULONG) AddRef() override { return Add(); } \
    STDMETHODIMP_(ULONG) Release() override { return Drop(); }

#define QV_STANDIN_DISPATCH                                                                           \
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {                                            \
        if (!count) return E_POINTER;                                                                \
        *count = 0;                                                                                  \
        return S_OK;                                                                                 \
    }                                                                                                \
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                 \
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; } \
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
        return E_NOTIMPL;                                                                            \
    }
