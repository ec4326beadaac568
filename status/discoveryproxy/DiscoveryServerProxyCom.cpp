// printwatch's discovery server over the outside discovery object, and its event sink.
#include "status/discoveryproxy/DiscoveryServerProxyCom.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/ScopedLock.h"
#include "foundation/winapi/ComApi.h"
#include "platform/unique_bstr.h"
#include "win/atlcomptr.h"
#include "status/discoveryproxy/DiscoveredDeviceProxyCom.h"
#include "status/discoveryproxy/DiscoveryObject.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <new>

namespace QVDiscoveryProxyCom {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"DiscoveryServerProxyCom");

// The array is indexed by the kind's value, so the kind must lie in 0 to 2. The name serves only
// the log lines.
const WCHAR* SearchName(int kind) {
    static const WCHAR* const names[] = {u"SearchById", u"SearchByAddress", u"SearchByType"};
    return names[kind];
}

// Reaches the object's event connection point through IConnectionPointContainer. A success with a
// null out pointer becomes an error, so callers may use the pointer whenever hr succeeded.
HRESULT FindEvents(IDiscoveryObject* object, IConnectionPoint** point) {
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    if (!container) return E_NOINTERFACE;
    hr = container->FindConnectionPoint(DIID_IDiscoveryObjectEvents, point);
    if (SUCCEEDED(hr) && !*point) hr = E_POINTER;
    return hr;
}

// Gets the object from the Global Interface Table by cookie, marshalled for the calling thread's
// apartment. A success that yields no pointer becomes E_NOINTERFACE.
HRESULT FetchObject(DWORD cookie, IDiscoveryObject** object) {
    CComPtr<IGlobalInterfaceTable> table;
    HRESULT hr = GetGlobalInterfaceTable(&table);
    if (FAILED(hr)) return hr;
    hr = table->GetInterfaceFromGlobal(cookie, IID_IDiscoveryObject, reinterpret_cast<void**>(object));
    if (SUCCEEDED(hr) && !*object) hr = E_NOINTERFACE;
    return hr;
}

// The one argument of an event, checked for its type.
const VARIANTARG* OnlyArgument(const DISPPARAMS* params, VARTYPE type, HRESULT& hr, UINT* argError) {
    if (!params || params->cArgs != 1 || !params->rgvarg) {
        hr = DISP_E_BADPARAMCOUNT;
        return nullptr;
    }
    if (params->rgvarg[0].vt != type) {
        if (argError) *argError = 0;
        hr = DISP_E_TYPEMISMATCH;
        return nullptr;
    }
    return &params->rgvarg[0];
}

// The event record of a found or removed device: a VT_RECORD whose record information describes
// the 80-byte record, so nothing is read past what the sender gave.
const QVDiscovery::ProxyMessage* EventRecord(const DISPPARAMS* params, HRESULT& hr, UINT* argError) {
    const VARIANTARG* argument = OnlyArgument(params, VT_RECORD, hr, argError);
    if (!argument) return nullptr;
    ULONG size = 0;
    // The size reported by IRecordInfo must equal sizeof(ProxyMessage). For example, a sender
    // describing a 72-byte record is refused with DISP_E_TYPEMISMATCH rather than being read as
    // the 80-byte structure.
    if (!argument->pvRecord || !argument->pRecInfo || FAILED(argument->pRecInfo->GetSize(&size)) ||
        size != sizeof(QVDiscovery::ProxyMessage)) {
        if (argError) *argError = 0;
        hr = DISP_E_TYPEMISMATCH;
        return nullptr;
    }
    // The pointer stays the sender's and is used only while the event's call runs; the device
    // object built from it copies its texts.
    return static_cast<const QVDiscovery::ProxyMessage*>(argument->pvRecord);
}

}  // namespace

QVLogging::CLogModule* DiscoveryLibProxyLogModule() {
    // Built on first call and shared by the log lines of both discovery library files.
    static QVLogging::CLogModule s_module(u"DiscoveryLibProxy", __DATE__, "21:35:43", nullptr, 30);
    return &s_module;
}

