// The discovery object stand-in: its objects with their connection point and event thread, the
// record information of the event record, the script and the class factories.
#include "tests/status/discoveryobject/DiscoveryObjectStandIn.h"
#include "tests/support/TestComParts.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using QVDiscovery::ProxyMessage;
using namespace QVDiscoveryProxyCom;

// An event kept by the script, its texts owned.
struct StoredEvent {
    // The default kind is Proxy_SearchComplete, so a default-constructed StoredEvent, as Search
    // uses for an unscripted answer, fires that event with no argument.
    DISPID event = DISPID_Proxy_SearchComplete;
    std::u16string texts[8];  // context, id, mac, host name, IP address, manufacturer, model, serial
    // present keeps a null text apart from an empty one: FireOne gives a null BSTR for a null text
    // and an empty BSTR for "".
    bool present[8] = {};
    DWORD services = 0;
    DWORD networkType = 0;
    UINT code = 0;
    BYTE percent = 0;
};

// Copies the caller's events into owned storage so the script can keep them after SetAnswer or
// Fire returns; a null events pointer yields an empty list whatever count says.
std::vector<StoredEvent> Store(const StandInEvent* events, ULONG count) {
    std::vector<StoredEvent> stored;
    for (ULONG i = 0; events && i < count; ++i) {
        const StandInEvent& e = events[i];
        StoredEvent s;
        s.event = e.event;
        LPCWSTR texts[8] = {e.context, e.id, e.mac, e.hostName, e.ipAddress, e.manufacturer, e.modelName, e.serialNumber};
        for (int t = 0; t < 8; ++t) {
            s.present[t] = texts[t] != nullptr;
            if (texts[t]) s.texts[t] = texts[t];
        }
        s.services = e.services;
        s.networkType = e.networkType;
        s.code = e.code;
        s.percent = e.percent;
        stored.push_back(s);
    }
    return stored;
}

// The record information of the 80-byte event record: records in task memory whose BSTRs it
// frees and copies. One static object; its references are not counted.
class CRecordInfo final : public qvtest::CTestRecordInfo {
public:
    // Zero-fills the whole record, so all eight BSTR fields start null and RecordClear on a fresh
    // record frees nothing.
    STDMETHODIMP RecordInit(PVOID record) override {
        if (!record) return E_INVALIDARG;
        std::memset(record, 0, sizeof(ProxyMessage));
        return S_OK;
    }
    // Frees each of the eight BSTRs and nulls it, so clearing the same record twice frees nothing
    // the second time.
    STDMETHODIMP RecordClear(PVOID record) override {
        if (!record) return E_INVALIDARG;
        for (BSTR* text : Texts(*static_cast<ProxyMessage*>(record))) {
            SysFreeString(*text);
            *text = nullptr;
        }
        return S_OK;
    }
    // Clears the target first so its old strings are not leaked, copies every field by value, then
    // replaces each non-null BSTR with a fresh copy so the two records own separate strings.
    STDMETHODIMP RecordCopy(PVOID from, PVOID to) override {
        if (!from || !to) return E_INVALIDARG;
        RecordClear(to);
        ProxyMessage& target = *static_cast<ProxyMessage*>(to);
        target = *static_cast<const ProxyMessage*>(from);
        for (BSTR* text : Texts(target))
            if (*text) *text = SysAllocStringLen(*text, SysStringLen(*text));
        return S_OK;
    }
    STDMETHODIMP GetSize(ULONG* size) override {
        if (!size) return E_POINTER;
        *size = sizeof(ProxyMessage);
        return S_OK;
    }
    // Only g_recordInfo describes this record, so identity is the type match.
    STDMETHODIMP_(BOOL) IsMatchingType(IRecordInfo* other) override { return other == this; }
    // A failed allocation returns null without initializing anything.
    STDMETHODIMP_(PVOID) RecordCreate() override {
        PVOID record = CoTaskMemAlloc(sizeof(ProxyMessage));
        if (record) RecordInit(record);
        return record;
    }
    STDMETHODIMP RecordCreateCopy(PVOID from, PVOID* to) override {
        if (!to) return E_POINTER;
        *to = RecordCreate();
        if (!*to) return E_OUTOFMEMORY;
        return RecordCopy(from, *to);
    }
    // The strings are freed before the memory; a null record only reaches CoTaskMemFree.
    STDMETHODIMP RecordDestroy(PVOID record) override {
        if (record) RecordClear(record);
        CoTaskMemFree(record);
        return S_OK;
    }

private:
    // The eight BSTR fields in one order, shared by RecordClear and RecordCopy so both touch the
    // same set.
    static std::vector<BSTR*> Texts(ProxyMessage& m) {
        return {&m.context, &m.id, &m.mac, &m.hostName, &m.ipAddress, &m.manufacturer, &m.modelName, &m.serialNumber};
    }
};

