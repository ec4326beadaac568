// The discovery server over the COM proxy and the record of a found device.
#include "devicemanager/DiscoveryServerCom.h"

#include "foundation/logging/LogFunction.h"

#include <exception>
#include <new>

namespace QVDiscoveryCom {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"DiscoveryServerCom");

// Hands a BSTR's ownership to the caller and nulls the field, so the message never frees a string
// twice.
BSTR Take(BSTR& field) {
    BSTR taken = field;
    field = nullptr;
    return taken;
}

// Frees every string of an answer that becomes no device record; SysFreeString ignores null, so
// fields the proxy left unset in the zero-initialised message do no harm.
void FreeMessage(QVDiscovery::ProxyMessage& message) {
    for (BSTR* field : {&message.context, &message.id, &message.mac, &message.hostName, &message.ipAddress,
                        &message.manufacturer, &message.modelName, &message.serialNumber}) {
        SysFreeString(Take(*field));
    }
}

// Calls the registered clients under the lock; for ScopedLock-free use of a CRITICAL_SECTION.
class CLock {
public:
    // A critical section may be entered again by the thread that holds it, so a client callback
    // run under this lock can call RegisterClient, UnregisterClient or a search on the same server
    // without deadlock; other threads wait until the callbacks return.
    explicit CLock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
    ~CLock() { LeaveCriticalSection(&m_section); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    CRITICAL_SECTION& m_section;
};

}  // namespace

// One search on the calling thread: the depth its clients registered at, one level deeper while
// it runs (a client registered from a callback belongs to a search started there).
class CDiscoveryServerCom::CSearchScope {
public:
    // Records the thread's depth before raising it: the first search on a thread gets depth 0 and
    // leaves 1 in m_depths, so a client registered from one of its callbacks gets depth 1, the
    // depth a search started from that callback records.
    explicit CSearchScope(CDiscoveryServerCom& server) : m_server(server) {
        CLock lock(m_server.m_lock);
        m_search.thread = GetCurrentThreadId();
        m_search.depth = m_server.m_depths[m_search.thread]++;
    }
    // Removes the thread's entry when its outermost search ends, so a client registered afterwards
    // gets depth 0 again.
    ~CSearchScope() {
        CLock lock(m_server.m_lock);
        auto it = m_server.m_depths.find(m_search.thread);
        if (it != m_server.m_depths.end() && --it->second <= 0) m_server.m_depths.erase(it);
    }
    CSearchScope(const CSearchScope&) = delete;
    CSearchScope& operator=(const CSearchScope&) = delete;
    const Registration& Search() const { return m_search; }

private:
    CDiscoveryServerCom& m_server;
    Registration m_search{};
};

QVLogging::CLogModule* DiscoveryLibComLogModule() {
    static QVLogging::CLogModule s_module(u"DiscoveryLibCom", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

// Takes over all eight strings of the message, which then holds only nulls and needs no
// FreeMessage.
CDiscoveredDeviceCom::CDiscoveredDeviceCom(QVDiscovery::ProxyMessage& message)
    : m_sContext(Take(message.context)),
      m_sID(Take(message.id)),
      m_sMAC(Take(message.mac)),
      m_sHostName(Take(message.hostName)),
      m_sIPAddress(Take(message.ipAddress)),
      m_sManufacturer(Take(message.manufacturer)),
      m_sModelName(Take(message.modelName)),
      m_sSerialNumber(Take(message.serialNumber)),
      m_dwServices(message.services),
      m_dwNetworkType(message.networkType) {}

// Takes its own reference, released in the destructor, so the proxy stays usable while the server
// lives, whatever the library does with its own reference.
CDiscoveryServerCom::CDiscoveryServerCom(IUnknown* proxy) : m_pProxy(proxy) {
    if (m_pProxy) m_pProxy->AddRef();
    InitializeCriticalSection(&m_lock);
}

CDiscoveryServerCom::~CDiscoveryServerCom() {
    if (m_pProxy) m_pProxy->Release();
    DeleteCriticalSection(&m_lock);
}

// Tags the client with the calling thread and its current search depth; a client already in the
// set is rejected with 6 and keeps its first registration, and an allocation failure in the set is
// answered with 4.
INT CDiscoveryServerCom::RegisterClient(QVDiscovery::IDiscoveryClient* client) {
    QVLogging::CLogFunction log(DiscoveryLibComLogModule(), &g_sourceFile,
                                u"QVDiscoveryCom::CDiscoveryServerCom::RegisterClient", __LINE__);
    if (!client) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - CreateDiscoveryServer - RegisterClient - pClient is null");
        return QVDiscovery::DR_InvalidArg;
    }
    try {
        CLock lock(m_lock);
        const DWORD thread = GetCurrentThreadId();
        auto depth = m_depths.find(thread);
        const Registration registration{thread, depth == m_depths.end() ? 0 : depth->second};
        return m_clients.emplace(client, registration).second ? QVDiscovery::DR_Success
                                                              : QVDiscovery::DR_AlreadyRegistered;
    } catch (const std::exception&) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - CreateDiscoveryServer - exception during RegisterClient");
        return QVDiscovery::DR_Exception;
    }
}

