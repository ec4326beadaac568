// The walk-up documents and the event table reader on documents without a device: generation
// detection, the readers' tables of well-formed and hostile documents, and the destination
// payload.
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/events/BrixEventsHelper.h"
#include "devicemodel/scan/WalkupScanDataAdaptorHelper.h"
#include "iostack/IOErrors.h"
#include "tests/devicemodel/walkup/TextDocumentCache.h"
#include "tests/devicemodel/walkup/WalkupDocuments.h"

#include <gtest/gtest.h>

namespace {

using namespace QVDeviceModel;
using qvtest::EventTableDocument;
using qvtest::TextDocumentCache;
using qvtest::WalkupDocument;

// The resource type names TextDocumentCache is keyed by: capabilities, the two generations'
// destination lists, one second-generation destination, and the second generation's event.
const std::u16string kCaps = u"wus:WalkupScanToCompCaps";
const std::u16string kList1 = u"wus:WalkupScanDestinations";
const std::u16string kList2 = u"wus:WalkupScanToCompDestinations";
const std::u16string kOne2 = u"wus:WalkupScanToCompDestination";
const std::u16string kEvent = u"wus:WalkupScanToCompEvent";

// Builds the fetch failure for an HTTP status; for example, Http(404) is 0x80190000 + 404 =
// 0x80190194, the same code TextDocumentCache gives a type that has no answer.
HRESULT Http(DWORD status) { return static_cast<HRESULT>(0x80190000u + status); }

// Wraps inner in a second-generation capabilities document.
std::string Caps(const std::string& inner) { return WalkupDocument(2, "WalkupScanToCompCaps", inner); }

class WalkupDocumentsTest : public ::testing::Test {
protected:
    // The fixture's cache is a member, not heap-allocated, so its last release must not delete it.
    WalkupDocumentsTest() { m_cache.SetNoAutoDelete(true); }
    TextDocumentCache m_cache;
};

// The generation is decided by the capabilities' answer: missing resources and other documents
// make the first generation, a served document the second; no answer decides nothing.
TEST_F(WalkupDocumentsTest, DetectsTheGenerationOnlyFromADecidingAnswer) {
    struct Case {
        const char* what;
        std::string text;
        HRESULT fetch;
        LONG version;
    } cases[] = {
        {"404", "", Http(404), 1},
        {"405", "", Http(405), 1},
        {"410", "", Http(410), 1},
        {"501", "", Http(501), 1},
        {"another document", WalkupDocument(2, "WalkupScanToCompEvent", ""), S_OK, 1},
        {"not XML", "<html><body>gone", S_OK, 1},
        {"capabilities", Caps(""), S_OK, 2},
        {"timeout", "", QVIOStack::Error_Timeout, 0},
        {"failed exchange", "", E_FAIL, 0},
        {"cancel", "", E_ABORT, 0},
        {"500", "", Http(500), 0},
        {"503", "", Http(503), 0},
        {"400", "", E_BCM_BAD_REQUEST, 0},
    };
    // Each case uses a fresh cache whose capabilities fetch returns the case's text or failure.
    // Version 0 is passed so the helper has to detect the generation itself.
    for (const Case& c : cases) {
        TextDocumentCache cache;
        cache.SetNoAutoDelete(true);
        cache.Answer(kCaps, c.text, c.fetch);
        CWalkupScanDataAdaptorHelper helper(&cache, 0);
        EXPECT_EQ(helper.GetSchemaVersion(), c.version) << c.what;
        // Only the served capabilities document counts as success; answers that decide the first
        // generation still leave a failed detection result.
        EXPECT_EQ(SUCCEEDED(helper.DetectionResult()), c.version == 2) << c.what;
        if (FAILED(c.fetch)) {
            // For a failed fetch, the detection result is that fetch's own code; the two S_OK
            // cases that decide generation 1 are checked only for failure.
            EXPECT_EQ(helper.DetectionResult(), c.fetch) << c.what;
        }
        // A decided generation is kept; an undecided one is asked again by the next call.
        WalkupScanCapsInfo caps;
        helper.GetWalkupScanCaps(caps, nullptr);
        // An undecided helper fetches the capabilities again inside GetWalkupScanCaps, so 2
        // fetches; a decided one keeps its first answer, so 1.
        EXPECT_EQ(cache.Fetches(kCaps), c.version == 0 ? 2u : 1u) << c.what;
        EXPECT_EQ(caps.MaxNetworkDestinations, 0);
    }
}

// Optional elements keep the record's defaults when absent; malformed ones give 0x83E8E8EA and
// keep what was read before them.
TEST_F(WalkupDocumentsTest, ReadsTheCapabilitiesAndRefusesMalformedValues) {
    // expected is aggregate-initialised in member order: MaxNetworkDestinations,
    // SupportsMultiItemScanFromPlaten, UserActionTimeout, as the "all" case's 10, true and 2.5
    // show.
    struct Case {
        const char* what;
        std::string inner;
        HRESULT result;
        WalkupScanCapsInfo expected;
    } cases[] = {
        {"all", "<wus:SupportsMultiItemScanFromPlaten>true</wus:SupportsMultiItemScanFromPlaten>"
                "<wus:MaxNetworkDestinations> 10 </wus:MaxNetworkDestinations>"
                "<wus:UserActionTimeout><wus:ValueFloat>2.5</wus:ValueFloat><wus:Unit>Seconds</wus:Unit></wus:UserActionTimeout>",
         S_OK, {10, true, 2.5}},
        {"none", "", S_OK, {0, false, 0.0}},
        {"timeout without value", "<wus:UserActionTimeout><wus:Unit>Seconds</wus:Unit></wus:UserActionTimeout>", S_OK,
         {0, false, 0.0}},
        {"boolean 1", "<wus:SupportsMultiItemScanFromPlaten>1</wus:SupportsMultiItemScanFromPlaten>", S_OK,
         {0, true, 0.0}},
        {"boolean yes", "<wus:SupportsMultiItemScanFromPlaten>yes</wus:SupportsMultiItemScanFromPlaten>"
                        "<wus:MaxNetworkDestinations>10</wus:MaxNetworkDestinations>",
         E_SM_INFORMATIONNOTSUPPLIED, {0, false, 0.0}},
        {"negative count", "<wus:SupportsMultiItemScanFromPlaten>true</wus:SupportsMultiItemScanFromPlaten>"
                           "<wus:MaxNetworkDestinations>-1</wus:MaxNetworkDestinations>",
         E_SM_INFORMATIONNOTSUPPLIED, {0, true, 0.0}},
        {"count beyond 32 bits", "<wus:MaxNetworkDestinations>4294967296</wus:MaxNetworkDestinations>",
         E_SM_INFORMATIONNOTSUPPLIED, {0, false, 0.0}},
        {"empty count", "<wus:MaxNetworkDestinations/>", E_SM_INFORMATIONNOTSUPPLIED, {0, false, 0.0}},
        {"decimal with exponent", "<wus:MaxNetworkDestinations>3</wus:MaxNetworkDestinations>"
                                  "<wus:UserActionTimeout><wus:ValueFloat>1e3</wus:ValueFloat></wus:UserActionTimeout>",
         E_SM_INFORMATIONNOTSUPPLIED, {3, false, 0.0}},
    };
    // The cases show the reading order. In "boolean yes", the bad boolean stops the read before
    // the count of 10, which stays 0. In "negative count", the true read first survives. A count
    // of 4294967296 is 2^32, one past the 32-bit range. 1e3 is refused after the count 3 is
    // already kept.
    for (const Case& c : cases) {
        TextDocumentCache cache;
        cache.SetNoAutoDelete(true);
        cache.Answer(kCaps, Caps(c.inner));
        // The version is given as 2, and it is expected to stay 2 even when the read fails.
        CWalkupScanDataAdaptorHelper helper(&cache, 2);
        WalkupScanCapsInfo caps;
        EXPECT_EQ(helper.GetWalkupScanCaps(caps, nullptr), c.result) << c.what;
        EXPECT_EQ(helper.GetSchemaVersion(), 2) << c.what;
        EXPECT_EQ(caps.MaxNetworkDestinations, c.expected.MaxNetworkDestinations) << c.what;
        EXPECT_EQ(caps.SupportsMultiItemScanFromPlaten, c.expected.SupportsMultiItemScanFromPlaten) << c.what;
        EXPECT_EQ(caps.UserActionTimeout, c.expected.UserActionTimeout) << c.what;
    }
}

TEST_F(WalkupDocumentsTest, ReadsTheDestinationListsOfBothGenerations) {
    // The first destination has a USB link; the second has only a hostname.
    m_cache.Answer(kList1, WalkupDocument(1, "WalkupScanDestinations",
                                          "<wus:MaxNetworkDestinations>5</wus:MaxNetworkDestinations>"
                                          "<wus:WalkupScanDestination><dd:ResourceURI>/WalkupScan/WalkupScanDestinations/1</dd:ResourceURI>"
                                          "<dd:Name>PC (USB)</dd:Name><dd3:Hostname>PC (USB)</dd3:Hostname><wus:LinkType>USB</wus:LinkType>"
                                          "</wus:WalkupScanDestination>"
                                          "<wus:WalkupScanDestination><dd3:Hostname>OTHER</dd3:Hostname></wus:WalkupScanDestination>"));
    CWalkupScanDataAdaptorHelper first(&m_cache, 1);
    WalkupScanClients clients;
    ASSERT_EQ(first.GetWalkupScanClients(clients, nullptr), S_OK);
    ASSERT_EQ(clients.Clients.size(), 2u);
    EXPECT_EQ(clients.Clients[0].ResourceURI, u"/WalkupScan/WalkupScanDestinations/1");
    EXPECT_EQ(clients.Clients[0].Name, u"PC (USB)");
    // "USB" reads as 1, and a missing LinkType keeps the record's default of 2.
    EXPECT_EQ(clients.Clients[0].LinkType, 1);
    EXPECT_EQ(clients.Clients[1].Hostname, u"OTHER");
    EXPECT_EQ(clients.Clients[1].LinkType, 2);  // a destination without LinkType keeps the default
    // The USB destination counts as non-network and the default-link one as network.
    EXPECT_EQ(clients.NonNetworkClients, 1);
    EXPECT_EQ(clients.NetworkClients, 1);
    EXPECT_EQ(clients.MaxNetworkSubscriptions, 5);
    // In the first generation the maximum comes from the list's own MaxNetworkDestinations, and
    // the capabilities are never fetched.
    EXPECT_EQ(m_cache.Fetches(kCaps), 0u);

    // The second generation's maximum comes from the capabilities, fetched once per helper.
    m_cache.Answer(kList2, WalkupDocument(2, "WalkupScanToCompDestinations",
                                          "<wus:WalkupScanToCompDestination><dd3:Hostname>PC</dd3:Hostname>"
                                          "<wus:LinkType>Network</wus:LinkType></wus:WalkupScanToCompDestination>"));
    m_cache.Answer(kCaps, Caps("<wus:MaxNetworkDestinations>7</wus:MaxNetworkDestinations>"));
    CWalkupScanDataAdaptorHelper second(&m_cache, 2);
    ASSERT_EQ(second.GetWalkupScanClients(clients, nullptr), S_OK);
    // A second call on the same helper must neither refetch the capabilities nor append to
    // clients: the list size stays 1 from this single-destination document.
    ASSERT_EQ(second.GetWalkupScanClients(clients, nullptr), S_OK);
    EXPECT_EQ(clients.Clients.size(), 1u);
    EXPECT_EQ(clients.NetworkClients, 1);
    EXPECT_EQ(clients.MaxNetworkSubscriptions, 7);
    EXPECT_EQ(m_cache.Fetches(kCaps), 1u);

    // An unknown generation fails the list with E_UNEXPECTED, but its destination URL falls back
    // to the first generation's path.
    CWalkupScanDataAdaptorHelper unknown(&m_cache, 3);
    EXPECT_EQ(unknown.GetWalkupScanClients(clients, nullptr), E_UNEXPECTED);
    EXPECT_EQ(unknown.GetDestinationUrl(), u"/WalkupScan/WalkupScanDestinations");
    EXPECT_EQ(second.GetDestinationUrl(), u"/WalkupScanToComp/WalkupScanToCompDestinations");
}

// Hostile destination documents: a malformed count fails the list with 0x83E8E8EA, unknown
// enumeration texts leave the record's values, another document kind is refused.
TEST_F(WalkupDocumentsTest, RefusesHostileDestinationDocuments) {
    struct Case {
        const char* what;
        std::string text;
        HRESULT result;
        size_t clients;
    } cases[] = {
        {"count not a number",
         WalkupDocument(1, "WalkupScanDestinations", "<wus:MaxNetworkDestinations>many</wus:MaxNetworkDestinations>"),
         E_SM_INFORMATIONNOTSUPPLIED, 0},
        {"unknown link type",
         WalkupDocument(1, "WalkupScanDestinations",
                        "<wus:WalkupScanDestination><dd3:Hostname>A</dd3:Hostname><wus:LinkType>Serial</wus:LinkType>"
                        "</wus:WalkupScanDestination>"),
         S_OK, 1},
        {"empty list", WalkupDocument(1, "WalkupScanDestinations", ""), S_OK, 0},
        {"another root", WalkupDocument(1, "WalkupScanDestination", ""), E_BCM_UNEXPECTED_ROOT, 0},
        {"not XML", "\x01\x02<", E_BCM_XML_PARSE_FAILED, 0},
    };
    // Every case gets a fresh cache and a first-generation helper, so no answer carries over.
    for (const Case& c : cases) {
        TextDocumentCache cache;
        cache.SetNoAutoDelete(true);
        cache.Answer(kList1, c.text);
        CWalkupScanDataAdaptorHelper helper(&cache, 1);
        WalkupScanClients clients;
        EXPECT_EQ(helper.GetWalkupScanClients(clients, nullptr), c.result) << c.what;
        EXPECT_EQ(clients.Clients.size(), c.clients) << c.what;
        if (c.clients) {
            // An unknown link text such as "Serial" leaves the default of 2, as a missing LinkType
            // does.
            EXPECT_EQ(clients.Clients[0].LinkType, 2) << c.what;
        }
    }
}

TEST_F(WalkupDocumentsTest, ReadsADestinationsSettings) {
    m_cache.Answer(kOne2, WalkupDocument(2, "WalkupScanToCompDestination",
                                         "<dd:ResourceURI>/WalkupScanToComp/WalkupScanToCompDestinations/4</dd:ResourceURI>"
                                         "<dd3:Hostname>PC</dd3:Hostname><wus:LinkType>Network</wus:LinkType>"
                                         "<wus:WalkupScanToCompSettings><st:ScanSettings><st:ScanPlexMode>Duplex</st:ScanPlexMode>"
                                         "</st:ScanSettings><wus:Shortcut>SavePDF</wus:Shortcut></wus:WalkupScanToCompSettings>"));
    CWalkupScanDataAdaptorHelper helper(&m_cache, 2);
    WalkupScanClientInfo info;
    info.Name = u"stale";
    // The destination has no Name element, yet "stale" is expected to become empty, so the record
    // is reset before the read.
    ASSERT_EQ(helper.GetWalkupScanClientInfo(u"/WalkupScanToComp/WalkupScanToCompDestinations/4", info, nullptr), S_OK);
    EXPECT_EQ(info.Name, u"");
    EXPECT_EQ(info.Shortcut, u"SavePDF");
    // "Duplex" in the nested scan settings reads as Plex 2.
    EXPECT_EQ(info.Plex, 2);
    EXPECT_EQ(info.ResourceURI, u"/WalkupScanToComp/WalkupScanToCompDestinations/4");

    // An unknown plex text leaves Plex 0; a first-generation list without a destination is 0x83E8E8EA.
    m_cache.Answer(kList1, WalkupDocument(1, "WalkupScanDestinations", ""));
    CWalkupScanDataAdaptorHelper first(&m_cache, 1);
    EXPECT_EQ(first.GetWalkupScanClientInfo(u"/WalkupScan/WalkupScanDestinations/1", info, nullptr),
              E_SM_INFORMATIONNOTSUPPLIED);
    m_cache.Answer(kList1, WalkupDocument(1, "WalkupScanDestinations",
                                          "<wus:WalkupScanDestination><dd3:Hostname>PC</dd3:Hostname><wus:WalkupScanSettings>"
                                          "<st:ScanSettings><st:ScanPlexMode>Triplex</st:ScanPlexMode></st:ScanSettings>"
                                          "<wus:Shortcut>SaveJPEG</wus:Shortcut></wus:WalkupScanSettings></wus:WalkupScanDestination>"));
    // The first generation reads its settings from WalkupScanSettings, not
    // WalkupScanToCompSettings, and "Triplex" matches no plex text.
    ASSERT_EQ(first.GetWalkupScanClientInfo(u"/WalkupScan/WalkupScanDestinations/1", info, nullptr), S_OK);
    EXPECT_EQ(info.Shortcut, u"SaveJPEG");
    EXPECT_EQ(info.Plex, 0);
}

// The event type: always ScanRequested in the first generation (no request); in the second the
// document's type, 0 when it is missing, unknown or cannot be had.
TEST_F(WalkupDocumentsTest, ReadsTheEventType) {
    CWalkupScanDataAdaptorHelper first(&m_cache, 1);
    // The first generation answers 2 without fetching any document.
    EXPECT_EQ(first.GetScanEventType(), 2);
    EXPECT_EQ(m_cache.Fetches(kEvent), 0u);
    struct Case {
        std::string inner;
        HRESULT fetch;
        LONG type;
    } cases[] = {
        {"<wus:WalkupScanToCompEventType>ScanNewPageRequested</wus:WalkupScanToCompEventType>", S_OK, 3},
        {"<wus:WalkupScanToCompEventType>HostSelected</wus:WalkupScanToCompEventType>", S_OK, 1},
        {"", S_OK, 0},
        {"<wus:WalkupScanToCompEventType>scanrequested</wus:WalkupScanToCompEventType>", S_OK, 0},
        {"", Http(404), 0},
    };
    // Each case replaces the event answer on the shared fixture cache and reads it through a new
    // helper. The lower-case "scanrequested" case shows that matching is case-sensitive.
    for (const Case& c : cases) {
        m_cache.Answer(kEvent, WalkupDocument(2, "WalkupScanToCompEvent", c.inner), c.fetch);
        CWalkupScanDataAdaptorHelper second(&m_cache, 2);
        EXPECT_EQ(second.GetScanEventType(), c.type) << c.inner;
    }
    CWalkupScanDataAdaptorHelper unknown(&m_cache, 3);
    // An unknown generation gives 0.
    EXPECT_EQ(unknown.GetScanEventType(), 0);
}

TEST_F(WalkupDocumentsTest, WritesTheDestinationPayload) {
    CWalkupScanDataAdaptorHelper second(&m_cache, 2);
    WalkupScanClientInfo info;
    info.Hostname = u"PC (USB)";
    info.LinkType = 1;
    IXmlDocument* document = nullptr;
    // The second generation's payload is built from the info record; the caller owns the returned
    // document and disposes it after serialising.
    ASSERT_EQ(second.GetWalkupScanDestinationPayload(m_cache.Factory(), info, &document), S_OK);
    std::string text;
    ASSERT_EQ(document->Serialize(text), S_OK);
    document->Dispose();
    EXPECT_NE(text.find("WalkupScanToCompDestination"), std::string::npos) << text;
    // Hostname is written, and LinkType 1 is written back as its text "USB".
    EXPECT_NE(text.find(">PC (USB)</"), std::string::npos) << text;
    EXPECT_NE(text.find(">USB</"), std::string::npos) << text;
    // An empty Name writes no Name element; "Hostname>" does not match because its 'n' is lower
    // case.
    EXPECT_EQ(text.find("Name>"), std::string::npos) << text;
    // Hostname must come before LinkType in the written document.
    EXPECT_LT(text.find("Hostname"), text.find("LinkType")) << text;

    // The payload reads back as the destination it describes.
    TextDocumentCache echo;
    echo.SetNoAutoDelete(true);
    // The serialised payload is fed back as a single destination; "/x" is arbitrary because
    // TextDocumentCache ignores the URI.
    echo.Answer(kOne2, text);
    CWalkupScanDataAdaptorHelper reader(&echo, 2);
    WalkupScanClientInfo back;
    ASSERT_EQ(reader.GetWalkupScanClientInfo(u"/x", back, nullptr), S_OK);
    EXPECT_EQ(back.Hostname, u"PC (USB)");
    EXPECT_EQ(back.LinkType, 1);

    // A link type without a text: no LinkType and E_INVALIDARG, the document is still handed out.
    info.LinkType = 5;
    info.Name = u"PC";
    CWalkupScanDataAdaptorHelper first(&m_cache, 1);
    // Link type 5 has no text, so no LinkType is written and the call returns E_INVALIDARG. The
    // document is still handed out and must be disposed.
    ASSERT_EQ(first.GetWalkupScanDestinationPayload(m_cache.Factory(), info, &document), E_INVALIDARG);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->Serialize(text), S_OK);
    document->Dispose();
    EXPECT_NE(text.find("WalkupScanDestination"), std::string::npos) << text;
    // A non-empty Name is written as an element in the first generation.
    EXPECT_NE(text.find(">PC</"), std::string::npos) << text;
    EXPECT_EQ(text.find("LinkType"), std::string::npos) << text;