CRecordInfo g_recordInfo;

class CDiscoveryObject;

// The process-wide script: answers, log, and the objects by number.
struct Script {
    std::mutex lock;
    // Keyed by the full search key, such as u"id:P1"; each value is the HRESULT to return and the
    // events to queue when it succeeds.
    std::map<std::u16string, std::pair<HRESULT, std::vector<StoredEvent>>> answers;
    std::u16string log;
    ULONG made = 0;                             // objects made since Clear
    // Entries are added by the object constructor and removed by its destructor; Clear drops them
    // all while the objects may still be alive.
    std::map<ULONG, CDiscoveryObject*> objects;  // alive, by number
};

Script& TheScript() {
    // Allocated once and never destroyed, so objects and their threads can still reach it late in
    // process shutdown.
    static auto* script = new Script();
    return *script;
}

void Log(const std::u16string& line) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.lock);
    script.log += line + u"\n";
}

// to_string yields only ASCII digits, so widening each char gives the same text; 12 becomes u"12".
std::u16string Number(ULONG n) {
    std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// Passed to every object's base class; LiveObjects reports its value.
std::atomic<ULONG> g_liveObjects{0};

// One discovery object: IDiscoveryObject and IConnectionPointContainer, with its one connection
// point for IDiscoveryObjectEvents as a part that shares the object's references. Events are
// fired by the object's own thread from a queue.
class CDiscoveryObject final : public qvtest::CTestComObjectT<IDiscoveryObject, IConnectionPointContainer> {
public:
    // Numbering and registration happen under the script lock, so two objects made at once get
    // distinct numbers; the thread starts last, in the body, after every member exists.
    CDiscoveryObject()
        : CTestComObjectT(IID_IDiscoveryObject, IID_IConnectionPointContainer, g_liveObjects), m_point(*this) {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        m_number = ++script.made;
        script.objects[m_number] = this;
        m_thread = std::thread([this] { Run(); });
    }

    // ---- IDiscoveryObject ----
    STDMETHODIMP SearchById(BSTR id) override { return Search(u"id:", id); }
    STDMETHODIMP SearchByAddress(BSTR address) override { return Search(u"address:", address); }
    STDMETHODIMP SearchByType(BSTR type) override { return Search(u"type:", type); }

    // ---- IConnectionPointContainer ----
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points) *points = nullptr;
        return E_NOTIMPL;
    }
    // The connection point shares the object's count, so the reference handed out is an AddRef on
    // the object and the caller's Release on the point drops it.
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        if (!point) return E_POINTER;
        *point = nullptr;
        if (riid != DIID_IDiscoveryObjectEvents) return CONNECT_E_NOCONNECTION;
        *point = &m_point;
        AddRef();
        return S_OK;
    }

    // ---- the connection point's calls ----
    HRESULT Advise(IUnknown* sink, DWORD* cookie) {
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        IDispatch* events = nullptr;
        if (FAILED(sink->QueryInterface(DIID_IDiscoveryObjectEvents, reinterpret_cast<void**>(&events))) || !events)
            return CONNECT_E_CANNOTCONNECT;
        std::lock_guard<std::mutex> guard(m_lock);
        *cookie = ++m_lastCookie;  // every object numbers its connections from 1
        m_sinks[*cookie] = events;
        return S_OK;
    }
    // The entry is removed under the lock but released after it, so a sink's Release can call back
    // into this object without deadlock; an unknown or already used cookie gives
    // CONNECT_E_NOCONNECTION.
    HRESULT Unadvise(DWORD cookie) {
        IDispatch* events = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_sinks.find(cookie);
            if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
            events = it->second;
            m_sinks.erase(it);
        }
        events->Release();
        return S_OK;
    }

    // ---- for the script ----
    void Queue(std::vector<StoredEvent> events, std::shared_ptr<std::promise<void>> fired = nullptr) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(Batch{std::move(events), std::move(fired)});
        m_changed.notify_all();
    }
    // Waits for both an empty queue and m_firing false, because Run pops a batch before firing it:
    // checking only the queue would return while the last batch is still being delivered.
    void WaitIdle() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_queue.empty() && !m_firing; });
    }
    ULONG Connections() {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<ULONG>(m_sinks.size());
    }
    // Calls the sinks on the caller's thread; every sink is called even after a failure, and the
    // first failing HRESULT wins, so failures from sinks 2 and 3 return sink 2's.
    HRESULT InvokeSinks(DISPID member, DISPPARAMS* params, VARIANT* result) {
        HRESULT first = S_OK;
        for (IDispatch* sink : Sinks()) {
            HRESULT hr = sink->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, params, result, nullptr, nullptr);
            if (FAILED(hr) && SUCCEEDED(first)) first = hr;
            sink->Release();
        }
        return first;
    }

