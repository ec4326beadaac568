// The walk-up scan object: CWalkupScan (IWalkupScan) registers this computer as a scan
// destination at the device, notices scans requested at the device's panel through the event
// table, and reads the destination's settings and the device's walk-up capabilities.
#pragma once

#include <windows.h>

#include "devicemanager/IDevice.h"
#include "devicemodel/cache/IXmlDocumentCache.h"
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"
#include "devicemodel/scan/IWalkupScan.h"
#include "foundation/utils/IDisposableImpl.h"
#include "iostack/IHTTPClient.h"

#include <string>

namespace QVDeviceModel {

// Reference counted; created by the scan job factory, which calls Initialize first. Not
// thread-safe (one thread at a time); no lock of its own.
//
// States:
//
//   created --Initialize--> initialised --Subscribe--> subscribed
//                               ^                          |
//                               +-------Unsubscribe--------+
//
// The schema generation is found at Initialize; when the device gave no usable answer then (a
// timeout, a failed connection), it stays undecided and every operation that needs it detects it
// first, failing with the detection's result and sending nothing version-dependent while it is
// still undecided.
class CWalkupScan : public IDisposableImpl, public IWalkupScan {
public:
    QV_IMPLEMENT_IDISPOSABLE

    // The read-timeout margin of each event long poll.
    static constexpr ULONG kEventReadMarginMs = 5000;

    CWalkupScan();
    ~CWalkupScan() override;
    CWalkupScan(const CWalkupScan&) = delete;
    CWalkupScan& operator=(const CWalkupScan&) = delete;

    // E_INVALIDARG for any null argument. Keeps the device (not counted) and a reference on each of
    // the others, saves the connection's timeouts, registers the walk-up and event resource types
    // with the cache (the first failure is returned) and detects the generation, whose failure
    // does not fail Initialize.
    HRESULT Initialize(QVDeviceManager::IDevice* device, IXmlDocumentFactory* documentFactory,
                       IXmlDocumentCache* documentCache, QVIOStack::IHTTPClient* client);

    HRESULT Subscribe(QVUtils::IProgress* progress) override;
    HRESULT Unsubscribe(QVUtils::IProgress* progress) override;
    HRESULT IsSubscribed(bool& subscribed, QVUtils::IProgress* progress) override;
    HRESULT WaitForScanEvent(bool& received, ULONG timeoutMs, LONG& eventType, QVUtils::IProgress* progress) override;
    HRESULT IsNewScanEventReceived(bool& received, LONG& eventType) override;
    HRESULT IsScanEventReceived(bool& received, LONG& eventType) override;
    HRESULT GetSubscriptionInfo(WalkupScanClientInfo& info, QVUtils::IProgress* progress) override;
    HRESULT GetWalkupScanSettings(WalkupScanSettingsInfo& settings, QVUtils::IProgress* progress) override;
    HRESULT GetWalkupScanClients(WalkupScanClients& clients, QVUtils::IProgress* progress) override;
    HRESULT GetWalkupScanCaps(WalkupScanCapsInfo& caps, QVUtils::IProgress* progress) override;
    HRESULT OpenSession(ULONG openTimeoutMs, ULONG readTimeoutMs, ULONG writeTimeoutMs,
                        QVUtils::IProgress* progress) override;
    HRESULT CloseSession() override;

    // 0 undecided, 1 first generation, 2 second generation.
    LONG GetSchemaVersion() const { return m_schemaVersion; }
    // This computer's destination name: the NetBIOS name, with " (USB)" for a USB device.
    std::u16string GetDestinationName() const;

private:
    // S_OK once the generation is known; otherwise detects it (keeping generation and
    // capabilities found) and returns the detection's failure while it stays undecided.
    HRESULT EnsureSchemaVersion();
    LONG LinkTypeOfDevice() const;
    // This computer's destination URI: the one kept while subscribed, else found by name and link
    // type in the device's list (E_BCM_NOT_SUBSCRIBED when it is not there).
    HRESULT GetSubscriptionUri(std::u16string& uri, QVUtils::IProgress* progress);
    HRESULT SendHttpDeleteCommand(const std::u16string& uri, QVUtils::IProgress* progress);
    // One look at the event table with the ETag given (updated by the answer).
    HRESULT LookForScanEvent(std::u16string& etag, bool& received, LONG& eventType);

    QVDeviceManager::IDevice* m_pDevice = nullptr;
    IXmlDocumentFactory* m_pIXmlDocumentFactory = nullptr;
    IXmlDocumentCache* m_pIXmlDocumentCache = nullptr;
    QVIOStack::IHTTPClient* m_pIHTTPClient = nullptr;
    WalkupScanClientInfo m_subscription;
    std::u16string m_eventTableETag;
    WalkupScanCapsInfo m_caps;
    LONG m_schemaVersion = 0;
    ULONG m_savedOpenTimeout = 0;
    ULONG m_savedReadTimeout = 0;
    ULONG m_savedWriteTimeout = 0;
    bool m_subscribed = false;
};

}  // namespace QVDeviceModel
