// printwatch's discovery server: it forwards searches to the outside discovery object and hands
// that object's events to the registered clients.
#pragma once

#include "devicemanager/DiscoveryApi.h"
#include "foundation/logging/LogModule.h"

#include <set>

namespace QVDiscoveryProxyCom {

// The log module "DiscoveryLibProxy". Built on first use; thread-safe.
QVLogging::CLogModule* DiscoveryLibProxyLogModule();

// The process's Global Interface Table, through which the library and its servers reach the
// discovery object from any apartment.
HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** table);

// One discovery server. Construction and destruction on the library's thread; searches on any
// thread with COM; the object's events arrive on whatever thread the object calls from.
// Thread-safe: the client set is guarded by a critical section that is also held while the
// clients are called, so they hear one call at a time.
//
// The server advises the object it was created with and keeps that object (in the Global
// Interface Table under a cookie of its own) for its searches and its unadvise, so a later
// InitDiscoveryLib that makes a new object changes nothing for it. A server without events (no
// object, or an object that would not take its sink) answers every search with 12.
//
// Every search call that fails (3, 12) reports SearchFailed with its code to the clients before it
// returns; a search that starts reports through the object's completion or failure event.
// Destruction unadvises and waits for event handlers running on other threads, so no event
// reaches a destroyed server (a server must not be destroyed from one of its own handlers).
class CDiscoveryServerProxyCom : public QVDiscovery::IDiscoveryServer {
public:
    // `objectCookie`: the library's Global Interface Table cookie of the discovery object (0 for
    // none).
    explicit CDiscoveryServerProxyCom(DWORD objectCookie);
    ~CDiscoveryServerProxyCom() override;
    CDiscoveryServerProxyCom(const CDiscoveryServerProxyCom&) = delete;
    CDiscoveryServerProxyCom& operator=(const CDiscoveryServerProxyCom&) = delete;

    INT RegisterClient(QVDiscovery::IDiscoveryClient* client) override;
    INT UnregisterClient(QVDiscovery::IDiscoveryClient* client) override;
    INT SearchById(LPCWSTR id, BSTR context) override;
    INT SearchByAddress(LPCWSTR address, BSTR context) override;
    INT SearchByType(LPCWSTR type, BSTR context) override;

    // The event handlers (IDiscoveryObjectEvents), called by the server's sink.
    void Proxy_Add(const QVDiscovery::ProxyMessage& record);
    void Proxy_Remove(const QVDiscovery::ProxyMessage& record);
    void Proxy_SearchComplete();
    void Proxy_SearchFailed(UINT code);
    // VARIANT_TRUE when every client answered to go on.
    VARIANT_BOOL Proxy_SearchProgress(BYTE percent);

    // The server hears the object's events.
    bool IsAdvised() const { return m_dwAdviseCookie != kNotAdvised; }

private:
    class CEventSink;
    enum SearchKind { ById, ByAddress, ByType };
    static constexpr DWORD kNotAdvised = 0xFEFEFEFE;

    void Advise(DWORD objectCookie);
    void Unadvise();
    INT Search(SearchKind kind, LPCWSTR text);
    // SearchFailed with the code to every client.
    INT Report(INT code);
    // Calls each client (under the lock) until one call answers false; a client that throws is
    // logged with `warning` and the next one is served. False when a call answered false.
    template <class Call>
    bool EachClient(const WCHAR* function, const WCHAR* warning, Call call);

    DWORD m_dwAdviseCookie = kNotAdvised;
    DWORD m_dwObjectCookie = 0;  // the advised object in the Global Interface Table (0: none)
    CEventSink* m_pSink = nullptr;
    std::set<QVDiscovery::IDiscoveryClient*> m_clients;  // not owned
    CRITICAL_SECTION m_lock;
};

}  // namespace QVDiscoveryProxyCom
