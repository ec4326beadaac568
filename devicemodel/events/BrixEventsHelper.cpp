// The device events long poll and the event table reader.
#include "devicemodel/events/BrixEventsHelper.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/binding/SchemaNamespaces.h"
#include "devicemodel/resources/ResourceTypes.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/TickCountHelper.h"
#include "iostack/IDeviceConnection.h"

#include "altova/XmlRuntime.h"

#include <limits>
#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;

// Declares the scope logger `log` that each method below uses. Assigning log.m_hr records the
// method's result on it.
#define EVENTS_LOG(name) \
    CLogFunction log(BrixCommonLogModule(), LogSourceFile(LogSource::BrixEventsHelper), name, __LINE__)

namespace {

const char16_t* kEventsNs() { return SchemaNamespaces::kEvents; }
const char16_t* kDictionaryNs() { return SchemaNamespaces::kDictionaries; }

// The text of the element's first child of that name; false when there is none.
bool ChildText(IXMLDOMNode* parent, const char16_t* ns, const char16_t* localName, std::u16string& text) {
    CComPtr<IXMLDOMElement> child = altova::xml::FindChildElement(parent, ns, localName, 0);
    if (!child) return false;
    text = altova::xml::GetText(child);
    return true;
}

// Clamps at the ULONG maximum instead of wrapping. For example, 5000 + 2000 gives 7000, but
// 0xFFFFFF00 + 0x200 gives 0xFFFFFFFF rather than a small wrapped value.
ULONG SaturatedSum(ULONG a, ULONG b) {
    return a > std::numeric_limits<ULONG>::max() - b ? std::numeric_limits<ULONG>::max() : a + b;
}

// Releases the table document on every way out of FindEvent.
struct DocumentRelease {
    IXmlDocument* document;
    // Gives back the reference FindEvent took over from its caller. Because it runs from a
    // destructor, this happens on every return and on every exception.
    ~DocumentRelease() {
        if (document) document->Dispose();
    }
};

}  // namespace

// Either pointer may be null. Each method checks before using one and fails with E_POINTER or ends
// early.
CBrixEventsHelper::CBrixEventsHelper(IXmlDocumentCache* cache, QVIOStack::IHTTPClient* client)
    : m_pIXmlDocumentCache(cache), m_pIHTTPClient(client) {
    EVENTS_LOG(u"QVDeviceModel::CBrixEventsHelper::CBrixEventsHelper");
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->AddRef();
    if (m_pIHTTPClient) m_pIHTTPClient->AddRef();
}

CBrixEventsHelper::~CBrixEventsHelper() {
    EVENTS_LOG(u"QVDeviceModel::CBrixEventsHelper::~CBrixEventsHelper");
    // The session is closed while the cache reference is still held. Only after that are the two
    // references dropped.
    CloseIOSession();
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->Dispose();
    if (m_pIHTTPClient) m_pIHTTPClient->Dispose();
}

HRESULT CBrixEventsHelper::OpenIOSession(QVUtils::IProgress* progress) {
    EVENTS_LOG(u"QVDeviceModel::CBrixEventsHelper::OpenIOSession");
    if (!m_pIXmlDocumentCache) return log.m_hr = E_POINTER;
    HRESULT hr = m_pIXmlDocumentCache->OpenSession(progress, 0);
    // The flag is set only when OpenSession succeeds, so CloseIOSession closes only a session this
    // helper itself opened.
    if (SUCCEEDED(hr)) m_sessionOpen = true;
    return log.m_hr = hr;
}

HRESULT CBrixEventsHelper::CloseIOSession() {
    EVENTS_LOG(u"QVDeviceModel::CBrixEventsHelper::CloseIOSession");
    if (!m_sessionOpen) return log.m_hr = S_OK;
    // The flag is cleared before CloseSession is called. A failing close is therefore not tried
    // again, for example by the destructor.
    m_sessionOpen = false;
    HRESULT hr = m_pIXmlDocumentCache ? m_pIXmlDocumentCache->CloseSession() : E_POINTER;
    if (FAILED(hr))
        log.Log(LOG_ERROR, __LINE__, u"%s CloseSession failed. hr=0x%X", log.GetShortName(), static_cast<DWORD>(hr));
    return log.m_hr = hr;
}

