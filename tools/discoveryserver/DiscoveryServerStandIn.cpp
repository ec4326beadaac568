// The discovery proxy stand-in: class factory, proxy object and the shared script.
#include "tools/discoveryserver/DiscoveryServerStandIn.h"
#include "tools/commandkit/ComServerParts.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace {

// One scripted answer as kept. The texts are copied out of the caller's strings, and present marks
// which were given, so a null text stays null while an empty one stays an empty string. Slots 0 to
// 7 follow the order SetAnswer fills them: context, id, mac, hostName, ipAddress, manufacturer,
// modelName, serialNumber.
struct StoredAnswer {
    HRESULT result = S_OK;
    INT messageType = 0;
    DWORD services = 0;
    DWORD networkType = 0;
    std::u16string texts[8];
    bool present[8] = {};
};

// Shared by every Proxy, with lock guarding both members. searches is the log of the keys Answer
// has seen, each followed by a newline.
struct Script {
    std::mutex lock;
    std::map<std::u16string, StoredAnswer> answers;  // "id:<text>" / "address:<text>"
    std::u16string searches;
};

Script& TheScript() {
    // Allocated once and never deleted, so it stays usable even while other statics are being
    // destroyed.
    static Script* script = new Script();
    return *script;
}

// Handed to every Proxy's base; LiveObjects reports its value.
std::atomic<ULONG> g_objects{0};

// Gives a new BSTR of the stored text, or null when that text was not given.
BSTR Copy(const StoredAnswer& answer, int field) {
    return answer.present[field] ? SysAllocStringLen(answer.texts[field].data(), static_cast<UINT>(answer.texts[field].size()))
                                 : nullptr;
}

class Proxy final : public qvkit::CComObjectT<QVDiscovery::IDiscoveryProxySearch, IDiscoveryStandInScript> {
public:
    Proxy() : CComObjectT(QVDiscovery::IID_IDiscoveryProxySearch, IID_IDiscoveryStandInScript, g_objects) {}

    STDMETHODIMP SearchById(BSTR id, QVDiscovery::ProxyMessage* result) override { return Answer(u"id:", id, result); }
    STDMETHODIMP SearchByAddress(BSTR address, QVDiscovery::ProxyMessage* result) override {
        return Answer(u"address:", address, result);
    }

    STDMETHODIMP SetAnswer(BOOL byId, LPCWSTR text, const StandInAnswer* answer) override {
        if (!text || !answer) return E_POINTER;
        StoredAnswer stored;
        stored.result = answer->result;
        stored.messageType = answer->messageType;
        stored.services = answer->services;
        stored.networkType = answer->networkType;
        LPCWSTR texts[8] = {answer->context,   answer->id,           answer->mac,       answer->hostName,
                            answer->ipAddress, answer->manufacturer, answer->modelName, answer->serialNumber};
        for (int i = 0; i < 8; ++i) {
            stored.present[i] = texts[i] != nullptr;
            if (texts[i]) stored.texts[i] = texts[i];
        }
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        // A second answer for the same kind and text replaces the first. SetAnswer(TRUE, u"dev1",
        // ...) stores under "id:dev1", which SearchById(u"dev1") later looks up.
        script.answers[std::u16string(byId ? u"id:" : u"address:") + text] = stored;
        return S_OK;
    }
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
    ~Proxy() override = default;

    HRESULT Answer(const std::u16string& kind, BSTR text, QVDiscovery::ProxyMessage* result) {
        if (!result) return E_POINTER;
        // The BSTR's own length is used, so the text is taken whole. A null BSTR gives the bare
        // kind, "id:" or "address:".
        std::u16string key = kind + (text ? std::u16string(text, SysStringLen(text)) : std::u16string());
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        // Every search is logged, including unscripted ones and those answered with a failure.
        script.searches += key + u"\n";
        auto found = script.answers.find(key);
        if (found == script.answers.end()) {
            result->messageType = 1;
            return S_OK;
        }
        const StoredAnswer& answer = found->second;
        // A failing answer returns before result is touched, so none of its texts are allocated.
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
        // A success code other than S_OK is handed back as scripted, with the record filled.
        return answer.result;
    }
};

qvkit::CClassFactoryT<Proxy> g_factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    return qvkit::GetClassObjectOf(g_factory, QVDiscovery::CLSID_DiscoveryProxy, clsid, riid, object);
}
