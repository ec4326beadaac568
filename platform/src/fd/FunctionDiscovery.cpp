// The stand-in Function Discovery object: scripted PnP function instances with read-only property
// stores and a PnP-X association service (platform/fdseed.h, win/functiondiscovery.h).
#include <windows.h>

#include "../com/StandInServer.h"
#include "platform/fdseed.h"
#include "platform/text.h"
#include "win/functiondiscovery.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat::fd {

namespace {

// Shared state behind the COM objects and the free functions below; the lock guards both vectors,
// and every reader or writer takes it.
struct Script {
    std::mutex lock;
    std::vector<Instance> instances;
    std::vector<std::u16string> log;
};

Script& TheScript() {
    static Script* script = new Script;  // outlives every static user
    return *script;
}

std::atomic<LONG> g_live{0};

// Reference counting of the stand-in's objects; each object answers IUnknown and its one interface.
template <class I>
class Object : public I {
public:
    explicit Object(const IID& iid) : m_iid(iid) { ++g_live; }
    virtual ~Object() { --g_live; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    // A successful query hands back this same object cast to I, whether IUnknown, the object's own
    // IID or an IID accepted by Also was asked for, and adds one reference the caller must
    // release.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == m_iid || Also(riid)) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1, so whoever calls new owns that first reference; Release deletes the
    // object when the count reaches zero.
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_count); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG left = --m_count;
        if (left == 0) delete this;
        return ULONG(left);
    }

protected:
    // Hook for a subclass to answer one more IID with the same pointer; FunctionInstance uses it
    // for IServiceProvider, whose QueryService is among its own methods.
    virtual bool Also(REFIID) { return false; }

private:
    const IID m_iid;
    std::atomic<LONG> m_count{1};
};

// Copies the text with its terminator into CoTaskMemAlloc memory, which the receiver frees; "ab"
// takes 3 WCHARs (6 bytes). Returns null when allocation fails.
LPWSTR CoText(const std::u16string& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return copy;
}

// Property store over a copy of one scripted instance, taken when the store is created, so later
// changes to the script do not show through it.
class Store : public Object<IPropertyStore> {
public:
    explicit Store(Instance instance) : Object(IID_IPropertyStore), m_instance(std::move(instance)) {}
    STDMETHODIMP GetCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        // Only keys whose field is non-empty are counted; an instance with just a friendly name
        // and types gives 2.
        for (const PROPERTYKEY* key : Keys()) *count += Holds(*key) ? 1 : 0;
        return S_OK;
    }
    STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) override {
        if (!key) return E_POINTER;
        // The index counts only held keys, in Keys() order; with a friendly name and types held,
        // index 1 selects PKEY_PNPX_Types and index 2 gives E_INVALIDARG.
        for (const PROPERTYKEY* k : Keys())
            if (Holds(*k) && index-- == 0) {
                *key = *k;
                return S_OK;
            }
        return E_INVALIDARG;
    }
    STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (!value) return E_POINTER;
        PropVariantInit(value);
        if (key == PKEY_Device_FriendlyName) return Text(m_instance.friendlyName, value);
        if (key == PKEY_PNPX_GlobalIdentity) return Text(m_instance.globalIdentity, value);
        if (key == PKEY_PNPX_SerialNumber) return Text(m_instance.serialNumber, value);
        if (key == PKEY_PNPX_IpAddress) return List(m_instance.ipAddresses, value);
        if (key == PKEY_PNPX_Types) return List(m_instance.types, value);
        // A key this store does not know, or one whose field is empty, yields S_OK with the value
        // left VT_EMPTY by PropVariantInit.
        return S_OK;
    }
    STDMETHODIMP SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_ACCESSDENIED; }
    STDMETHODIMP Commit() override { return E_ACCESSDENIED; }