private:
    struct Batch {
        std::vector<StoredEvent> events;
        std::shared_ptr<std::promise<void>> fired;
    };

    class CConnectionPoint final : public IConnectionPoint {
    public:
        explicit CConnectionPoint(CDiscoveryObject& object) : m_object(object) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
            if (!object) return E_POINTER;
            if (riid != IID_IUnknown && riid != IID_IConnectionPoint) {
                *object = nullptr;
                return E_NOINTERFACE;
            }
            *object = this;
            AddRef();
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return m_object.AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_object.Release(); }
        STDMETHODIMP GetConnectionInterface(IID* iid) override {
            if (!iid) return E_POINTER;
            *iid = DIID_IDiscoveryObjectEvents;
            return S_OK;
        }
        STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override {
            return m_object.QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container));
        }
        STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override { return m_object.Advise(sink, cookie); }
        STDMETHODIMP Unadvise(DWORD cookie) override { return m_object.Unadvise(cookie); }
        STDMETHODIMP EnumConnections(IEnumConnections** connections) override {
            if (connections) *connections = nullptr;
            return E_NOTIMPL;
        }

    private:
        CDiscoveryObject& m_object;
    };

    // The entry is erased only if it still points here: after Clear, a newer object may hold the
    // same number and must keep its entry.
    ~CDiscoveryObject() override {
        {
            Script& script = TheScript();
            std::lock_guard<std::mutex> guard(script.lock);
            auto it = script.objects.find(m_number);
            if (it != script.objects.end() && it->second == this) script.objects.erase(it);
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
            m_changed.notify_all();
        }
        // If the last reference was dropped on the object's own thread, for example by a sink's
        // code during FireOne, joining would wait on itself, so the thread is detached instead.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
        for (auto& [cookie, sink] : m_sinks) sink->Release();
    }

    // The key joins kind and text, so SearchById(u"P1") looks up u"id:P1" and a null BSTR looks up
    // u"id:<null>"; the search is logged under the script lock whether or not it is scripted.
    HRESULT Search(const std::u16string& kind, BSTR text) {
        const std::u16string key = kind + (text ? std::u16string(text, SysStringLen(text)) : u"<null>");
        HRESULT answer = S_OK;
        std::vector<StoredEvent> events(1);  // unscripted: complete, nothing found
        {
            Script& script = TheScript();
            std::lock_guard<std::mutex> guard(script.lock);
            script.log += Number(m_number) + u" search " + key + u"\n";
            auto it = script.answers.find(key);
            if (it != script.answers.end()) {
                answer = it->second.first;
                events = it->second.second;
            }
        }
        // A failed answer queues nothing; success queues the events for the object's thread, so
        // the search returns before any event is fired.
        if (SUCCEEDED(answer)) Queue(std::move(events));
        return answer;
    }

    // Each sink is AddRef'd under the lock and called without it, so a sink may Advise or Unadvise
    // during its Invoke and stays alive until the caller's Release.
    std::vector<IDispatch*> Sinks() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<IDispatch*> sinks;
        for (auto& [cookie, sink] : m_sinks) {
            sink->AddRef();
            sinks.push_back(sink);
        }
        return sinks;
    }

    // Proxy_Add and Proxy_Remove carry one VT_RECORD argument, Proxy_SearchFailed a VT_UINT code,
    // Proxy_SearchProgress a VT_UI1 percent; any other event is invoked with no arguments.
    void FireOne(const StoredEvent& e) {
        VARIANT argument;
        VariantInit(&argument);
        DISPPARAMS params{&argument, nullptr, 1, 0};
        if (e.event == DISPID_Proxy_Add || e.event == DISPID_Proxy_Remove) {
            auto* record = static_cast<ProxyMessage*>(g_recordInfo.RecordCreate());
            record->services = e.services;
            record->networkType = e.networkType;
            BSTR* fields[8] = {&record->context,   &record->id,           &record->mac,       &record->hostName,
                               &record->ipAddress, &record->manufacturer, &record->modelName, &record->serialNumber};
            for (int t = 0; t < 8; ++t)
                if (e.present[t]) *fields[t] = SysAllocStringLen(e.texts[t].data(), UINT(e.texts[t].size()));
            argument.vt = VT_RECORD;
            argument.pvRecord = record;
            argument.pRecInfo = &g_recordInfo;
        } else if (e.event == DISPID_Proxy_SearchFailed) {
            argument.vt = VT_UINT;
            argument.uintVal = e.code;
        } else if (e.event == DISPID_Proxy_SearchProgress) {
            argument.vt = VT_UI1;
            argument.bVal = e.percent;
        } else {
            params = DISPPARAMS{nullptr, nullptr, 0, 0};
        }
        for (IDispatch* sink : Sinks()) {
            VARIANT reply;
            VariantInit(&reply);
            sink->Invoke(e.event, IID_NULL, 0, DISPATCH_METHOD, &params, &reply, nullptr, nullptr);
            // Each sink's reply to a progress event gets its own log line, e.g. "2 progress 40
            // true"; a reply that is not VT_BOOL logs "none".
            if (e.event == DISPID_Proxy_SearchProgress)
                Log(Number(m_number) + u" progress " + Number(e.percent) +
                    (reply.vt != VT_BOOL ? u" none" : reply.boolVal == VARIANT_TRUE ? u" true" : u" false"));
            VariantClear(&reply);
            sink->Release();
        }
        // Frees the record argument, with its strings, through g_recordInfo once every sink has
        // been called.
        VariantClear(&argument);
    }

    // Holds m_lock only while touching the queue; batches are fired unlocked so sinks and Fire
    // callers can use the object meanwhile.
    void Run() {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_changed.wait(guard, [&] { return m_stop || !m_queue.empty(); });
            // The wait ends on stop or on a queued batch; batches still queued after stop are
            // fired before the thread ends.
            if (m_queue.empty()) return;  // stopped with nothing left to fire
            Batch batch = std::move(m_queue.front());
            m_queue.pop_front();
            m_firing = true;
            guard.unlock();
            for (const StoredEvent& e : batch.events) FireOne(e);
            // Set before m_firing is cleared, so a waiting Fire caller returns once its own events
            // are fired, not after later batches.
            if (batch.fired) batch.fired->set_value();
            guard.lock();
            m_firing = false;
            m_changed.notify_all();
        }
    }

    CConnectionPoint m_point;
    ULONG m_number = 0;
    // Guards m_sinks, m_lastCookie, m_queue, m_firing and m_stop; m_changed is signalled when they
    // change.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<DWORD, IDispatch*> m_sinks;
    DWORD m_lastCookie = 0;
    std::deque<Batch> m_queue;
    bool m_firing = false;
    bool m_stop = false;
    std::thread m_thread;
};