// Removes the client whatever thread or depth registered it; a client that leaves while a report
// is running is skipped there by IsRegistered.
INT CDiscoveryServerCom::UnregisterClient(QVDiscovery::IDiscoveryClient* client) {
    QVLogging::CLogFunction log(DiscoveryLibComLogModule(), &g_sourceFile,
                                u"QVDiscoveryCom::CDiscoveryServerCom::UnregisterClient", __LINE__);
    if (!client) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - CreateDiscoveryServer - UnregisterClient - pClient is null");
        return QVDiscovery::DR_InvalidArg;
    }
    CLock lock(m_lock);
    if (m_clients.erase(client) == 0) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - CreateDiscoveryServer - UnregisterClient - not registered");
        return QVDiscovery::DR_NotRegistered;
    }
    return QVDiscovery::DR_Success;
}

INT CDiscoveryServerCom::SearchById(LPCWSTR id, BSTR context) {
    QVLogging::CLogFunction log(DiscoveryLibComLogModule(), &g_sourceFile,
                                u"QVDiscoveryCom::CDiscoveryServerCom::SearchById", __LINE__);
    try {
        // The scope is entered before the text is checked, so that even the failure report goes to
        // the clients of this search's level.
        CSearchScope scope(*this);
        if (!id) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - SearchById - No ID was passed in. Aborting search.");
            return Report(QVDiscovery::DR_NoSearchText, context, scope.Search());
        }
        // Search sends the found device to the clients first; then comes the one final report,
        // with the caller's context.
        return Report(Search(true, id, scope.Search()), context, scope.Search());
    } catch (const std::exception&) {
        // An exception here ends the search with 12 and no report.
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - exception in SearchById");
        return QVDiscovery::DR_Failed;
    }
}

INT CDiscoveryServerCom::SearchByAddress(LPCWSTR address, BSTR context) {
    QVLogging::CLogFunction log(DiscoveryLibComLogModule(), &g_sourceFile,
                                u"QVDiscoveryCom::CDiscoveryServerCom::SearchByAddress", __LINE__);
    try {
        CSearchScope scope(*this);
        if (!address) {
            log.Log(QVLogging::LOG_ERROR, __LINE__,
                    u"DiscoveryLibCom - SearchByAddress - No Address was passed in. Aborting search.");
            return Report(QVDiscovery::DR_NoSearchText, context, scope.Search());
        }
        return Report(Search(false, address, scope.Search()), context, scope.Search());
    } catch (const std::exception&) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - exception in SearchByAddress");
        return QVDiscovery::DR_Failed;
    }
}

// The type is ignored; every call reports 8 to this level's clients and returns it.
INT CDiscoveryServerCom::SearchByType(LPCWSTR, BSTR context) {
    QVLogging::CLogFunction log(DiscoveryLibComLogModule(), &g_sourceFile,
                                u"QVDiscoveryCom::CDiscoveryServerCom::SearchByType", __LINE__);
    log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - SearchByType - not implemented");
    try {
        CSearchScope scope(*this);
        return Report(QVDiscovery::DR_NotImplemented, context, scope.Search());
    } catch (const std::exception&) {
        return QVDiscovery::DR_NotImplemented;
    }
}