    CWalkupScanDataAdaptorHelper unknown(&m_cache, 3);
    // An unknown generation fails with E_UNEXPECTED and sets the out pointer to null.
    EXPECT_EQ(unknown.GetWalkupScanDestinationPayload(m_cache.Factory(), info, &document), E_UNEXPECTED);
    EXPECT_EQ(document, nullptr);
    // A null factory is refused with E_INVALIDARG.
    EXPECT_EQ(second.GetWalkupScanDestinationPayload(nullptr, info, &document), E_INVALIDARG);
}

// An absolute URL of either scheme names the same resource as its path.
TEST_F(WalkupDocumentsTest, StripsAbsoluteUrlsOfBothSchemes) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"http://10.0.0.5/WalkupScanToComp/WalkupScanToCompDestinations/1",
         u"/WalkupScanToComp/WalkupScanToCompDestinations/1"},
        {u"https://10.0.0.5:443/WalkupScanToComp/WalkupScanToCompDestinations/1",
         u"/WalkupScanToComp/WalkupScanToCompDestinations/1"},
        {u"/EventMgmt/EventTable", u"/EventMgmt/EventTable"},
        {u"ftp://host/path", u"ftp://host/path"},
        {u"HTTP://host/path", u"HTTP://host/path"},
        {u"http://", u"http://"},
        {u"https://", u"https://"},
        {u"http://host", u"http://host"},
        {u"", u""},
    };
    for (const auto& [uri, path] : cases)
        EXPECT_EQ(CBrixEventsHelper::StripResourceUri(uri), path) << std::string(uri.begin(), uri.end());
}