private:
    static std::vector<const PROPERTYKEY*> Keys() {
        return {&PKEY_Device_FriendlyName, &PKEY_PNPX_GlobalIdentity, &PKEY_PNPX_SerialNumber, &PKEY_PNPX_IpAddress,
                &PKEY_PNPX_Types};
    }
    bool Holds(REFPROPERTYKEY key) const {
        if (key == PKEY_Device_FriendlyName) return !m_instance.friendlyName.empty();
        if (key == PKEY_PNPX_GlobalIdentity) return !m_instance.globalIdentity.empty();
        if (key == PKEY_PNPX_SerialNumber) return !m_instance.serialNumber.empty();
        if (key == PKEY_PNPX_IpAddress) return !m_instance.ipAddresses.empty();
        // Any key other than the first four is treated as PKEY_PNPX_Types; only keys from Keys()
        // reach this.
        return !m_instance.types.empty();
    }
    static HRESULT Text(const std::u16string& text, PROPVARIANT* value) {
        if (text.empty()) return S_OK;
        value->pwszVal = CoText(text);
        if (!value->pwszVal) return E_OUTOFMEMORY;
        value->vt = VT_LPWSTR;
        return S_OK;
    }
    // cElems starts at zero from PropVariantInit and rises only after each string is copied, so on
    // a failed copy PropVariantClear frees just the strings already made plus the array.
    static HRESULT List(const std::vector<std::u16string>& texts, PROPVARIANT* value) {
        if (texts.empty()) return S_OK;
        auto* elements = static_cast<LPWSTR*>(CoTaskMemAlloc(texts.size() * sizeof(LPWSTR)));
        if (!elements) return E_OUTOFMEMORY;
        value->vt = VT_VECTOR | VT_LPWSTR;
        value->calpwstr.pElems = elements;
        for (const auto& text : texts) {
            elements[value->calpwstr.cElems] = CoText(text);
            if (!elements[value->calpwstr.cElems]) {
                PropVariantClear(value);
                return E_OUTOFMEMORY;
            }
            ++value->calpwstr.cElems;
        }
        return S_OK;
    }

    const Instance m_instance;
};

// PnP-X association service for one instance: every call appends its name and the instance id to
// the script's log, and the HRESULT returned comes from the instance's scripted fields
// (Unassociate always succeeds).
class Association : public Object<IPNPXAssociation> {
public:
    explicit Association(Instance instance) : Object(IID_IPNPXAssociation), m_instance(std::move(instance)) {}
    STDMETHODIMP Associate(PCWSTR) override { return Record(u"Associate ", m_instance.associate, false); }
    STDMETHODIMP Unassociate(PCWSTR) override { return Record(u"Unassociate ", S_OK, false); }
    STDMETHODIMP Delete(PCWSTR) override { return Record(u"Delete ", m_instance.remove, true); }

private:
    HRESULT Record(const std::u16string& call, HRESULT answer, bool remove) {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        script.log.push_back(call + m_instance.id);
        // Delete drops the instance from the live script only when it succeeds; every entry with
        // that id goes, but collections and objects already handed out keep their own copies.
        if (remove && answer == S_OK)
            std::erase_if(script.instances, [&](const Instance& i) { return i.id == m_instance.id; });
        return answer;
    }
    const Instance m_instance;
};

