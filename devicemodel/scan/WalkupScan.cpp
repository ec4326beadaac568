// The walk-up scan object: subscription, scan events, destination settings and capabilities.
#include "devicemodel/scan/WalkupScan.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/events/BrixEventsHelper.h"
#include "devicemodel/resources/ResourceTypes.h"
#include "devicemodel/scan/WalkupScanDataAdaptorHelper.h"
#include "devicemodel/sender/XmlDocumentSender.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IDeviceConnection.h"
#include "iostack/IOErrors.h"
#include "win/sysinfo.h"

#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;

// Declares a scoped CLogFunction named log; every return assigns log.m_hr so the recorded result
// matches the returned one.
#define WALKUP_LOG(name) CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::WalkupScan), name, __LINE__)

namespace {

// Every type from WalkupEvent_ScanRequested through WalkupEvent_ScanPagesComplete inclusive counts
// as a scan request; the test depends on the numeric order of those constants.
bool IsScanRequest(LONG type) { return type >= WalkupEvent_ScanRequested && type <= WalkupEvent_ScanPagesComplete; }

// Releases a document on every way out.
struct DocumentHolder {
    // Holds one reference, handed over through &document by the payload builder.
    IXmlDocument* document = nullptr;
    ~DocumentHolder() {
        if (document) document->Dispose();
    }
};

}  // namespace

CWalkupScan::CWalkupScan() { WALKUP_LOG(u"QVDeviceModel::CWalkupScan::CWalkupScan"); }

CWalkupScan::~CWalkupScan() {
    // Releases the three references Initialize took; the device pointer was never referenced here
    // and is not released.
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::~CWalkupScan");
    if (m_pIXmlDocumentFactory) m_pIXmlDocumentFactory->Dispose();
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->Dispose();
    if (m_pIHTTPClient) {
        // Timeouts are put back on the connection before the client's reference is dropped,
        // undoing any raise made by OpenSession.
        if (QVIOStack::IDeviceConnection* connection = m_pIHTTPClient->GetDeviceConnection()) {
            // A saved value of 0 is not written back. That covers no connection at Initialize, in
            // which case nothing was saved, as well as a timeout that really was 0.
            if (m_savedOpenTimeout) connection->SetOpenTimeout(m_savedOpenTimeout);
            if (m_savedReadTimeout) connection->SetReadTimeout(m_savedReadTimeout);
            if (m_savedWriteTimeout) connection->SetWriteTimeout(m_savedWriteTimeout);
        }
        m_pIHTTPClient->Dispose();
    }
}

HRESULT CWalkupScan::Initialize(QVDeviceManager::IDevice* device, IXmlDocumentFactory* documentFactory,
                                IXmlDocumentCache* documentCache, QVIOStack::IHTTPClient* client) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::Initialize");
    // All four are required; nothing is stored when any is missing.
    if (!device || !documentFactory || !documentCache || !client) return log.m_hr = E_INVALIDARG;
    // A second Initialize is refused, so references are not taken twice and the first saved
    // timeouts are kept.
    if (m_pIXmlDocumentFactory || m_pIXmlDocumentCache || m_pIHTTPClient) return log.m_hr = E_UNEXPECTED;
    // The device is stored without a reference taken here.
    m_pDevice = device;
    m_pIXmlDocumentFactory = documentFactory;
    m_pIXmlDocumentFactory->AddRef();
    m_pIXmlDocumentCache = documentCache;
    m_pIXmlDocumentCache->AddRef();
    m_pIHTTPClient = client;
    m_pIHTTPClient->AddRef();
    // These are the values the destructor restores, read before any OpenSession can raise them.
    if (QVIOStack::IDeviceConnection* connection = m_pIHTTPClient->GetDeviceConnection()) {
        m_savedOpenTimeout = connection->GetOpenTimeout();
        m_savedReadTimeout = connection->GetReadTimeout();
        m_savedWriteTimeout = connection->GetWriteTimeout();
    }
    // All six resource types are registered with the cache before any walk-up document is read
    // through it.
    const CResourceTypeDescriptor* const types[] = {
        &ResourceTypes::wus_WalkupScanDestinations,       &ResourceTypes::brix_zqBrixEventTable,
        &ResourceTypes::wus_WalkupScanToCompCaps,         &ResourceTypes::wus_WalkupScanToCompDestinations,
        &ResourceTypes::wus_WalkupScanToCompDestination, &ResourceTypes::wus_WalkupScanToCompEvent,
    };
    try {
        // The loop stops at the first failure; registrations made before it are not undone.
        for (const CResourceTypeDescriptor* type : types) {
            HRESULT hr = m_pIXmlDocumentCache->RegisterResource(type->GetTypeName(), type->GetResourceUri().get(),
                                                                type->GetCacheMode(), u"");
            if (FAILED(hr)) {
                // The logged name drops everything up to the first ':', e.g. "a:B" becomes "B". A
                // name without ':' is kept whole, because npos + 1 wraps to 0.
                std::u16string shortName = type->GetTypeName();
                shortName.erase(0, shortName.find(u':') + 1);
                log.Log(LOG_ERROR, __LINE__, u"Failed to register %s resource with the XML document cache.", shortName);
                return log.m_hr = hr;
            }
        }
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
    // The generation: a device that gives no usable answer now is asked again by the next
    // operation that needs it.
    EnsureSchemaVersion();
    return log.m_hr = S_OK;
}

