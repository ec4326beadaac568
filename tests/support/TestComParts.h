// Parts shared by the in-process COM servers that tests build: the IUnknown and IDispatch of a
// test object, the class factory of the server's one class, the body of DllGetClassObject, and
// record information to build on.
#pragma once

#include <windows.h>

#include <atomic>

namespace qvtest {

// IUnknown, and an IDispatch without type information, for a test object that offers a dual
// interface Primary (answered also for IUnknown and IDispatch) and a second interface Secondary.
// The object starts with one reference, deletes itself with its last Release and counts itself in
// `liveObjects` while it lives. Reference counting is thread-safe.
template <class Primary, class Secondary>
class CTestComObjectT : public Primary, public Secondary {
public:
    CTestComObjectT(const IID& primaryIid, const IID& secondaryIid, std::atomic<ULONG>& liveObjects)
        : m_primaryIid(primaryIid), m_secondaryIid(secondaryIid), m_liveObjects(liveObjects) {
        ++m_liveObjects;
    }
    CTestComObjectT(const CTestComObjectT&) = delete;
    CTestComObjectT& operator=(const CTestComObjectT&) = delete;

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
    virtual ~CTestComObjectT() { --m_liveObjects; }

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
class CTestClassFactoryT final : public IClassFactory {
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

// Record information whose references are not counted (a static or stack object) and whose
// methods answer E_NOTIMPL (RecordCreate null, IsMatchingType FALSE): a test overrides what it
// needs.
class CTestRecordInfo : public IRecordInfo {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IRecordInfo) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IRecordInfo*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP RecordInit(PVOID) override { return E_NOTIMPL; }
    STDMETHODIMP RecordClear(PVOID) override { return E_NOTIMPL; }
    STDMETHODIMP RecordCopy(PVOID, PVOID) override { return E_NOTIMPL; }
    STDMETHODIMP GetGuid(GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSize(ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetField(PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldNoCopy(PVOID, LPCOLESTR, VARIANT*, PVOID*) override { return E_NOTIMPL; }
    STDMETHODIMP PutField(ULONG, PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP PutFieldNoCopy(ULONG, PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldNames(ULONG*, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP_(BOOL) IsMatchingType(IRecordInfo*) override { return FALSE; }
    STDMETHODIMP_(PVOID) RecordCreate() override { return nullptr; }
    STDMETHODIMP RecordCreateCopy(PVOID, PVOID*) override { return E_NOTIMPL; }
    STDMETHODIMP RecordDestroy(PVOID) override { return E_NOTIMPL; }

protected:
    ~CTestRecordInfo() = default;
};

}  // namespace qvtest