INT CDiscoveryServerCom::Search(bool byId, LPCWSTR text, const Registration& searchOf) {
    QVLogging::CLogFunction log(DiscoveryLibComLogModule(), &g_sourceFile, u"QVDiscoveryCom::CDiscoveryServerCom::Search",
                                __LINE__);
    const WCHAR* name = byId ? u"SearchById" : u"SearchByAddress";
    QVDiscovery::IDiscoveryProxySearch* search = nullptr;
    // m_pProxy already is the search interface; asking again gives this call its own reference,
    // released at the end.
    HRESULT hr = m_pProxy ? m_pProxy->QueryInterface(QVDiscovery::IID_IDiscoveryProxySearch, reinterpret_cast<void**>(&search))
                          : E_POINTER;
    if (FAILED(hr) || !search) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - exception in %s", name);
        return QVDiscovery::DR_Failed;
    }
    QVDiscovery::ProxyMessage message{};
    // The proxy takes the text as a BSTR, so a copy is made; a failed allocation ends the search
    // with 12.
    BSTR query = SysAllocString(text);
    if (!query) {
        search->Release();
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - exception in %s", name);
        return QVDiscovery::DR_Failed;
    }
    // The proxy fills message; every BSTR in it belongs to this server from here on.
    hr = byId ? search->SearchById(query, &message) : search->SearchByAddress(query, &message);
    SysFreeString(query);
    INT result = QVDiscovery::DR_Success;
    if (FAILED(hr)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - exception in %s", name);
        FreeMessage(message);
        result = QVDiscovery::DR_Failed;
    } else if (message.messageType != QVDiscovery::Message_Add) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - %s - not Message_Add", name);
        FreeMessage(message);
        result = QVDiscovery::DR_Failed;
    } else {
        // A search yields at most one device. Add passes the context from the proxy's answer,
        // while the final report carries the caller's; the strings are freed when device leaves
        // scope, after every client was called.
        CDiscoveredDeviceCom device(message);
        Proxy_Add(&device, device.GetContext(), searchOf);
    }
    search->Release();
    return result;
}

// Called with m_lock held; the matching clients are copied first because callbacks may change
// m_clients, and their order is that of the map, by pointer value.
std::vector<QVDiscovery::IDiscoveryClient*> CDiscoveryServerCom::ClientsOf(const Registration& search) {
    std::vector<QVDiscovery::IDiscoveryClient*> clients;
    try {
        for (const auto& [client, registration] : m_clients)
            if (registration.thread == search.thread && registration.depth == search.depth) clients.push_back(client);
    } catch (const std::bad_alloc&) {
        clients.clear();  // out of memory: no client hears of it, the search still ends
    }
    return clients;
}

// A client unregistered by an earlier callback, or registered again for another search, no longer
// matches and is skipped.
bool CDiscoveryServerCom::IsRegistered(QVDiscovery::IDiscoveryClient* client, const Registration& search) {
    auto it = m_clients.find(client);
    return it != m_clients.end() && it->second.thread == search.thread && it->second.depth == search.depth;
}

void CDiscoveryServerCom::Proxy_Add(QVDiscovery::IDiscoveredDevice* device, BSTR context, const Registration& search) {
    QVLogging::CLogFunction log(DiscoveryLibComLogModule(), &g_sourceFile,
                                u"QVDiscoveryCom::CDiscoveryServerCom::Proxy_Add", __LINE__);
    CLock lock(m_lock);
    // A client's callback may register and unregister clients of a search of its own: the clients
    // are taken first, and one that left meanwhile is not called.
    for (QVDiscovery::IDiscoveryClient* client : ClientsOf(search)) {
        if (!IsRegistered(client, search)) continue;
        // One client's exception is logged and the other clients are still called.
        try {
            client->Add(device, context);
        } catch (...) {
            log.Log(QVLogging::LOG_WARNING, __LINE__, u"DiscoveryLibCom - Proxy_Add - IDiscoveryClient->Add threw an exception");
        }
    }
}

// Returns the code so that a search can end with a single return of its report.
INT CDiscoveryServerCom::Report(INT code, BSTR context, const Registration& search) {
    QVLogging::CLogFunction log(DiscoveryLibComLogModule(), &g_sourceFile, u"QVDiscoveryCom::CDiscoveryServerCom::Report",
                                __LINE__);
    CLock lock(m_lock);
    for (QVDiscovery::IDiscoveryClient* client : ClientsOf(search)) {
        if (!IsRegistered(client, search)) continue;
        try {
            if (code == QVDiscovery::DR_Success)
                client->SearchComplete(context);
            else
                client->SearchFailed(code, context);
        } catch (...) {
            log.Log(QVLogging::LOG_WARNING, __LINE__, u"DiscoveryLibCom - IDiscoveryClient report threw an exception");
        }
    }
    return code;
}

}  // namespace QVDiscoveryCom