// Creates the process's standard Global Interface Table in-process. A success without a pointer
// becomes E_NOINTERFACE.
HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** table) {
    HRESULT hr = QVWinApi::g_pComApi->CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                                       IID_IGlobalInterfaceTable, reinterpret_cast<void**>(table));
    if (SUCCEEDED(hr) && !*table) hr = E_NOINTERFACE;
    return hr;
}

// The server's sink for IDiscoveryObjectEvents: decodes each event by its DISPID and hands it to
// the server while the server is attached. A counted object of its own, so that a sink the
// object still holds (or is calling) outlives its server; once detached it ignores every event.
// Thread-safe.
class CDiscoveryServerProxyCom::CEventSink final : public IDispatch {
public:
    // The sink starts with one reference, the server's, which the server's destructor releases.
    // The object's Advise takes its own.
    explicit CEventSink(CDiscoveryServerProxyCom* server) : m_pServer(server) {}
    CEventSink(const CEventSink&) = delete;
    CEventSink& operator=(const CEventSink&) = delete;

    // Answers to IUnknown, IDispatch and the events' dispatch interface, all with the same
    // IDispatch pointer, so the connection point accepts it as a sink for
    // DIID_IDiscoveryObjectEvents.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID_IDiscoveryObjectEvents) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // The count is atomic because the object may release from any thread. The last release deletes
    // the sink, which is why the destructor is private and the sink is never deleted directly.
    STDMETHODIMP_(ULONG) Release() override {
        ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }
    // There is no type information, so the sender must call Invoke by DISPID; GetTypeInfo and
    // GetIDsOfNames refuse.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

    // Under the lock it takes the server and counts this thread as running a handler. It then runs
    // the handler outside the lock, so a handler that ends up in Detach on the same thread does
    // not lock the non-recursive mutex twice. Afterwards it uncounts the thread and wakes Detach.
    STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT* argError) override {
        const DWORD thread = GetCurrentThreadId();
        CDiscoveryServerProxyCom* server = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_pServer) return S_OK;  // the server is gone: the event reaches nobody
            server = m_pServer;
            // Counts are kept per thread, so a nested event on the same thread adds to the same
            // entry. For example, two nested calls give 2, and the entry goes only when both have
            // returned.
            ++m_running[thread];
        }
        HRESULT hr = S_OK;
        // No exception may cross the COM boundary: bad_alloc becomes E_OUTOFMEMORY and anything
        // else E_UNEXPECTED.
        try {
            hr = Dispatch(*server, member, params, result, argError);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (--m_running[thread] == 0) m_running.erase(thread);
        }
        // Notified after the lock is dropped. Detach rechecks its condition, so an unneeded
        // wake-up is harmless.
        m_ended.notify_all();
        // A refused event is logged, and the error still goes back to the sender.
        if (FAILED(hr)) {
            QVLogging::CLogFunction log(DiscoveryLibProxyLogModule(), &g_sourceFile,
                                        u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::CEventSink::Invoke", __LINE__);
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - event %d refused, hr=0x%08X", member,
                    static_cast<DWORD>(hr));
        }
        return hr;
    }

    // No event reaches the server after this: waits for the handlers that other threads run now
    // (one of the calling thread's own, further up its stack, is not waited for).
    void Detach() {
        // Clearing m_pServer stops new handlers, and the wait lets the running ones finish.
        // Example: thread A runs one handler and the caller B runs one further up its stack; the
        // wait ends when A's entry goes, leaving {B:1}.
        const DWORD thread = GetCurrentThreadId();
        std::unique_lock<std::mutex> guard(m_lock);
        m_pServer = nullptr;
        m_ended.wait(guard, [&] {
            return m_running.empty() || (m_running.size() == 1 && m_running.count(thread) == 1);
        });
    }

