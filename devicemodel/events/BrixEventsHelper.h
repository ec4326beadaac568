// The device events long poll: CBrixEventsHelper waits on the device's event table
// ("brix:zqBrixEventTable") for an event of a category and resource, and finds such an event in
// the table as it stands.
#pragma once

#include <windows.h>

#include "devicemodel/binding/ScanEnumMappers.h"
#include "devicemodel/cache/IXmlDocumentCache.h"
#include "foundation/utils/Progress.h"
#include "iostack/IHTTPClient.h"
#include "win/msxml6.h"

#include <string>

namespace QVDeviceModel {

// Event categories (`UnqualifiedCategory` schema numbers); 0 for an absent or unknown one.
enum DeviceEventCategory : LONG {
    EventCategory_None = 0,
    EventCategory_AlertTableChanged = 1,
    EventCategory_ConsumableEvent = 2,
    EventCategory_DeviceCapabilitiesChanged = 3,
    EventCategory_JobEvent = 4,
    EventCategory_PoweringDownEvent = 5,
    EventCategory_PowerUpEvent = 6,
    EventCategory_ScanEvent = 7,
};

// One event of the table.
struct DeviceEvent {
    LONG Category = EventCategory_None;
    std::u16string AgingStamp;
    std::u16string ResourceUri;   // of the event's first Payload
    std::u16string ResourceType;  // of the event's first Payload

    void Clear() { *this = DeviceEvent(); }
};

// Made for one call or a short series of calls on the caller's stack; thread-bound. Each GET
// holds the document cache's lock for as long as the device holds the request. The caller keeps
// the event table's ETag between calls: empty asks for the present table, the last answer's ETag
// makes the device wait for a change.
class CBrixEventsHelper {
public:
    // Keeps one reference on each that is not null. The event table type must be registered with
    // the cache.
    CBrixEventsHelper(IXmlDocumentCache* cache, QVIOStack::IHTTPClient* client);
    virtual ~CBrixEventsHelper();
    CBrixEventsHelper(const CBrixEventsHelper&) = delete;
    CBrixEventsHelper& operator=(const CBrixEventsHelper&) = delete;

    // Long-polls the table ("?timeout=" in tenths of a second of what is left) until an event of
    // the category for the resource is there (S_OK) or timeoutMs has passed
    // (E_BCM_WAIT_FOR_EVENT_TIMEOUT, also at once for an answer of 304). The connection's read
    // timeout is the time left plus marginMs for each request and is put back at the end.
    // E_ABORT when cancelled through the progress; E_BCM_WAIT_FOR_EVENT_LOST_CONNECTION for any
    // other failure of a request. Never E_BCM_EVENT_NOT_FOUND.
    HRESULT WaitForEvent(ULONG timeoutMs, ULONG marginMs, LONG category, std::u16string& etag,
                         const std::u16string& resourceUri, DeviceEvent& event, QVUtils::IProgress* progress);
    // One look at the table at its registered URI with the ETag: E_BCM_EVENT_NOT_FOUND when the
    // table did not change, has no content or holds no matching event.
    HRESULT GetLastEvent(LONG category, std::u16string& etag, const std::u16string& resourceUri, DeviceEvent& event,
                         QVUtils::IProgress* progress);
    // The first event of the category whose payload names the resource (any resource when it is
    // empty); takes over the caller's reference on the table. E_BCM_EVENT_NOT_FOUND (the record
    // unchanged) when there is none, E_POINTER for no table, E_SM_INFORMATIONNOTSUPPLIED for a
    // document that is not an event table.
    HRESULT FindEvent(IXmlDocument* table, LONG category, const std::u16string& resourceUri, DeviceEvent& event);
    // One `Event` element into a record: each field whose element is present.
    void FillEvent(IXMLDOMElement* eventElement, DeviceEvent& event);

    // An absolute "http://" or "https://" URL reduced to its path ("/" and what follows the
    // host); any other text unchanged.
    static std::u16string StripResourceUri(const std::u16string& uri);

    HRESULT OpenIOSession(QVUtils::IProgress* progress);
    HRESULT CloseIOSession();

private:
    IXmlDocumentCache* m_pIXmlDocumentCache = nullptr;
    QVIOStack::IHTTPClient* m_pIHTTPClient = nullptr;
    bool m_sessionOpen = false;
    CUnqualifiedCategoryMapper m_mapperEventCategory;
};

}  // namespace QVDeviceModel