HRESULT CWalkupScan::EnsureSchemaVersion() {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::EnsureSchemaVersion");
    // Once a generation is known it is kept for the object's life and never detected again.
    if (m_schemaVersion != WalkupSchema_Unknown) return log.m_hr = S_OK;
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    try {
        // A helper made with WalkupSchema_Unknown settles the generation itself; if it is still
        // Unknown afterwards, detection failed.
        CWalkupScanDataAdaptorHelper helper(m_pIXmlDocumentCache, WalkupSchema_Unknown);
        if (helper.GetSchemaVersion() == WalkupSchema_Unknown) {
            HRESULT hr = helper.DetectionResult();
            // A detection result that reports success without a generation becomes E_FAIL, so
            // callers always see a failure here.
            return log.m_hr = FAILED(hr) ? hr : E_FAIL;
        }
        WalkupScanCapsInfo caps;
        // The call's result is not checked. m_caps is stored before m_schemaVersion, so a known
        // generation always comes with cached capabilities for GetWalkupScanCaps.
        helper.GetWalkupScanCaps(caps, nullptr);  // the detected capabilities, kept by the helper
        m_caps = caps;
        m_schemaVersion = helper.GetSchemaVersion();
        log.Log(LOG_INFO, __LINE__, u"Walkup schema version %d", m_schemaVersion);
        return log.m_hr = S_OK;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

// A missing device, or any connection type other than USB, counts as a network link.
LONG CWalkupScan::LinkTypeOfDevice() const {
    return m_pDevice && m_pDevice->GetConnectionType() == QVDeviceManager::ConnectionType_USB ? WalkupLinkType_USB
                                                                                             : WalkupLinkType_Network;
}

std::u16string CWalkupScan::GetDestinationName() const {
    WCHAR buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    std::u16string name;
    // On success size holds the name's length without the terminator; on failure the name stays
    // empty.
    if (::GetComputerNameW(buffer, &size)) name.assign(buffer, size);
    // For example, a computer "HOST" on a USB device is named "HOST (USB)", so its USB and network
    // subscriptions carry different names.
    if (LinkTypeOfDevice() == WalkupLinkType_USB) name += u" (USB)";
    return name;
}

HRESULT CWalkupScan::GetSubscriptionUri(std::u16string& uri, QVUtils::IProgress* progress) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::GetSubscriptionUri");
    uri.clear();
    // The cached URI is trusted only while m_subscribed is set; otherwise the device's client list
    // is read again.
    if (!m_subscription.ResourceURI.empty() && m_subscribed) {
        uri = m_subscription.ResourceURI;
        return log.m_hr = S_OK;
    }
    HRESULT hr = EnsureSchemaVersion();
    if (FAILED(hr)) return log.m_hr = hr;
    WalkupScanClients clients;
    {
        CWalkupScanDataAdaptorHelper helper(m_pIXmlDocumentCache, m_schemaVersion);
        hr = helper.GetWalkupScanClients(clients, progress);
    }
    if (FAILED(hr)) return log.m_hr = hr;
    const LONG linkType = LinkTypeOfDevice();
    const std::u16string name = GetDestinationName();
    // A client matches on both link type and name, and the first match wins and is cached.
    // m_subscribed is not set here, so later calls keep reading the list until Subscribe succeeds.
    for (const WalkupScanClientInfo& client : clients.Clients) {
        if (client.LinkType == linkType && client.Name == name) {
            m_subscription = client;
            uri = client.ResourceURI;
            return log.m_hr = S_OK;
        }
    }
    // No matching client gives E_BCM_NOT_SUBSCRIBED, which IsSubscribed turns into S_OK with
    // false.
    return log.m_hr = E_BCM_NOT_SUBSCRIBED;
}

HRESULT CWalkupScan::Subscribe(QVUtils::IProgress* progress) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::Subscribe");
    if (!m_pIXmlDocumentCache || !m_pIHTTPClient) return log.m_hr = E_UNEXPECTED;
    try {
        // The record is rebuilt from scratch, with the computer's name used as the hostname as
        // well.
        m_subscription.Clear();
        m_subscription.Name = GetDestinationName();
        m_subscription.Hostname = m_subscription.Name;
        m_subscription.LinkType = LinkTypeOfDevice();
        // Nothing version-dependent is sent while the generation is undecided.
        HRESULT hr = EnsureSchemaVersion();
        if (FAILED(hr)) return log.m_hr = hr;

        CWalkupScanDataAdaptorHelper helper(m_pIXmlDocumentCache, m_schemaVersion);
        DocumentHolder payload;
        // The holder releases the payload on every return below, including after a throw.
        hr = helper.GetWalkupScanDestinationPayload(m_pIXmlDocumentFactory, m_subscription, &payload.document);
        if (FAILED(hr)) return log.m_hr = hr;
        if (!payload.document) return log.m_hr = E_POINTER;

        CXmlDocumentSender sender;
        sender.SetNoAutoDelete(true);
        hr = sender.Initialize(m_pIHTTPClient);
        if (FAILED(hr)) return log.m_hr = hr;
        std::u16string etag, location;
        QVIOStack::HTTPHeaderMap headers;
        // The device's answer names the new subscription resource in location; etag and headers
        // are not used afterwards.
        hr = sender.PostDocument(payload.document, helper.GetDestinationUrl(), etag, location, headers, progress);
        if (SUCCEEDED(hr)) {
            // A post that succeeds but gives no Location leaves the object unsubscribed, with
            // E_SM_INFORMATIONNOTSUPPLIED.
            if (location.empty()) {
                hr = E_SM_INFORMATIONNOTSUPPLIED;
            } else {
                m_subscription.ResourceURI = CBrixEventsHelper::StripResourceUri(location);
                m_eventTableETag.clear();
                // The ETag then stands for the present table: only later events count as new.
                CBrixEventsHelper events(m_pIXmlDocumentCache, m_pIHTTPClient);
                DeviceEvent event;
                hr = events.GetLastEvent(EventCategory_ScanEvent, m_eventTableETag, m_subscription.ResourceURI, event,
                                         progress);
                // An empty event table is not an error; the cleared ETag then stands for the empty
                // table.
                if (hr == E_BCM_EVENT_NOT_FOUND) hr = S_OK;
            }
        }
        // Subscribed only when both the post and the event read succeed. A failed read leaves
        // ResourceURI set but m_subscribed false.
        if (SUCCEEDED(hr)) m_subscribed = true;
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CWalkupScan::SendHttpDeleteCommand(const std::u16string& uri, QVUtils::IProgress* progress) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::SendHttpDeleteCommand");
    QVIOStack::CHTTPNavigateParams params;
    params.SetURI(uri.c_str());
    params.SetHTTPRequestMethod(QVIOStack::HTTPRequestMethod_DELETE);
    // The answer is read before another thread's exchange on the same client can replace it.
    QVIOStack::CHTTPExchangeLock exchange(m_pIHTTPClient);
    HRESULT hr = m_pIHTTPClient->Navigate(&params, progress);
    // A connection that cannot be opened is reported as a missing device.
    if (hr == QVIOStack::Error_OpenFailed) {
        log.Log(LOG_ERROR, __LINE__, u"HTTP Open failed.");
        return log.m_hr = E_SM_DEVICENOTFOUND;
    }
    if (hr == QVIOStack::Error_Cancelled) return log.m_hr = E_ABORT;
    // Any other transport result apart from S_OK and S_FALSE collapses to E_FAIL, before the
    // status code is looked at.
    if (hr != S_OK && hr != S_FALSE) return log.m_hr = E_FAIL;
    LONG status = m_pIHTTPClient->GetStatusCode();
    // Both 200 and 204 count as a successful delete.
    if (status == 200 || status == 204) return log.m_hr = S_OK;
    log.Log(LOG_ERROR, __LINE__, u"Non-OK HTTP status: %d", status);
    // The status is packed into the low 16 bits of a fixed failure code, e.g. 404 (0x194) gives
    // 0x80190194.
    return log.m_hr = static_cast<HRESULT>(0x80190000u + (static_cast<DWORD>(status) & 0xFFFFu));
}

HRESULT CWalkupScan::Unsubscribe(QVUtils::IProgress* progress) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::Unsubscribe");
    if (!m_pIXmlDocumentCache || !m_pIHTTPClient) return log.m_hr = E_UNEXPECTED;
    try {
        std::u16string uri;
        // When no subscription is found, E_BCM_NOT_SUBSCRIBED is returned and no request is sent.
        HRESULT hr = GetSubscriptionUri(uri, progress);
        if (FAILED(hr)) return log.m_hr = hr;
        hr = SendHttpDeleteCommand(uri, progress);
        // The local record is cleared only after the device accepts the delete; on failure it
        // stays as it was.
        if (SUCCEEDED(hr)) {
            m_subscription.Clear();
            m_subscribed = false;
        }
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CWalkupScan::IsSubscribed(bool& subscribed, QVUtils::IProgress* progress) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::IsSubscribed");
    subscribed = false;
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    try {
        std::u16string uri;
        HRESULT hr = GetSubscriptionUri(uri, progress);
        // subscribed is true only for a found, non-empty URI.
        if (SUCCEEDED(hr)) subscribed = !uri.empty();
        // Not being subscribed is a normal answer, so only other failures reach the caller, with
        // subscribed false.
        if (hr == E_BCM_NOT_SUBSCRIBED) hr = S_OK;
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CWalkupScan::GetSubscriptionInfo(WalkupScanClientInfo& info, QVUtils::IProgress* progress) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::GetSubscriptionInfo");
    info.Clear();
    bool subscribed = false;
    HRESULT hr = IsSubscribed(subscribed, progress);
    // m_subscription was just refreshed by the lookup inside IsSubscribed; info stays cleared
    // otherwise.
    if (SUCCEEDED(hr) && subscribed) info = m_subscription;
    return log.m_hr = hr;
}

HRESULT CWalkupScan::WaitForScanEvent(bool& received, ULONG timeoutMs, LONG& eventType,
                                      QVUtils::IProgress* progress) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::WaitForScanEvent");
    received = false;
    eventType = WalkupEvent_None;
    if (!m_pIXmlDocumentCache || !m_pIHTTPClient) return log.m_hr = E_UNEXPECTED;
    try {
        std::u16string uri;
        // The lookup runs without progress; only the event waits report to the caller's progress.
        HRESULT hr = GetSubscriptionUri(uri, nullptr);
        if (SUCCEEDED(hr)) hr = EnsureSchemaVersion();
        if (FAILED(hr)) return log.m_hr = hr;
        CBrixEventsHelper events(m_pIXmlDocumentCache, m_pIHTTPClient);
        CWalkupScanDataAdaptorHelper helper(m_pIXmlDocumentCache, m_schemaVersion);
        DeviceEvent event;
        // The wait is measured against m_eventTableETag, the table state recorded at Subscribe or
        // by earlier reads.
        hr = events.WaitForEvent(timeoutMs, kEventReadMarginMs, EventCategory_ScanEvent, m_eventTableETag, uri, event,
                                 progress);
        if (hr == S_OK) {
            // The event type is read through the helper after the wait, from what the cache now
            // holds.
            eventType = helper.GetScanEventType();
            if (eventType == WalkupEvent_HostSelected) {
                // The user chose this computer but has not started the scan yet: wait once more.
                hr = events.WaitForEvent(timeoutMs, kEventReadMarginMs, EventCategory_ScanEvent, m_eventTableETag, uri,
                                         event, progress);
                // The second wait gets the full timeout again, so the call can last up to about
                // twice timeoutMs plus margins.
                if (hr == S_OK) eventType = helper.GetScanEventType();
            }
            // Events that are not scan requests return S_OK with received false, but eventType
            // still reports them.
            received = hr == S_OK && IsScanRequest(eventType);
        }
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CWalkupScan::LookForScanEvent(std::u16string& etag, bool& received, LONG& eventType) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::LookForScanEvent");
    received = false;
    eventType = WalkupEvent_None;
    if (!m_pIXmlDocumentCache || !m_pIHTTPClient) return log.m_hr = E_UNEXPECTED;
    try {
        std::u16string uri;
        HRESULT hr = GetSubscriptionUri(uri, nullptr);
        if (SUCCEEDED(hr)) hr = EnsureSchemaVersion();
        if (FAILED(hr)) return log.m_hr = hr;
        CBrixEventsHelper events(m_pIXmlDocumentCache, m_pIHTTPClient);
        DeviceEvent event;
        hr = events.GetLastEvent(EventCategory_ScanEvent, etag, uri, event, nullptr);
        // An empty table is not an error: S_OK with received false.
        if (hr == E_BCM_EVENT_NOT_FOUND) return log.m_hr = S_OK;
        if (FAILED(hr)) return log.m_hr = hr;
        CWalkupScanDataAdaptorHelper helper(m_pIXmlDocumentCache, m_schemaVersion);
        eventType = helper.GetScanEventType();
        // Like WaitForScanEvent, a non-request event still sets eventType while received stays
        // false.
        received = IsScanRequest(eventType);
        return log.m_hr = S_OK;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CWalkupScan::IsNewScanEventReceived(bool& received, LONG& eventType) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::IsNewScanEventReceived");
    // Passing the member ETag means only events after the last recorded table state are looked at.
    return log.m_hr = LookForScanEvent(m_eventTableETag, received, eventType);
}

HRESULT CWalkupScan::IsScanEventReceived(bool& received, LONG& eventType) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::IsScanEventReceived");
    std::u16string fresh;
    // A fresh empty ETag, as in Subscribe, reads the table's last event without regard to earlier
    // reads, and leaves the member untouched.
    return log.m_hr = LookForScanEvent(fresh, received, eventType);
}

HRESULT CWalkupScan::GetWalkupScanSettings(WalkupScanSettingsInfo& settings, QVUtils::IProgress* progress) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::GetWalkupScanSettings");
    // The result is reset first, so every failure returns default settings.
    settings = WalkupScanSettingsInfo();
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    try {
        std::u16string uri;
        HRESULT hr = GetSubscriptionUri(uri, progress);
        if (SUCCEEDED(hr)) hr = EnsureSchemaVersion();
        if (FAILED(hr)) return log.m_hr = hr;
        CWalkupScanDataAdaptorHelper helper(m_pIXmlDocumentCache, m_schemaVersion);
        WalkupScanClientInfo info;
        // The client record is read by the subscription URI, and only Shortcut and Plex are copied
        // from it.
        hr = helper.GetWalkupScanClientInfo(uri, info, progress);
        if (SUCCEEDED(hr)) {
            settings.Shortcut = info.Shortcut;
            settings.Plex = info.Plex;
        }
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CWalkupScan::GetWalkupScanClients(WalkupScanClients& clients, QVUtils::IProgress* progress) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::GetWalkupScanClients");
    clients.Clear();
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    try {
        HRESULT hr = EnsureSchemaVersion();
        if (FAILED(hr)) return log.m_hr = hr;
        CWalkupScanDataAdaptorHelper helper(m_pIXmlDocumentCache, m_schemaVersion);
        // Each call reads the client list through a new helper, unlike GetSubscriptionUri, which
        // caches its match.
        return log.m_hr = helper.GetWalkupScanClients(clients, progress);
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CWalkupScan::GetWalkupScanCaps(WalkupScanCapsInfo& caps, QVUtils::IProgress*) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::GetWalkupScanCaps");
    // Nothing is asked of the device here: the capabilities are the ones cached when the
    // generation was detected, and the progress argument is unused.
    caps = WalkupScanCapsInfo();
    HRESULT hr = EnsureSchemaVersion();
    if (FAILED(hr)) return log.m_hr = hr;
    caps = m_caps;
    return log.m_hr = S_OK;
}

HRESULT CWalkupScan::OpenSession(ULONG openTimeoutMs, ULONG readTimeoutMs, ULONG writeTimeoutMs,
                                 QVUtils::IProgress* progress) {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::OpenSession");
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    if (QVIOStack::IDeviceConnection* connection = m_pIHTTPClient ? m_pIHTTPClient->GetDeviceConnection() : nullptr) {
        // Timeouts are only raised.
        if (connection->GetOpenTimeout() < openTimeoutMs) connection->SetOpenTimeout(openTimeoutMs);
        // For example, a read timeout of 30000 with 10000 requested stays 30000, while 60000
        // requested raises it. The destructor, not CloseSession, puts the saved values back.
        if (connection->GetReadTimeout() < readTimeoutMs) connection->SetReadTimeout(readTimeoutMs);
        if (connection->GetWriteTimeout() < writeTimeoutMs) connection->SetWriteTimeout(writeTimeoutMs);
    }
    // The open timeout is also handed to the cache's session, even when the connection already had
    // a larger one.
    return log.m_hr = m_pIXmlDocumentCache->OpenSession(progress, openTimeoutMs);
}

HRESULT CWalkupScan::CloseSession() {
    WALKUP_LOG(u"QVDeviceModel::CWalkupScan::CloseSession");
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    // Closing the session leaves the connection timeouts as OpenSession set them.
    return log.m_hr = m_pIXmlDocumentCache->CloseSession();
}

}  // namespace QVDeviceModel
