// The discovery library's API: the library functions, the discovery server, the caller's client
// callbacks and the record of a found device. Each discovery library of the system implements it;
// the record of the proxy server's answer belongs to the library that talks to the proxy over COM.
#pragma once

#include <windows.h>

#include <cstddef>

namespace QVDiscovery {

// Result codes of the discovery libraries (0 is success).
enum DiscoveryResult : INT {
    DR_Success = 0,
    DR_ProxyNotCreated = 1,
    DR_NoSearchText = 3,
    DR_Exception = 4,
    DR_InvalidArg = 5,
    DR_AlreadyRegistered = 6,
    DR_NotRegistered = 7,
    DR_NotImplemented = 8,
    DR_Failed = 12,  // not initialised; a search that failed or answered no device
};

// The protocol a discovery server speaks; WSD is the only one.
enum DiscoveryProtocol : INT {
    DP_WSD = 0,
};

// The services a found device offers (bit mask).
enum DiscoveredServices : DWORD {
    DS_Print = 0x1,
    DS_Scan = 0x2,
    DS_ConfigurationChannel = 0x10,
    DS_Fax = 0x20,
};

// One found device. Text getters answer null for an absent text; the texts belong to the record,
// which is valid only during the client call that hands it over.
class IDiscoveredDevice {
public:
    virtual LPCWSTR GetID() = 0;            // 0
    virtual LPCWSTR GetMAC() = 0;           // 1
    virtual LPCWSTR GetHostName() = 0;      // 2
    virtual LPCWSTR GetIPAddress() = 0;     // 3
    virtual LPCWSTR GetManufacturer() = 0;  // 4
    virtual LPCWSTR GetModelName() = 0;     // 5
    virtual LPCWSTR GetSerialNumber() = 0;  // 6
    virtual DWORD GetServices() = 0;        // 7: DiscoveredServices
    virtual DWORD GetNetworkType() = 0;     // 8: 1 Ethernet, 2 Wireless
    virtual ~IDiscoveredDevice() = default;
};

// The caller's callbacks. Every slot carries the search context (may be null).
class IDiscoveryClient {
public:
    virtual void Add(IDiscoveredDevice* device, BSTR context) = 0;     // 0
    virtual void Remove(IDiscoveredDevice* device, BSTR context) = 0;  // 1
    virtual void SearchComplete(BSTR context) = 0;                     // 2
    virtual void SearchFailed(INT code, BSTR context) = 0;             // 3
    // Percentage 0-100; answers whether to go on.
    virtual bool SearchProgress(BYTE percent, BSTR context) = 0;       // 4
    virtual ~IDiscoveryClient() = default;                             // 5
};

// A discovery server. Results are DiscoveryResult codes. Every search call ends with a report to
// the clients registered for it: a call that fails reports SearchFailed with its code before it
// returns. A search that starts reports SearchComplete or SearchFailed after the devices it found:
// in imagelink's library within the call (to the clients its thread registered, outside any
// search of that thread or from within the search that started it), in printwatch's later, from
// the thread the discovery object's events arrive on.
class IDiscoveryServer {
public:
    virtual ~IDiscoveryServer() = default;                                  // 0
    virtual INT RegisterClient(IDiscoveryClient* client) = 0;               // 1
    virtual INT UnregisterClient(IDiscoveryClient* client) = 0;             // 2
    virtual INT SearchById(LPCWSTR id, BSTR context) = 0;                   // 3
    virtual INT SearchByAddress(LPCWSTR address, BSTR context) = 0;         // 4
    virtual INT SearchByType(LPCWSTR type, BSTR context) = 0;               // 5
};

// The library functions. InitDiscoveryLib and TermDiscoveryLib are counted; a server handed out
// belongs to the library. imagelink's library hands out one server, which lives until the count
// returns to 0; printwatch's makes a server per call (the protocol is not used), which
// DestroyDiscoveryServer deletes, and the last TermDiscoveryLib deletes those left.
INT InitDiscoveryLib();
INT TermDiscoveryLib();
INT CreateDiscoveryServer(DiscoveryProtocol protocol, IDiscoveryServer** server);
INT DestroyDiscoveryServer(IDiscoveryServer* server);

// ---- the proxy server reached over COM ----

// {8844CFC2-23D0-4585-8B39-8223E02BE3F8}
DEFINE_GUID(CLSID_DiscoveryProxy, 0x8844CFC2, 0x23D0, 0x4585, 0x8B, 0x39, 0x82, 0x23, 0xE0, 0x2B, 0xE3, 0xF8);
// {C0BE482D-9DBB-4C41-A7D1-9D22B1C653DD}
DEFINE_GUID(IID_IDiscoveryProxySearch, 0xC0BE482D, 0x9DBB, 0x4C41, 0xA7, 0xD1, 0x9D, 0x22, 0xB1, 0xC6, 0x53, 0xDD);

enum ProxyMessageType : INT {
    Message_Add = 0,  // the record carries a found device; any other value carries none
};

// The proxy server's answer to a search. The BSTRs belong to the receiver afterwards.
struct ProxyMessage {
    INT messageType;
    DWORD services;
    DWORD networkType;
    DWORD reserved;
    BSTR context;
    BSTR id;
    BSTR mac;
    BSTR hostName;
    BSTR ipAddress;
    BSTR manufacturer;
    BSTR modelName;
    BSTR serialNumber;
};
static_assert(sizeof(ProxyMessage) == 80);
static_assert(offsetof(ProxyMessage, services) == 4 && offsetof(ProxyMessage, networkType) == 8);
static_assert(offsetof(ProxyMessage, context) == 16 && offsetof(ProxyMessage, id) == 24);
static_assert(offsetof(ProxyMessage, serialNumber) == 72);

// The proxy server's search interface: two methods after IDispatch's seven slots.
interface IDiscoveryProxySearch : public IDispatch {
    STDMETHOD(SearchById)(BSTR id, ProxyMessage* result) PURE;            // 7
    STDMETHOD(SearchByAddress)(BSTR address, ProxyMessage* result) PURE;  // 8

protected:
    ~IDiscoveryProxySearch() = default;
};

}  // namespace QVDiscovery
