// Parts shared by the small in-process COM servers of the tools (the outside components'
// stand-ins) and of the tests: the IUnknown and IDispatch of an object, the class factory of the
// server's one class, and the body of DllGetClassObject.
#pragma once

#include <windows.h>

#include <atomic>

namespace qvkit {

// IUnknown, and an IDispatch without type information, for an object that offers a dual
// interface Primary (answered also for IUnknown and IDispatch) and a second interface Secondary.
// The object starts with one reference, deletes itself with its last Release and counts itself in
// `liveObjects` while it lives. Reference counting is thread-safe.
template <class Primary, class Secondary>
class CComObjectT : public Primary, public Secondary {
public:
    CComObjectT(const IID& primaryIid, const IID& secondaryIid, std::atomic<ULONG>& liveObjects)
        : m_primaryIid(primaryIid), m_secondaryIid(secondaryIid), m_liveObjects(liveObjects) {
        ++m_liveObjects;
    }
    CComObjectT(const CComObjectT&) = delete;
    CComObjectT& operator=(const CComObjectT&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == m_primaryIid)
            *object = static_cast<Primary*>(this);
        else if (riid == m_secondaryIid)
            *object = static_cast<Secondary*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }
    // A reference, unless the last one has gone and the object is being deleted (for a test
    // server that finds its objects through a table of its own).
    bool TryAddRef() {
        ULONG refs = m_refs.load();
        while (refs != 0)
            if (m_refs.compare_exchange_weak(refs, refs + 1)) return true;
        return false;
    }

    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

protected:
    virtual ~CComObjectT() { --m_liveObjects; }

private:
    const IID& m_primaryIid;
    const IID& m_secondaryIid;
    std::atomic<ULONG>& m_liveObjects;
    std::atomic<ULONG> m_refs{1};
};

// The class factory of a server's one class, whose objects are default-constructed Objects that
// start with one reference. The factory is a static object of the server: it counts no
// references, and refuses aggregation.
template <class Object>
class CClassFactoryT final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Object* created = new Object();
        HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// The body of DllGetClassObject for a server that serves the one class `served` through
// `factory`.
inline HRESULT GetClassObjectOf(IClassFactory& factory, REFCLSID served, REFCLSID clsid, REFIID riid,
                                LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != served) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}

}  // namespace qvkit