HRESULT CBrixEventsHelper::WaitForEvent(ULONG timeoutMs, ULONG marginMs, LONG category, std::u16string& etag,
                                        const std::u16string& resourceUri, DeviceEvent& event,
                                        QVUtils::IProgress* progress) {
    const WCHAR* const name = u"QVDeviceModel::CBrixEventsHelper::WaitForEvent";
    EVENTS_LOG(name);
    // The record is cleared first. Every failure path returns an empty record, with the one
    // exception of E_ABORT, where GetLastEvent below may fill it.
    event.Clear();
    HRESULT hr = OpenIOSession(progress);
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"%s OpenSession failed. hr=0x%X", name, static_cast<DWORD>(hr));
        return log.m_hr = hr;
    }
    QVIOStack::IDeviceConnection* connection = m_pIHTTPClient ? m_pIHTTPClient->GetDeviceConnection() : nullptr;
    if (!connection) {
        log.Log(LOG_ERROR, __LINE__, u"%s !pIDeviceConnection hr=0x%X", name, static_cast<DWORD>(E_POINTER));
        return log.m_hr = E_POINTER;
    }
    // The connection's own read settings are saved here and put back after the loop. This happens
    // for normal exits and for bad_alloc alike.
    const ULONG savedReadTimeout = connection->GetReadTimeout();
    const ULONG savedReadWait = connection->GetReadWaitInterval();
    QVUtils::CTickCountHelper deadline(timeoutMs);
    hr = S_OK;
    try {
        const std::u16string tableType = ResourceTypes::brix_zqBrixEventTable.GetTypeName();
        // The loop runs while hr is S_OK. A table with no content and a table without a matching
        // event both reset hr to S_OK to poll again. Every other outcome ends the loop.
        while (hr == S_OK) {
            const ULONG remaining = deadline.GetRemaining();
            // The margin lets the device's own long-poll answer arrive before the connection gives
            // up. For example, 30000 ms left plus a 5000 ms margin gives a 35000 ms read timeout.
            const ULONG readTimeout = SaturatedSum(remaining, marginMs);
            connection->SetReadTimeout(readTimeout);
            log.Log(LOG_INFO, __LINE__, u"%s timeout in seconds=%d", name, static_cast<LONG>(remaining / 1000));
            // With no progress to report to, the read waits for the whole timeout in one interval.
            // With a progress, the saved interval is kept.
            if (!progress) connection->SetReadWaitInterval(readTimeout);
            std::u16string uri = ResourceTypes::brix_zqBrixEventTable.GetResourceUri().get();
            // The value is tenths of a second, computed with integer division. For example, 30000
            // ms left gives "?timeout=300", and 99 ms left gives "?timeout=0".
            uri += u"?timeout=" + plat::Format(u"%lu", remaining / 100);

            IXmlDocument* table = nullptr;
            HRESULT fetched = m_pIXmlDocumentCache->GetDocument(tableType, uri, etag, &table, progress);
            if (FAILED(fetched)) {
                // Releases any document the cache set despite the failure.
                if (table) table->Dispose();
                if (fetched == E_BCM_NO_CONTENT) {
                    log.Log(LOG_INFO, __LINE__, u"%s: Event table doesn't exist.", name);
                    hr = S_OK;
                } else if (fetched == E_BCM_NOT_MODIFIED) {
                    hr = E_BCM_WAIT_FOR_EVENT_TIMEOUT;
                    log.Log(LOG_INFO, __LINE__, u"%s hr=E_BCM_WAIT_FOR_EVENT_TIMEOUT (0x%X)", name,
                            static_cast<DWORD>(hr));
                } else if (fetched == E_ABORT) {
                    log.Log(LOG_INFO, __LINE__, u"%s Cancelling hanging GET /EventMgmt/EventTable.xml.", name);
                    // After a cancel, one more look is taken by ETag without a progress. Its
                    // result is only logged, and the wait still returns E_ABORT, possibly with the
                    // record filled.
                    HRESULT last = GetLastEvent(category, etag, resourceUri, event, nullptr);
                    if (FAILED(last) && last != E_BCM_EVENT_NOT_FOUND)
                        log.Log(LOG_ERROR, __LINE__, u"%s Failed to cancel hanging GET /EventMgmt/EventTable.xml.",
                                name);
                    hr = E_ABORT;
                } else {
                    hr = E_BCM_WAIT_FOR_EVENT_LOST_CONNECTION;
                    log.Log(LOG_ERROR, __LINE__, u"%s hr=E_BCM_WAIT_FOR_EVENT_LOST_CONNECTION (0x%X)", name,
                            static_cast<DWORD>(hr));
                }
            } else {
                // No Dispose is needed here because FindEvent takes over the reference on the
                // table.
                HRESULT found = FindEvent(table, category, resourceUri, event);
                if (found == S_OK) break;
                // When no event matches, the loop polls again. Any other FindEvent failure ends
                // the wait with that code.
                hr = found == E_BCM_EVENT_NOT_FOUND ? S_OK : found;
            }
            // The deadline is checked only after a round. As a result, at least one request is
            // made even when timeoutMs is 0.
            if (hr == S_OK && deadline.IsExpired()) {
                hr = E_BCM_WAIT_FOR_EVENT_TIMEOUT;
                log.Log(LOG_INFO, __LINE__, u"%s hr=E_BCM_WAIT_FOR_EVENT_TIMEOUT (0x%X)", name, static_cast<DWORD>(hr));
            }
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    connection->SetReadTimeout(savedReadTimeout);
    connection->SetReadWaitInterval(savedReadWait);
    CloseIOSession();
    return log.m_hr = hr;
}

// This method opens no session of its own. It asks the cache for the table by type and ETag
// instead of by URI.
HRESULT CBrixEventsHelper::GetLastEvent(LONG category, std::u16string& etag, const std::u16string& resourceUri,
                                        DeviceEvent& event, QVUtils::IProgress* progress) {
    const WCHAR* const name = u"QVDeviceModel::CBrixEventsHelper::GetLastEvent";
    EVENTS_LOG(name);
    event.Clear();
    if (!m_pIXmlDocumentCache) {
        log.Log(LOG_ERROR, __LINE__, u"%s !m_pIXmlDocumentCache failed 0x%X", name, static_cast<DWORD>(E_POINTER));
        return log.m_hr = E_POINTER;
    }
    IXmlDocument* table = nullptr;
    HRESULT hr = m_pIXmlDocumentCache->GetDocumentByETag(ResourceTypes::brix_zqBrixEventTable.GetTypeName(), etag,
                                                         &table, progress);
    // On success FindEvent owns the table, so it is not disposed here.
    if (SUCCEEDED(hr)) return log.m_hr = FindEvent(table, category, resourceUri, event);
    if (table) table->Dispose();
    // Both an unchanged table and one with no content count as "no matching event".
    if (hr == E_BCM_NO_CONTENT || hr == E_BCM_NOT_MODIFIED) {
        log.Log(LOG_INFO, __LINE__, u"%s: Event table doesn't exist or not modified.", name);
        return log.m_hr = E_BCM_EVENT_NOT_FOUND;
    }
    log.Log(LOG_ERROR, __LINE__, u"%s GetDocument failed 0x%X", name, static_cast<DWORD>(hr));
    return log.m_hr = hr;
}

HRESULT CBrixEventsHelper::FindEvent(IXmlDocument* table, LONG category, const std::u16string& resourceUri,
                                     DeviceEvent& event) {
    const WCHAR* const name = u"QVDeviceModel::CBrixEventsHelper::FindEvent";
    EVENTS_LOG(name);
    // This is declared before the null check so that the table is released on every return and on
    // every exception below.
    DocumentRelease release{table};
    log.Log(LOG_INFO, __LINE__, u"%s Looking for EventCategory=%d and ResourceUri=%s", name, category, resourceUri);
    if (!table) {
        log.Log(LOG_ERROR, __LINE__, u"%s !pIXmlDocument failed 0x%X", name, static_cast<DWORD>(E_POINTER));
        return log.m_hr = E_POINTER;
    }
    HRESULT hr = E_BCM_EVENT_NOT_FOUND;
    bool found = false;
    try {
        // A document of another kind throws here. The catch-all below maps that to
        // E_SM_INFORMATIONNOTSUPPLIED.
        QVBrixXml::CQVBrixXml binding = table->GetDocument<QVBrixXml::CQVBrixXml>();
        QVBrixXml::ev::CEventTable root = binding.EventTable.first();
        const std::u16string wanted = StripResourceUri(resourceUri);
        CComPtr<IXMLDOMElement> at =
            root ? altova::xml::FindChildElement(root.GetNode(), kEventsNs(), u"Event", 0) : CComPtr<IXMLDOMElement>();
        for (; at && !found; at = altova::xml::NextSiblingElement(at)) {
            DeviceEvent candidate;
            FillEvent(at, candidate);
            // An event whose category is absent or unmapped is never a match. This holds even when
            // category 0 is asked for, because such a candidate equals EventCategory_None and is
            // skipped.
            if (candidate.Category != category || candidate.Category == EventCategory_None) continue;
            if (wanted.empty() || wanted == StripResourceUri(candidate.ResourceUri)) {
                // The caller's record is written only on a match. Otherwise it keeps what it held
                // before the call.
                event = candidate;
                found = true;
            }
        }
        hr = found ? S_OK : E_BCM_EVENT_NOT_FOUND;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        // Another kind of document, or a table the DOM layer cannot walk.
        log.Log(LOG_ERROR, __LINE__, u"%s the event table cannot be read", name);
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    log.Log(LOG_INFO, __LINE__, u"%s hr=0x%X bFound=%d", name, static_cast<DWORD>(hr), found ? 1 : 0);
    return log.m_hr = hr;
}

void CBrixEventsHelper::FillEvent(IXMLDOMElement* eventElement, DeviceEvent& event) {
    const WCHAR* const name = u"QVDeviceModel::CBrixEventsHelper::FillEvent";
    EVENTS_LOG(name);
    // A null element leaves the record unchanged.
    if (!eventElement) return;
    std::u16string text;
    if (ChildText(eventElement, kDictionaryNs(), u"UnqualifiedEventCategory", text)) {
        LONG value = 0;
        // An unknown category text falls back to EventCategory_None, which FindEvent then skips.
        HRESULT hr = m_mapperEventCategory.MapSchemaToEnum(text, value);
        if (FAILED(hr)) {
            log.Log(LOG_ERROR, __LINE__, u"%s m_mapperEventCategory.MapSchemaToEnum failed 0x%X", name,
                    static_cast<DWORD>(hr));
            event.Category = EventCategory_None;
        } else {
            event.Category = value;
            log.Log(LOG_INFO, __LINE__, u"%s UnqualifiedEventCategory=%d (%s)", name, value, text);
        }
    }
    if (ChildText(eventElement, kDictionaryNs(), u"AgingStamp", text)) {
        event.AgingStamp = text;
        log.Log(LOG_INFO, __LINE__, u"%s AgingStamp=%s", name, text);
    }
    // Only the first Payload element is read. Its ResourceURI and ResourceType fill the record.
    CComPtr<IXMLDOMElement> payload = altova::xml::FindChildElement(eventElement, kEventsNs(), u"Payload", 0);
    if (payload) {
        if (ChildText(payload, kDictionaryNs(), u"ResourceURI", text)) {
            event.ResourceUri = text;
            log.Log(LOG_INFO, __LINE__, u"%s ResourceUri=%s", name, text);
        }
        if (ChildText(payload, kDictionaryNs(), u"ResourceType", text)) {
            event.ResourceType = text;
            log.Log(LOG_INFO, __LINE__, u"%s ResourceType=%s", name, text);
        }
    }
}

std::u16string CBrixEventsHelper::StripResourceUri(const std::u16string& uri) {
    // A device reached over HTTPS names its resources with "https://" URLs: both schemes reduce
    // to the path, or a path would be sent that is not one.
    for (const std::u16string scheme : {u"http://", u"https://"}) {
        if (uri.size() > scheme.size() && uri.compare(0, scheme.size(), scheme) == 0) {
            size_t slash = uri.find(u'/', scheme.size());
            return slash == std::u16string::npos ? uri : uri.substr(slash);
        }
    }
    return uri;
}

}  // namespace QVDeviceModel