private:
    ~CEventSink() = default;

    // Each DISPID's arguments are checked before the server is called. A bad shape sets hr and
    // calls nothing.
    static HRESULT Dispatch(CDiscoveryServerProxyCom& server, DISPID member, DISPPARAMS* params, VARIANT* result,
                            UINT* argError) {
        HRESULT hr = S_OK;
        switch (member) {
        case DISPID_Proxy_Add:
        case DISPID_Proxy_Remove:
            if (const QVDiscovery::ProxyMessage* record = EventRecord(params, hr, argError)) {
                if (member == DISPID_Proxy_Add)
                    server.Proxy_Add(*record);
                else
                    server.Proxy_Remove(*record);
            }
            return hr;
        case DISPID_Proxy_SearchComplete:
            // Null params counts as no arguments; any argument is refused.
            if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
            server.Proxy_SearchComplete();
            return S_OK;
        case DISPID_Proxy_SearchFailed:
            if (const VARIANTARG* code = OnlyArgument(params, VT_UINT, hr, argError))
                server.Proxy_SearchFailed(V_UINT(code));
            return hr;
        case DISPID_Proxy_SearchProgress:
            if (const VARIANTARG* percent = OnlyArgument(params, VT_UI1, hr, argError)) {
                VARIANT_BOOL goOn = server.Proxy_SearchProgress(V_UI1(percent));
                // The result is written only when the sender asked for one. VariantClear frees
                // what it held before the VT_BOOL is stored.
                if (result) {
                    VariantClear(result);
                    result->vt = VT_BOOL;
                    V_BOOL(result) = goOn;
                }
            }
            return hr;
        default:
            // Unknown DISPIDs are refused rather than ignored.
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    std::condition_variable m_ended;
    CDiscoveryServerProxyCom* m_pServer;  // null once detached
    std::map<DWORD, int> m_running;       // thread -> handlers it runs now
};

// The lock and the sink must exist before Advise, because the object may raise events as soon as
// the sink is advised, and those reach the client set under this lock.
CDiscoveryServerProxyCom::CDiscoveryServerProxyCom(DWORD objectCookie) {
    InitializeCriticalSection(&m_lock);
    m_pSink = new CEventSink(this);
    Advise(objectCookie);
}

// The order matters. Unadvising first stops the object's calls, and Detach waits out handlers
// still running on other threads. Releasing then drops only the server's sink reference, since the
// object may hold its own. The lock those handlers use is deleted last.
CDiscoveryServerProxyCom::~CDiscoveryServerProxyCom() {
    Unadvise();
    m_pSink->Detach();
    m_pSink->Release();
    DeleteCriticalSection(&m_lock);
}

// Fetches the object by the library's cookie, finds its connection point and advises the sink. It
// then registers the object again under the server's own cookie, so this server's searches and
// unadvise reach that object even after the library makes a new one.
void CDiscoveryServerProxyCom::Advise(DWORD objectCookie) {
    QVLogging::CLogFunction log(DiscoveryLibProxyLogModule(), &g_sourceFile,
                                u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::Advise", __LINE__);
    CComPtr<IDiscoveryObject> object;
    HRESULT hr = FetchObject(objectCookie, &object);
    CComPtr<IConnectionPoint> point;
    if (SUCCEEDED(hr)) hr = FindEvents(object, &point);
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IDispatch*>(m_pSink), &cookie);
    if (FAILED(hr)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - no events from the discovery object, hr=0x%08X",
                static_cast<DWORD>(hr));
        return;
    }
    // The server keeps the object it advised: its searches go there, and its unadvise too.
    CComPtr<IGlobalInterfaceTable> table;
    hr = GetGlobalInterfaceTable(&table);
    if (SUCCEEDED(hr)) hr = table->RegisterInterfaceInGlobal(object, IID_IDiscoveryObject, &m_dwObjectCookie);
    if (FAILED(hr)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - Failed to register discovery interface");
        m_dwObjectCookie = 0;
        // When the object cannot be kept, the advise is undone, so the sink is not left connected
        // to an object the server cannot reach. m_dwAdviseCookie is never set on this path.
        point->Unadvise(cookie);
        return;
    }
    // The advise cookie is stored only after both steps succeeded, so a nonzero m_dwObjectCookie
    // means the sink is advised.
    m_dwAdviseCookie = cookie;
}

