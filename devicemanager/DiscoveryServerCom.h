// The discovery library over COM: the one discovery server of the process, which asks the outside
// discovery proxy server, and the record of a device the proxy found.
#pragma once

#include "devicemanager/DiscoveryApi.h"
#include "foundation/logging/LogModule.h"

#include <map>
#include <vector>

namespace QVDiscoveryCom {

// The log module "DiscoveryLibCom". Built on first use; thread-safe.
QVLogging::CLogModule* DiscoveryLibComLogModule();

// A COM string that owns its BSTR.
class CComBSTR {
public:
    CComBSTR() = default;
    explicit CComBSTR(BSTR owned) : m_str(owned) {}
    ~CComBSTR() { SysFreeString(m_str); }
    CComBSTR(const CComBSTR&) = delete;
    CComBSTR& operator=(const CComBSTR&) = delete;
    BSTR m_str = nullptr;
};

// Built from a proxy answer, whose BSTRs it takes over (the record's fields are cleared).
// Thread-bound; valid for one client call.
class CDiscoveredDeviceCom : public QVDiscovery::IDiscoveredDevice {
public:
    explicit CDiscoveredDeviceCom(QVDiscovery::ProxyMessage& message);
    LPCWSTR GetID() override { return m_sID.m_str; }
    LPCWSTR GetMAC() override { return m_sMAC.m_str; }
    LPCWSTR GetHostName() override { return m_sHostName.m_str; }
    LPCWSTR GetIPAddress() override { return m_sIPAddress.m_str; }
    LPCWSTR GetManufacturer() override { return m_sManufacturer.m_str; }
    LPCWSTR GetModelName() override { return m_sModelName.m_str; }
    LPCWSTR GetSerialNumber() override { return m_sSerialNumber.m_str; }
    DWORD GetServices() override { return m_dwServices; }
    DWORD GetNetworkType() override { return m_dwNetworkType; }
    BSTR GetContext() { return m_sContext.m_str; }

private:
    CComBSTR m_sContext;
    CComBSTR m_sID;
    CComBSTR m_sMAC;
    CComBSTR m_sHostName;
    CComBSTR m_sIPAddress;
    CComBSTR m_sManufacturer;
    CComBSTR m_sModelName;
    CComBSTR m_sSerialNumber;
    DWORD m_dwServices;
    DWORD m_dwNetworkType;
};

// The one server of the process. Thread-safe: the client set is guarded by a critical section,
// which is held while clients are called. A search's reports go to the clients registered for it:
// those the searching thread registered at the depth of searches it was in when the search
// started. So concurrent searches never see each other's devices, and a search started from a
// client's callback (one level deeper) is heard by its own client only.
class CDiscoveryServerCom : public QVDiscovery::IDiscoveryServer {
public:
    // Holds its own reference to the proxy (may be null: every search then fails with 12).
    explicit CDiscoveryServerCom(IUnknown* proxy);
    ~CDiscoveryServerCom() override;
    CDiscoveryServerCom(const CDiscoveryServerCom&) = delete;
    CDiscoveryServerCom& operator=(const CDiscoveryServerCom&) = delete;

    INT RegisterClient(QVDiscovery::IDiscoveryClient* client) override;
    INT UnregisterClient(QVDiscovery::IDiscoveryClient* client) override;
    INT SearchById(LPCWSTR id, BSTR context) override;
    INT SearchByAddress(LPCWSTR address, BSTR context) override;
    INT SearchByType(LPCWSTR type, BSTR context) override;

private:
    // Where a client registered: the thread and how many of its searches were running then.
    struct Registration {
        DWORD thread;
        LONG depth;
    };
    class CSearchScope;

    INT Search(bool byId, LPCWSTR text, const Registration& search);
    void Proxy_Add(QVDiscovery::IDiscoveredDevice* device, BSTR context, const Registration& search);
    // SearchComplete for 0, else SearchFailed with the code, to the search's clients.
    INT Report(INT code, BSTR context, const Registration& search);
    // The clients registered for the search, in the set's order.
    std::vector<QVDiscovery::IDiscoveryClient*> ClientsOf(const Registration& search);
    // The client is still registered for the search.
    bool IsRegistered(QVDiscovery::IDiscoveryClient* client, const Registration& search);

    IUnknown* m_pProxy;
    std::map<QVDiscovery::IDiscoveryClient*, Registration> m_clients;
    std::map<DWORD, LONG> m_depths;  // thread -> searches running on it
    CRITICAL_SECTION m_lock;
};

}  // namespace QVDiscoveryCom