TEST_F(WalkupDocumentsTest, FindsTheFirstMatchingEvent) {
    const std::string dest = "/WalkupScanToComp/WalkupScanToCompDestinations/2";
    struct Case {
        const char* what;
        std::string events;
        std::u16string wanted;
        HRESULT result;
        std::string foundUri;
    } cases[] = {
        {"absolute http payload", qvtest::Event("ScanEvent", "http://10.0.0.5" + dest),
         u"/WalkupScanToComp/WalkupScanToCompDestinations/2", S_OK, "http://10.0.0.5" + dest},
        {"absolute https payload", qvtest::Event("ScanEvent", "https://10.0.0.5" + dest),
         u"/WalkupScanToComp/WalkupScanToCompDestinations/2", S_OK, "https://10.0.0.5" + dest},
        {"wanted as https URL", qvtest::Event("ScanEvent", dest),
         u"https://10.0.0.5/WalkupScanToComp/WalkupScanToCompDestinations/2", S_OK, dest},
        {"any resource", qvtest::Event("JobEvent", "/x") + qvtest::Event("ScanEvent", "/y") +
                             qvtest::Event("ScanEvent", "/z"),
         u"", S_OK, "/y"},
        {"another destination", qvtest::Event("ScanEvent", "/WalkupScanToComp/WalkupScanToCompDestinations/3"),
         u"/WalkupScanToComp/WalkupScanToCompDestinations/2", E_BCM_EVENT_NOT_FOUND, ""},
        {"unknown category", qvtest::Event("scanevent", dest), u"", E_BCM_EVENT_NOT_FOUND, ""},
        {"no payload", "<ev:Event><dd:UnqualifiedEventCategory>ScanEvent</dd:UnqualifiedEventCategory></ev:Event>",
         u"", S_OK, ""},
        {"empty table", "", u"", E_BCM_EVENT_NOT_FOUND, ""},
    };
    // One cache serves every case only for its factory: each table is parsed directly from text,
    // with no fetch.
    TextDocumentCache cache;
    cache.SetNoAutoDelete(true);
    for (const Case& c : cases) {
        CBrixEventsHelper events(&cache, nullptr);
        IXmlDocument* table = nullptr;
        ASSERT_EQ(cache.Factory()->DeserializeFromText(u"brix:zqBrixEventTable", EventTableDocument(c.events), &table),
                  S_OK)
            << c.what;
        DeviceEvent event;
        event.AgingStamp = u"untouched";
        // Both the payload URI and the wanted URI are compared without their scheme and host. An
        // empty wanted URI takes the first event of the category in document order: "/y", not
        // "/z", with the JobEvent skipped. An event without a payload matches with an empty URI.
        EXPECT_EQ(events.FindEvent(table, EventCategory_ScanEvent, c.wanted, event), c.result) << c.what;
        if (c.result == S_OK)
            EXPECT_EQ(event.ResourceUri, std::u16string(c.foundUri.begin(), c.foundUri.end())) << c.what;
        else
            EXPECT_EQ(event.AgingStamp, u"untouched") << c.what;
    }
    // A document of another kind and no document.
    CBrixEventsHelper events(&cache, nullptr);
    IXmlDocument* other = nullptr;
    ASSERT_EQ(cache.Factory()->DeserializeFromText(kEvent, WalkupDocument(2, "WalkupScanToCompEvent", ""), &other), S_OK);
    DeviceEvent event;
    // A parsed document that is not an event table gives E_SM_INFORMATIONNOTSUPPLIED, and a null
    // one gives E_POINTER.
    EXPECT_EQ(events.FindEvent(other, EventCategory_ScanEvent, u"", event), E_SM_INFORMATIONNOTSUPPLIED);
    EXPECT_EQ(events.FindEvent(nullptr, EventCategory_ScanEvent, u"", event), E_POINTER);
}

}  // namespace