void CDiscoveryServerProxyCom::Unadvise() {
    QVLogging::CLogFunction log(DiscoveryLibProxyLogModule(), &g_sourceFile,
                                u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::Unadvise", __LINE__);
    // m_dwObjectCookie is 0 when Advise failed or Unadvise already ran, and then there is nothing
    // to undo.
    if (m_dwObjectCookie == 0) return;
    CComPtr<IDiscoveryObject> object;
    HRESULT hr = FetchObject(m_dwObjectCookie, &object);
    CComPtr<IConnectionPoint> point;
    if (SUCCEEDED(hr)) hr = FindEvents(object, &point);
    if (SUCCEEDED(hr)) hr = point->Unadvise(m_dwAdviseCookie);
    // A failed unadvise is only logged. The cookies are reset and the registration revoked anyway,
    // leaving the server not advised.
    if (FAILED(hr))
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - Unadvise failed, hr=0x%08X", static_cast<DWORD>(hr));
    m_dwAdviseCookie = kNotAdvised;
    CComPtr<IGlobalInterfaceTable> table;
    if (SUCCEEDED(GetGlobalInterfaceTable(&table))) table->RevokeInterfaceFromGlobal(m_dwObjectCookie);
    m_dwObjectCookie = 0;
}

INT CDiscoveryServerProxyCom::RegisterClient(QVDiscovery::IDiscoveryClient* client) {
    QVLogging::CLogFunction log(DiscoveryLibProxyLogModule(), &g_sourceFile,
                                u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::RegisterClient", __LINE__);
    if (!client) return QVDiscovery::DR_InvalidArg;
    try {
        // This is the same lock event delivery holds, so a registration from another thread waits
        // until a delivery in progress ends.
        QVUtils::CScopedLock lock(&m_lock);
        // A client already in the set gives DR_AlreadyRegistered and is still called only once per
        // event.
        return m_clients.insert(client).second ? QVDiscovery::DR_Success : QVDiscovery::DR_AlreadyRegistered;
    } catch (const std::exception&) {
        return QVDiscovery::DR_Exception;
    }
}

INT CDiscoveryServerProxyCom::UnregisterClient(QVDiscovery::IDiscoveryClient* client) {
    QVLogging::CLogFunction log(DiscoveryLibProxyLogModule(), &g_sourceFile,
                                u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::UnregisterClient", __LINE__);
    if (!client) return QVDiscovery::DR_InvalidArg;
    QVUtils::CScopedLock lock(&m_lock);
    return m_clients.erase(client) ? QVDiscovery::DR_Success : QVDiscovery::DR_NotRegistered;
}

// The BSTR argument is not used.
INT CDiscoveryServerProxyCom::SearchById(LPCWSTR id, BSTR) { return Search(ById, id); }

INT CDiscoveryServerProxyCom::SearchByAddress(LPCWSTR address, BSTR) { return Search(ByAddress, address); }

INT CDiscoveryServerProxyCom::SearchByType(LPCWSTR type, BSTR) { return Search(ByType, type); }

INT CDiscoveryServerProxyCom::Search(SearchKind kind, LPCWSTR text) {
    QVLogging::CLogFunction log(DiscoveryLibProxyLogModule(), &g_sourceFile,
                                u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::Search", __LINE__);
    const WCHAR* name = SearchName(kind);
    // A null text is refused for ById and ByAddress: the failure is reported to every client and
    // also returned. A null type is passed on as a null BSTR.
    if (!text && kind == ById) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - SearchById - No ID was passed in. Aborting search.");
        return Report(QVDiscovery::DR_NoSearchText);
    }
    if (!text && kind == ByAddress) {
        log.Log(QVLogging::LOG_ERROR, __LINE__,
                u"DiscoveryLibProxyCom - SearchByAddress - No Address was passed in. Aborting search.");
        return Report(QVDiscovery::DR_NoSearchText);
    }
    CComPtr<IDiscoveryObject> object;
    // The server's own cookie, so the search goes to the object this server advised.
    HRESULT hr = FetchObject(m_dwObjectCookie, &object);
    if (FAILED(hr)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - %s failed to get the discovery interface, HR = 0x%08X",
                name, static_cast<DWORD>(hr));
        return Report(QVDiscovery::DR_Failed);
    }
    // unique_bstr frees the copy on return. A failed copy of a non-null text gives E_OUTOFMEMORY.
    plat::unique_bstr query(text ? SysAllocString(text) : nullptr);
    if (text && !query) {
        hr = E_OUTOFMEMORY;
    } else if (kind == ById) {
        hr = object->SearchById(query.get());
    } else if (kind == ByAddress) {
        hr = object->SearchByAddress(query.get());
    } else {
        hr = object->SearchByType(query.get());
    }
    // Success only means the search started; its outcome arrives later as events. A refusal is
    // reported to clients as DR_Failed and returned.
    if (FAILED(hr)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - %s exception, Error = 0x%08X", name,
                static_cast<DWORD>(hr));
        return Report(QVDiscovery::DR_Failed);
    }
    return QVDiscovery::DR_Success;
}

template <class Call>
bool CDiscoveryServerProxyCom::EachClient(const WCHAR* function, const WCHAR* warning, Call call) {
    QVLogging::CLogFunction log(DiscoveryLibProxyLogModule(), &g_sourceFile, function, __LINE__);
    QVUtils::CScopedLock lock(&m_lock);
    for (QVDiscovery::IDiscoveryClient* client : m_clients) {
        try {
            if (!call(client)) return false;
        } catch (...) {
            log.Log(QVLogging::LOG_WARNING, __LINE__, warning);  // the client counts as served
        }
    }
    return true;
}

// Tells every client of a failure found here, with a null context, and returns the same code so
// callers can return Report(code) directly.
INT CDiscoveryServerProxyCom::Report(INT code) {
    EachClient(u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::Report", u"IDiscoveryClient->SearchFailed threw an exception",
               [&](QVDiscovery::IDiscoveryClient* client) {
                   client->SearchFailed(code, nullptr);
                   return true;
               });
    return code;
}

void CDiscoveryServerProxyCom::Proxy_Add(const QVDiscovery::ProxyMessage& record) {
    // The device lives on the stack only for the loop, so clients copy whatever they need before
    // returning.
    CDiscoveredDeviceProxyCom device(record);
    EachClient(u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::Proxy_Add", u"IDiscoveryClient->Add threw an exception",
               [&](QVDiscovery::IDiscoveryClient* client) {
                   client->Add(&device, nullptr);
                   return true;
               });
}

void CDiscoveryServerProxyCom::Proxy_Remove(const QVDiscovery::ProxyMessage& record) {
    CDiscoveredDeviceProxyCom device(record);
    EachClient(u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::Proxy_Remove", u"IDiscoveryClient->Remove threw an exception",
               [&](QVDiscovery::IDiscoveryClient* client) {
                   client->Remove(&device, nullptr);
                   return true;
               });
}

void CDiscoveryServerProxyCom::Proxy_SearchComplete() {
    EachClient(u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::Proxy_SearchComplete",
               u"IDiscoveryClient->SearchComplete threw an exception", [](QVDiscovery::IDiscoveryClient* client) {
                   client->SearchComplete(nullptr);
                   return true;
               });
}

void CDiscoveryServerProxyCom::Proxy_SearchFailed(UINT code) {
    EachClient(u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::Proxy_SearchFailed",
               u"IDiscoveryClient->SearchFailed threw an exception", [&](QVDiscovery::IDiscoveryClient* client) {
                   // Codes above INT_MAX come out negative; for example, 0x80000000 becomes
                   // INT_MIN.
                   client->SearchFailed(static_cast<INT>(code), nullptr);
                   return true;
               });
}

// With no clients the search goes on. The answer goes back to the object as the event's VT_BOOL
// result.
VARIANT_BOOL CDiscoveryServerProxyCom::Proxy_SearchProgress(BYTE percent) {
    // Every client until one answers to stop; one that throws counts as going on.
    return EachClient(u"QVDiscoveryProxyCom::CDiscoveryServerProxyCom::Proxy_SearchProgress",
                      u"IDiscoveryClient->SearchProgress threw an exception",
                      [&](QVDiscovery::IDiscoveryClient* client) { return client->SearchProgress(percent, nullptr); })
               ? VARIANT_TRUE
               : VARIANT_FALSE;
}

}  // namespace QVDiscoveryProxyCom