// The script object: reaches the objects through the process-wide script.
class CScript final : public IDiscoveryObjectScript {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IDiscoveryObjectScript) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IDiscoveryObjectScript*>(this);
        AddRef();
        return S_OK;
    }
    // Starts at 1 for the reference held by whoever made the object; the private destructor means
    // only Release can delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }

    STDMETHODIMP SetAnswer(LPCWSTR search, HRESULT answer, const StandInEvent* events, ULONG count) override {
        if (!search) return E_POINTER;
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        // A second answer for the same search replaces the first.
        script.answers[search] = {answer, Store(events, count)};
        return S_OK;
    }
    // Queue runs under the script lock so the target cannot drop its entry in between; the wait
    // happens after the lock is released because firing a progress event logs, which needs that
    // lock.
    STDMETHODIMP Fire(ULONG object, const StandInEvent* events, ULONG count, BOOL wait) override {
        auto fired = wait ? std::make_shared<std::promise<void>>() : nullptr;
        {
            Script& script = TheScript();
            std::lock_guard<std::mutex> guard(script.lock);
            CDiscoveryObject* target = Find(script, object);
            if (!target) return E_INVALIDARG;
            target->Queue(Store(events, count), fired);
        }
        if (fired) fired->get_future().wait();
        return S_OK;
    }
    // References are taken under the script lock and the waits done outside it, since an object's
    // thread may need the script lock to log before it goes idle.
    STDMETHODIMP WaitIdle() override {
        std::vector<CDiscoveryObject*> alive;
        {
            Script& script = TheScript();
            std::lock_guard<std::mutex> guard(script.lock);
            for (auto& [number, object] : script.objects)
                if (object->TryAddRef()) alive.push_back(object);
        }
        for (CDiscoveryObject* object : alive) {
            object->WaitIdle();
            object->Release();
        }
        return S_OK;
    }
    STDMETHODIMP InvokeSinks(ULONG object, DISPID member, DISPPARAMS* params, VARIANT* result) override {
        CDiscoveryObject* target = nullptr;
        {
            Script& script = TheScript();
            std::lock_guard<std::mutex> guard(script.lock);
            target = Find(script, object);
            // The reference keeps the target alive for the call made outside the script lock; an
            // object whose TryAddRef fails counts as missing.
            if (!target || !target->TryAddRef()) return E_INVALIDARG;
        }
        HRESULT hr = target->InvokeSinks(member, params, result);
        target->Release();
        return hr;
    }
    STDMETHODIMP GetLog(BSTR* log) override {
        if (!log) return E_POINTER;
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        *log = SysAllocStringLen(script.log.data(), UINT(script.log.size()));
        return *log ? S_OK : E_OUTOFMEMORY;
    }
    // Connections is read while the script lock is held, so the target cannot remove its entry
    // meanwhile.
    STDMETHODIMP_(ULONG) Connections(ULONG object) override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        CDiscoveryObject* target = Find(script, object);
        return target ? target->Connections() : 0;
    }
    STDMETHODIMP_(ULONG) LiveObjects() override { return g_liveObjects.load(); }
    // Objects already alive keep running but can no longer be found by number; the next object
    // made is numbered 1.
    STDMETHODIMP Clear() override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        script.answers.clear();
        script.log.clear();
        script.made = 0;
        script.objects.clear();
        return S_OK;
    }

private:
    ~CScript() = default;

    // Number 0 takes the highest number alive, the newest since numbering restarted; with objects
    // 1 and 3 alive, 0 finds 3 and 2 finds none.
    static CDiscoveryObject* Find(Script& script, ULONG number) {
        if (script.objects.empty()) return nullptr;
        if (number == 0) return script.objects.rbegin()->second;
        auto it = script.objects.find(number);
        return it == script.objects.end() ? nullptr : it->second;
    }
    std::atomic<ULONG> m_refs{1};
};

qvtest::CTestClassFactoryT<CDiscoveryObject> g_objectFactory;
qvtest::CTestClassFactoryT<CScript> g_scriptFactory;

}  // namespace

// Both object CLSIDs share one factory, so objects of either class are numbered, scripted and
// counted together; any other CLSID goes to GetClassObjectOf with the script's factory.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid == CLSID_DefaultDiscoveryObject || clsid == CLSID_OtherDiscoveryObject)
        return g_objectFactory.QueryInterface(riid, object);
    return qvtest::GetClassObjectOf(g_scriptFactory, CLSID_DiscoveryObjectScript, clsid, riid, object);
}
