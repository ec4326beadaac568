// The walk-up (scan to computer) interface of the scan service and its records: this computer's
// destination at the device, the device's destination list, the destination's walk-up settings
// and the device's walk-up capabilities.
#pragma once

#include <windows.h>

#include "foundation/utils/Disposable.h"
#include "foundation/utils/Progress.h"

#include <string>
#include <vector>

namespace QVDeviceModel {

// Walk-up link types (`LinkType` schema numbers).
constexpr LONG WalkupLinkType_USB = 1;
constexpr LONG WalkupLinkType_Network = 2;

// Walk-up event types (`WalkupScanToCompEventType` schema numbers); 0 is no event. Types 2 to 4
// count as a scan request. A first-generation device's scan events always read as ScanRequested.
constexpr LONG WalkupEvent_None = 0;
constexpr LONG WalkupEvent_HostSelected = 1;
constexpr LONG WalkupEvent_ScanRequested = 2;
constexpr LONG WalkupEvent_ScanNewPageRequested = 3;
constexpr LONG WalkupEvent_ScanPagesComplete = 4;

// One destination (client) registered at the device. A new or cleared record has empty strings,
// LinkType 2 (Network) and Plex 0.
struct WalkupScanClientInfo {
    std::u16string ResourceURI;  // path of the destination resource at the device
    std::u16string Name;         // display name
    std::u16string Hostname;
    LONG LinkType = WalkupLinkType_Network;
    std::u16string Shortcut;  // the destination's walk-up setting `Shortcut`
    LONG Plex = 0;            // `Plex` number of the destination's scan plex mode; 2 is duplex

    void Clear() { *this = WalkupScanClientInfo(); }
};

// The device's destination list.
struct WalkupScanClients {
    std::vector<WalkupScanClientInfo> Clients;  // in document order
    LONG NonNetworkClients = 0;                 // LinkType other than 2
    LONG NetworkClients = 0;                    // LinkType 2
    LONG MaxNetworkSubscriptions = 0;

    void Clear() { *this = WalkupScanClients(); }
};

// The device's walk-up capabilities; all zero when the device does not serve the second
// generation's capabilities document.
struct WalkupScanCapsInfo {
    LONG MaxNetworkDestinations = 0;
    bool SupportsMultiItemScanFromPlaten = false;
    double UserActionTimeout = 0.0;  // the `ValueFloat` as read; its unit is not looked at
};

// The walk-up settings of this computer's destination.
struct WalkupScanSettingsInfo {
    std::u16string Shortcut;
    LONG Plex = 0;  // 2 is duplex
};

// Reference counted. Not thread-safe: one object is used by one thread at a time (the calls go
// through the scan service's document cache, which serialises device requests). Every operation
// returns an HRESULT; the progress argument may be null.
class IWalkupScan : public virtual IDisposable {
public:
    // Registers this computer as a walk-up destination at the device.
    virtual HRESULT Subscribe(QVUtils::IProgress* progress) = 0;                                   // 0
    // Removes this computer's destination.
    virtual HRESULT Unsubscribe(QVUtils::IProgress* progress) = 0;                                 // 1
    virtual HRESULT IsSubscribed(bool& subscribed, QVUtils::IProgress* progress) = 0;              // 2
    // Long-polls the device's event table for a scan event of this destination for up to
    // timeoutMs.
    virtual HRESULT WaitForScanEvent(bool& received, ULONG timeoutMs, LONG& eventType,
                                     QVUtils::IProgress* progress) = 0;                            // 3
    // One look at the event table with the ETag last seen: only a changed table reports.
    virtual HRESULT IsNewScanEventReceived(bool& received, LONG& eventType) = 0;                   // 4
    // One look at the present event table, changed or not.
    virtual HRESULT IsScanEventReceived(bool& received, LONG& eventType) = 0;                      // 5
    virtual HRESULT GetSubscriptionInfo(WalkupScanClientInfo& info, QVUtils::IProgress* progress) = 0;  // 6
    virtual HRESULT GetWalkupScanSettings(WalkupScanSettingsInfo& settings,
                                          QVUtils::IProgress* progress) = 0;                       // 7
    virtual HRESULT GetWalkupScanClients(WalkupScanClients& clients, QVUtils::IProgress* progress) = 0;  // 8
    virtual HRESULT GetWalkupScanCaps(WalkupScanCapsInfo& caps, QVUtils::IProgress* progress) = 0;  // 9
    // Raises the device connection's timeouts to the given ones (never lowers them) and opens the
    // document cache's session.
    virtual HRESULT OpenSession(ULONG openTimeoutMs, ULONG readTimeoutMs, ULONG writeTimeoutMs,
                                QVUtils::IProgress* progress) = 0;                                 // 10
    virtual HRESULT CloseSession() = 0;                                                            // 11

protected:
    ~IWalkupScan() = default;
};

}  // namespace QVDeviceModel