class FunctionInstance : public Object<IFunctionInstance> {
public:
    explicit FunctionInstance(Instance instance) : Object(IID_IFunctionInstance), m_instance(std::move(instance)) {}
    STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (service != SID_PNPXAssociation) return E_NOINTERFACE;
        // A fresh association object is made on each call; releasing the creation reference after
        // the query leaves the caller holding the only one, or deletes the object when the query
        // fails.
        auto* association = new (std::nothrow) Association(m_instance);
        if (!association) return E_OUTOFMEMORY;
        HRESULT hr = association->QueryInterface(riid, object);
        association->Release();
        return hr;
    }
    STDMETHODIMP GetID(PWSTR* id) override { return Copy(m_instance.id, id); }
    // The provider instance ID is the same scripted id that GetID returns.
    STDMETHODIMP GetProviderInstanceID(PWSTR* id) override { return Copy(m_instance.id, id); }
    STDMETHODIMP OpenPropertyStore(DWORD access, IPropertyStore** store) override {
        if (!store) return E_POINTER;
        *store = nullptr;
        // Only a request for exactly STGM_READ is served; a scripted openStore failure is returned
        // as it stands.
        if (access != STGM_READ) return E_ACCESSDENIED;
        if (m_instance.openStore != S_OK) return m_instance.openStore;
        *store = new (std::nothrow) Store(m_instance);
        return *store ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetCategory(PWSTR* category, PWSTR* subCategory) override {
        // The category is always the PnP one and the subcategory always null.
        if (!category || !subCategory) return E_POINTER;
        *category = CoText(FCTN_CATEGORY_PNP);
        *subCategory = nullptr;
        return *category ? S_OK : E_OUTOFMEMORY;
    }

protected:
    bool Also(REFIID riid) override { return riid == IID_IServiceProvider; }

private:
    static HRESULT Copy(const std::u16string& text, PWSTR* out) {
        if (!out) return E_POINTER;
        *out = CoText(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    const Instance m_instance;
};

// Collection over a copy of the instances taken when it was made; each Item call builds a new
// FunctionInstance, so two calls for one index give two distinct objects.
class Collection : public Object<IFunctionInstanceCollection> {
public:
    explicit Collection(std::vector<Instance> instances)
        : Object(IID_IFunctionInstanceCollection), m_instances(std::move(instances)) {}
    STDMETHODIMP GetCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = DWORD(m_instances.size());
        return S_OK;
    }
    STDMETHODIMP Get(PCWSTR id, DWORD* index, IFunctionInstance** instance) override {
        if (!id || !index || !instance) return E_POINTER;
        *instance = nullptr;
        // Linear search by exact id; with duplicate ids, the first one wins.
        for (DWORD i = 0; i < m_instances.size(); ++i)
            if (m_instances[i].id == id) {
                *index = i;
                return Item(i, instance);
            }
        return E_INVALIDARG;
    }
    STDMETHODIMP Item(DWORD index, IFunctionInstance** instance) override {
        if (!instance) return E_POINTER;
        *instance = nullptr;
        if (index >= m_instances.size()) return E_INVALIDARG;
        *instance = new (std::nothrow) FunctionInstance(m_instances[index]);
        return *instance ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP Add(IFunctionInstance*) override { return E_NOTIMPL; }
    STDMETHODIMP Remove(DWORD, IFunctionInstance**) override { return E_NOTIMPL; }
    STDMETHODIMP Delete(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteAll() override { return E_NOTIMPL; }

private:
    const std::vector<Instance> m_instances;
};

class FunctionDiscovery : public Object<IFunctionDiscovery> {
public:
    FunctionDiscovery() : Object(IID_IFunctionDiscovery) {}
    // Only the PnP category, compared without case, receives a copy of the scripted instances; any
    // other category succeeds with an empty collection.
    STDMETHODIMP GetInstanceCollection(PCWSTR category, PCWSTR, BOOL,
                                       IFunctionInstanceCollection** collection) override {
        if (!collection) return E_POINTER;
        *collection = nullptr;
        if (!category) return E_INVALIDARG;
        std::vector<Instance> instances;
        if (plat::EqualsNoCase(category, FCTN_CATEGORY_PNP)) {
            Script& script = TheScript();
            std::lock_guard<std::mutex> guard(script.lock);
            instances = script.instances;
        }
        *collection = new (std::nothrow) Collection(std::move(instances));
        return *collection ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetInstance(PCWSTR id, IFunctionInstance** instance) override {
        if (!id || !instance) return E_POINTER;
        *instance = nullptr;
        // Searches the live script under its lock, so an instance removed by a successful Delete
        // is no longer found (E_INVALIDARG).
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        for (const Instance& i : script.instances)
            if (i.id == id) {
                *instance = new (std::nothrow) FunctionInstance(i);
                return *instance ? S_OK : E_OUTOFMEMORY;
            }
        return E_INVALIDARG;
    }
    STDMETHODIMP CreateInstanceCollectionQuery(PCWSTR, PCWSTR, BOOL, IFunctionDiscoveryNotification*, FDQUERYCONTEXT*,
                                               IFunctionInstanceCollectionQuery**) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP CreateInstanceQuery(PCWSTR, IFunctionDiscoveryNotification*, FDQUERYCONTEXT*,
                                     IFunctionInstanceQuery**) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP AddInstance(SystemVisibilityFlags, PCWSTR, PCWSTR, PCWSTR, IFunctionInstance**) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP RemoveInstance(SystemVisibilityFlags, PCWSTR, PCWSTR, PCWSTR) override { return E_NOTIMPL; }
};

}  // namespace

// Appends without checking for duplicate ids; lookups by id then find the earliest one.
void AddInstance(const Instance& instance) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.lock);
    script.instances.push_back(instance);
}

// Empties both the instances and the log; objects already created keep their own copies of their
// instances.
void Reset() {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.lock);
    script.instances.clear();
    script.log.clear();
}

// Returns a copy taken under the lock, so callers can read it while association calls go on
// logging.
std::vector<std::u16string> AssociationLog() {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.lock);
    return script.log;
}

LONG LiveObjects() { return g_live.load(); }

DWORD RegisterServer(const std::u16string& libraryPath) {
    return com::RegisterServerLibrary(CLSID_FunctionDiscovery, u"InprocServer32", libraryPath);
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    return com::GetClassObject<com::Factory<FunctionDiscovery>>(clsid, CLSID_FunctionDiscovery, g_live, iid, object);
}

}  // namespace plat::fd
