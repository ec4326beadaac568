// The discovery proxy stand-in: class factory, proxy object and the shared script.
#include "tests/devicemanager/discoveryserver/DiscoveryServerStandIn.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace {

struct StoredAnswer {
    HRESULT result = S_OK;
    INT messageType = 0;
    DWORD services = 0;
    DWORD networkType = 0;
    std::u16string texts[8];
    bool present[8] = {};
};

struct Script {
    std::mutex lock;
    std::map<std::u16string, StoredAnswer> answers;  // "id:<text>" / "address:<text>"
    std::u16string searches;
};

// Created on the first call and never freed; a function-local static is initialised once even when
// several threads make the first call.
Script& TheScript() {
    static Script* script = new Script();
    return *script;
}

// Count of live Proxy objects, raised in the constructor and lowered in the destructor, which
// LiveObjects reports.
std::atomic<ULONG> g_objects{0};

// Returns a new BSTR that the caller owns, or null when the field was not set; a present but empty
// text gives an empty BSTR, not null.
BSTR Copy(const StoredAnswer& answer, int field) {
    return answer.present[field] ? SysAllocStringLen(answer.texts[field].data(), static_cast<UINT>(answer.texts[field].size()))
                                 : nullptr;
}

class Proxy final : public QVDiscovery::IDiscoveryProxySearch, public IDiscoveryStandInScript {
public:
    Proxy() { ++g_objects; }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // IUnknown and IDispatch both resolve to the search interface, so identity queries on
        // either interface give the same pointer.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == QVDiscovery::IID_IDiscoveryProxySearch)
            *object = static_cast<QVDiscovery::IDiscoveryProxySearch*>(this);
        else if (riid == IID_IDiscoveryStandInScript)
            *object = static_cast<IDiscoveryStandInScript*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // Each successful query adds a reference that the caller must release.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Deletes the object when the count reaches zero; the destructor is private, so this is the
    // only way a proxy is destroyed.
    STDMETHODIMP_(ULONG) Release() override {
        ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }
    // The dispatch members report no type info and refuse calls by name, so only the vtable
    // methods can be used.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    STDMETHODIMP SearchById(BSTR id, QVDiscovery::ProxyMessage* result) override { return Answer(u"id:", id, result); }
    STDMETHODIMP SearchByAddress(BSTR address, QVDiscovery::ProxyMessage* result) override {
        return Answer(u"address:", address, result);
    }

    // Stores an answer for a later search: byId picks the "id:" or "address:" prefix, and text
    // completes the key. Storing the same key again replaces the earlier answer; for example,
    // SetAnswer(TRUE, L"urn:x", a) makes SearchById("urn:x") return a.
    STDMETHODIMP SetAnswer(BOOL byId, LPCWSTR text, const StandInAnswer* answer) override {
        if (!text || !answer) return E_POINTER;
        StoredAnswer stored;
        stored.result = answer->result;
        stored.messageType = answer->messageType;
        stored.services = answer->services;
        stored.networkType = answer->networkType;
        // This order fixes the indices that Answer reads back through Copy, with 0 as context and
        // 7 as serialNumber.
        LPCWSTR texts[8] = {answer->context,   answer->id,           answer->mac,       answer->hostName,
                            answer->ipAddress, answer->manufacturer, answer->modelName, answer->serialNumber};
        for (int i = 0; i < 8; ++i) {
            stored.present[i] = texts[i] != nullptr;
            if (texts[i]) stored.texts[i] = texts[i];
        }
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        script.answers[std::u16string(byId ? u"id:" : u"address:") + text] = stored;
        return S_OK;
    }
    // Empties the answers and the search log for every proxy in the process, because the script is
    // shared.
    STDMETHODIMP Clear() override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        script.answers.clear();
        script.searches.clear();
        return S_OK;
    }
    STDMETHODIMP GetSearches(BSTR* searches) override {
        if (!searches) return E_POINTER;
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        *searches = SysAllocStringLen(script.searches.data(), static_cast<UINT>(script.searches.size()));
        return *searches ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP_(ULONG) LiveObjects() override { return g_objects.load(); }

private:
    ~Proxy() { --g_objects; }

    // The key is kind followed by text, and a null BSTR gives the bare prefix. Every search is
    // logged before the lookup, including searches with no answer. An unscripted key gives S_OK
    // with messageType 1 and leaves the other fields of result untouched.
    HRESULT Answer(const std::u16string& kind, BSTR text, QVDiscovery::ProxyMessage* result) {
        if (!result) return E_POINTER;
        std::u16string key = kind + (text ? std::u16string(text, SysStringLen(text)) : std::u16string());
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        script.searches += key + u"\n";
        auto found = script.answers.find(key);
        if (found == script.answers.end()) {
            result->messageType = 1;
            return S_OK;
        }
        const StoredAnswer& answer = found->second;
        // A failing stored result returns before any field is written, so result keeps whatever
        // the caller put in it.
        if (FAILED(answer.result)) return answer.result;
        result->messageType = answer.messageType;
        result->services = answer.services;
        result->networkType = answer.networkType;
        result->context = Copy(answer, 0);
        result->id = Copy(answer, 1);
        result->mac = Copy(answer, 2);
        result->hostName = Copy(answer, 3);
        result->ipAddress = Copy(answer, 4);
        result->manufacturer = Copy(answer, 5);
        result->modelName = Copy(answer, 6);
        result->serialNumber = Copy(answer, 7);
        // The stored result may be a success code other than S_OK, and that code is passed on.
        return answer.result;
    }

    // Starts at 1, so the creator holds the first reference.
    std::atomic<ULONG> m_refs{1};
};

class Factory final : public IClassFactory {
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
    // The factory is a global object, so its counts are fixed values and it is never deleted.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The new proxy holds one reference, and a successful QueryInterface adds a second.
        // Release drops the creator's reference, so on success the caller holds the only one, and
        // on failure the proxy is deleted here.
        Proxy* proxy = new Proxy();
        HRESULT hr = proxy->QueryInterface(riid, object);
        proxy->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Any other class gives CLASS_E_CLASSNOTAVAILABLE; every request gets the same global factory.
    if (clsid != QVDiscovery::CLSID_DiscoveryProxy) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}
