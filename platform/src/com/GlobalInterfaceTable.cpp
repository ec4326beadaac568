// The process's Global Interface Table and the class object that CoCreateInstance of
// CLSID_StdGlobalInterfaceTable reaches.
#include "ComInternal.h"

#include "win/objidl.h"

#include <map>
#include <mutex>

namespace {

// The table maps cookies to interface pointers and holds one reference on each. The riid given at
// registration is ignored: objects are stored as IUnknown and cast to the wanted interface by
// QueryInterface on retrieval. One mutex guards both the map and the cookie counter.
class GlobalInterfaceTable final : public IGlobalInterfaceTable {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // Both identities return the same pointer without AddRef, since this object does not count
        // references.
        if (riid != IID_IUnknown && riid != IID_IGlobalInterfaceTable) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IGlobalInterfaceTable*>(this);
        return S_OK;
    }
    // One object for the life of the process: references are not counted.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID, DWORD* pdwCookie) override {
        if (!pdwCookie) return E_INVALIDARG;
        *pdwCookie = 0;
        if (!pUnk) return E_INVALIDARG;
        if (!plat::com::ThreadInApartment()) return CO_E_NOTINITIALIZED;
        // The table's reference is taken before the entry exists and is held until
        // RevokeInterfaceFromGlobal.
        pUnk->AddRef();
        std::lock_guard<std::mutex> guard(m_lock);
        // Zero is skipped because it is what failure writes, and cookies still in use are skipped
        // after the counter wraps. For example, after 0xFFFFFFFF the next cookie is 1, if 1 is
        // free.
        do {
            ++m_lastCookie;
        } while (m_lastCookie == 0 || m_entries.count(m_lastCookie));
        m_entries[m_lastCookie] = pUnk;
        *pdwCookie = m_lastCookie;
        return S_OK;
    }

    STDMETHODIMP RevokeInterfaceFromGlobal(DWORD dwCookie) override {
        if (!plat::com::ThreadInApartment()) return CO_E_NOTINITIALIZED;
        IUnknown* revoked = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_entries.find(dwCookie);
            // An unknown or already revoked cookie gives E_INVALIDARG.
            if (it == m_entries.end()) return E_INVALIDARG;
            revoked = it->second;
            m_entries.erase(it);
        }
        revoked->Release();  // outside the lock: the object's last release may call the table
        return S_OK;
    }

    STDMETHODIMP GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
        if (!ppv) return E_INVALIDARG;
        *ppv = nullptr;
        if (!plat::com::ThreadInApartment()) return CO_E_NOTINITIALIZED;
        IUnknown* object = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_entries.find(dwCookie);
            if (it == m_entries.end()) return E_INVALIDARG;
            object = it->second;
            // The AddRef happens under the lock, so a concurrent revoke cannot free the object
            // between the lookup and the QueryInterface below. The temporary reference is dropped
            // afterwards, and the caller keeps the reference that QueryInterface gave.
            object->AddRef();
        }
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

private:
    std::mutex m_lock;
    std::map<DWORD, IUnknown*> m_entries;
    DWORD m_lastCookie = 0;
};

// Every CreateInstance call hands out the same single table, so all creators of
// CLSID_StdGlobalInterfaceTable share one set of cookies.
class GlobalInterfaceTableFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        // Kept for the life of the process, past the static destructors of other libraries.
        static auto* table = new GlobalInterfaceTable();
        return table->QueryInterface(riid, ppv);
    }
    // This does nothing, because the factory lives in static storage and is never unloaded.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

}  // namespace

IClassFactory* plat::com::BuiltInClassObject(REFCLSID clsid) {
    static GlobalInterfaceTableFactory factory;
    // Any other class gets null, which sends CoGetClassObject on to the registry.
    return clsid == CLSID_StdGlobalInterfaceTable ? &factory : nullptr;
}
