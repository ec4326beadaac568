// The device manager's discovery client: one pass of the discovery library around a search, and
// the client that turns found devices into network devices.
#pragma once

#include "devicemanager/DiscoveryApi.h"
#include "devicemanager/IDevice.h"

#include <string>

namespace QVDeviceManager {

class CNetworkDevice;
class CNetworkDevices;

// The caller's callbacks of a search. Called one at a time, on the searching thread or on the
// thread the discovery server reports from while the searching thread waits for the report.
class IDeviceDiscoveryCallback {
public:
    virtual void OnAddDevice(IDevice* device) = 0;                         // 0
    virtual void OnRemoveDevice(IDevice* device) = 0;                      // 1
    virtual void OnSearchComplete() = 0;                                   // 2
    virtual void OnSearchFailed(HRESULT result) = 0;                       // 3
    // Answers whether to go on.
    virtual bool OnSearchProgress(double percent, DWORD messageId) = 0;    // 4
    virtual ~IDeviceDiscoveryCallback() = default;
};

// How long a search waits for the server's report after the search call.
constexpr DWORD kDiscoverySearchTimeoutMs = 30000;

// One discovery pass: initialise the library, create a server, register, search, unregister,
// destroy the server, terminate the library. Thread-bound.
class CDiscoveryClient : public QVDiscovery::IDiscoveryClient {
public:
    // A search run against the server: the search call's mapped failure, or S_OK when the search
    // started (its outcome is the status once the server has reported).
    class CSearchFunction {
    public:
        virtual HRESULT operator()(QVDiscovery::IDiscoveryServer* server) = 0;
        virtual ~CSearchFunction() = default;
    };

    ~CDiscoveryClient() override = default;
    HRESULT SearchForDevices(CSearchFunction& search);
    // The device manager's result for a discovery library code.
    static HRESULT MapDiscoveryError(INT code);

protected:
    // Set by SearchComplete and SearchFailed (the end of the search), or null outside a search.
    HANDLE m_hSearchEnded = nullptr;
    // The search's status, which the server's calls update: its result once the server has
    // reported (a server may report after its search call, from another thread).
    HRESULT m_hrStatus = 0;
};

// Fills one network device (search by ID or address) or a collection (search by type) from what
// the discovery server reports. Lives for one search; thread-bound, no lock: the server's calls
// come one at a time, and those from another thread while the search waits for its report.
class CDeviceDiscovery : public CDiscoveryClient {
public:
    class CSearchById;
    class CSearchByAddress;
    class CSearchByType;

    explicit CDeviceDiscovery(IDeviceDiscoveryCallback* callback) : m_pCallback(callback) {}

    void Add(QVDiscovery::IDiscoveredDevice* device, BSTR context) override;       // 0
    void Remove(QVDiscovery::IDiscoveredDevice* device, BSTR context) override;    // 1
    void SearchComplete(BSTR context) override;                                    // 2
    void SearchFailed(INT code, BSTR context) override;                            // 3
    bool SearchProgress(BYTE percent, BSTR context) override;                      // 4
    virtual HRESULT SearchById(LPCWSTR id, CNetworkDevice* target);                // 6
    virtual HRESULT SearchByAddress(LPCWSTR address, CNetworkDevice* target);      // 7
    virtual HRESULT SearchByType(LPCWSTR type, CNetworkDevices* target);           // 8

    HRESULT GetStatus() const { return m_hrStatus; }

protected:
    void Ended();

    IDeviceDiscoveryCallback* m_pCallback;
    CNetworkDevice* m_pTargetDevice = nullptr;
    CNetworkDevices* m_pTargetDevices = nullptr;
};

}  // namespace QVDeviceManager
