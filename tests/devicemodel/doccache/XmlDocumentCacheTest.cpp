// The document cache against the device emulator: the discovery tree registered at construction,
// cache modes (file cache for mode 2, a GET every time for mode 0), the first registration
// winning, ETags and 304, unregistered types, purge, and failures passed on unchanged.
#include <windows.h>

#include "devicemodel/DeviceModelErrors.h"
#include "iostack/IOStub.h"
#include "tests/devicemodel/doccache/EmulatedDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using QVDeviceModel::CXmlDocumentCacheEntry;
using QVDeviceModel::IXmlDocument;
using qvtest::DeviceService;
using qvtest::Held;

namespace {

// Returns the type name the document reports through GetXsdName. The call's result code is
// ignored, so callers compare only the name against the type they asked for.
std::u16string XsdName(IXmlDocument* document) {
    std::u16string name;
    document->GetXsdName(name);
    return name;
}

// Takes the fixture's default documents. SetUp only writes the folder and makes the emulator
// object; each test starts it itself, some with a script.
class XmlDocumentCacheTest : public qvtest::EmulatedDeviceTest {};

// The discovery tree needs no RegisterResource call: the cache holds its entry from construction,
// in mode 2. Only the first of two requests reaches the device.
TEST_F(XmlDocumentCacheTest, AnswersTheDiscoveryTreeWithoutRegistrationAndKeepsModeTwoOnDisk) {
    StartEmulator();
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);

    // Round 0 fetches the tree over the network. Round 1 is answered from the file cache written
    // by round 0.
    for (int round = 0; round < 2; ++round) {
        Held<IXmlDocument> tree;
        ASSERT_EQ(device.cache->GetDocument(u"brix:zqBrixDiscoveryTree", &tree, nullptr), S_OK) << round;
        ASSERT_NE(tree.get(), nullptr);
        EXPECT_EQ(XsdName(tree.get()), u"brix:zqBrixDiscoveryTree");
        std::unique_ptr<CXmlDocumentCacheEntry> entry(device.cache->CopyEntry(u"brix:zqBrixDiscoveryTree"));
        // The first answer's ETag; the copy read from disk has none.
        EXPECT_EQ(entry->ETag().empty(), round == 1) << round;
        // A zero year would mean the entry's update time was never set. Both the fetched copy and
        // the disk copy must set it.
        EXPECT_NE(entry->UpdatedTime().wYear, 0) << round;
    }
    EXPECT_EQ(Gets("/DevMgmt/DiscoveryTree.xml"), 1u);

    // Mode 0: a GET every time, each with the answer's ETag in the entry.
    ASSERT_EQ(device.cache->RegisterResource(u"scan:ScanStatus", u"/Scan/Status", 0, u"1.0"), S_OK);
    for (int round = 0; round < 2; ++round) {
        Held<IXmlDocument> status;
        ASSERT_EQ(device.cache->GetDocument(u"scan:ScanStatus", &status, nullptr), S_OK);
        EXPECT_EQ(XsdName(status.get()), u"scan:ScanStatus");
        std::unique_ptr<CXmlDocumentCacheEntry> entry(device.cache->CopyEntry(u"scan:ScanStatus"));
        EXPECT_FALSE(entry->ETag().empty());
        EXPECT_EQ(entry->RevisionText(), u"1.0");
    }
    // Two rounds give two GETs, because a mode-0 type is fetched from the device on every request.
    EXPECT_EQ(Gets("/Scan/Status"), 2u);
}

// A second registration of the same type still returns S_OK but changes nothing. The first call's
// URI, mode 2 and empty revision stay, and the GET counts on the two paths show which one is in
// force.
TEST_F(XmlDocumentCacheTest, TheFirstRegistrationOfATypeWins) {
    StartEmulator();
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);
    ASSERT_EQ(device.cache->RegisterResource(u"scan:ScanCaps", u"/Scan/ScanCaps.xml", 2, u""), S_OK);
    ASSERT_EQ(device.cache->RegisterResource(u"scan:ScanCaps", u"/Scan/Device/ScanCaps.xml", 0, u"9"), S_OK);
    Held<IXmlDocument> caps;
    ASSERT_EQ(device.cache->GetDocument(u"scan:ScanCaps", &caps, nullptr), S_OK);
    // An empty ETag is passed here, and the call must still return a document.
    std::u16string etag;
    Held<IXmlDocument> again;
    ASSERT_EQ(device.cache->GetDocumentByETag(u"scan:ScanCaps", etag, &again, nullptr), S_OK);
    EXPECT_EQ(Gets("/Scan/ScanCaps.xml"), 1u);  // mode 2 kept too: the second came from disk
    // Zero GETs on the second URI show that the second registration's URI was never used.
    EXPECT_EQ(Gets("/Scan/Device/ScanCaps.xml"), 0u);

    // The full form goes to the URI it is given, not the registered one.
    Held<IXmlDocument> elsewhere;
    ASSERT_EQ(device.cache->GetDocument(u"scan:ScanCaps", u"/Scan/Device/ScanCaps.xml", &elsewhere, nullptr), S_OK);
    // The explicit URI reaches the device even though the type is registered in mode 2 at another
    // path.
    EXPECT_EQ(Gets("/Scan/Device/ScanCaps.xml"), 1u);
}

// The caller's ETag goes as If-None-Match; an unchanged resource gives 0x83E8EEEC, no document,
// and the entry keeps its times and ETag. A mode-2 type whose file is absent is asked the same.
TEST_F(XmlDocumentCacheTest, AnUnchangedResourceGivesNotModified) {
    StartEmulator();
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);
    ASSERT_EQ(device.cache->RegisterResource(u"scan:ScanStatus", u"/Scan/Status", 0, u""), S_OK);
    ASSERT_EQ(device.cache->RegisterResource(u"scan:ScanCaps", u"/Scan/ScanCaps.xml", 2, u""), S_OK);

    // Each type is tried once through GetDocumentByETag, which uses the registered URI, and once
    // through the five-argument GetDocument with the URI spelled out. Both a mode-0 and a mode-2
    // type are covered.
    struct Case {
        const char16_t* type;
        const char* uri;
        bool byEntry;  // slot 5 (the registered URI) or slot 3 (the URI given)
    };
    const Case cases[] = {{u"scan:ScanStatus", "/Scan/Status", true},
                          {u"scan:ScanStatus", "/Scan/Status", false},
                          {u"scan:ScanCaps", "/Scan/ScanCaps.xml", true},
                          {u"scan:ScanCaps", "/Scan/ScanCaps.xml", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri + std::string(c.byEntry ? " by entry" : " by URI"));
        ASSERT_EQ(device.fileCache->PurgeCache(), S_OK);  // no file: the mode-2 document goes to the device
        std::u16string etag;
        Held<IXmlDocument> first;
        // This first fetch has no condition. It fills `etag` with the ETag of the device's answer,
        // and the assertion below needs the emulator to send one.
        ASSERT_EQ(device.cache->GetDocument(c.type, qvtest::Wide(c.uri), etag, &first, nullptr), S_OK);
        ASSERT_FALSE(etag.empty());
        // Purged again after the fetch so the mode-2 case cannot be answered from disk and must
        // send a conditional request to the device.
        ASSERT_EQ(device.fileCache->PurgeCache(), S_OK);
        // Snapshot of the entry. The not-modified answer must leave its time and ETag exactly as
        // they are here.
        std::unique_ptr<CXmlDocumentCacheEntry> before(device.cache->CopyEntry(c.type));

        // The GET count before the conditional request, so exactly one more GET is expected after
        // it.
        const size_t gets = Gets(c.uri);
        std::u16string sent = etag;
        IXmlDocument* second = reinterpret_cast<IXmlDocument*>(&sent);  // must come back null
        HRESULT hr = c.byEntry ? device.cache->GetDocumentByETag(c.type, sent, &second, nullptr)
                               : device.cache->GetDocument(c.type, qvtest::Wide(c.uri), sent, &second, nullptr);
        EXPECT_EQ(hr, QVDeviceModel::E_BCM_NOT_MODIFIED);
        EXPECT_EQ(second, nullptr);
        EXPECT_EQ(Gets(c.uri), gets + 1);
        // The most recent request recorded by the emulator must carry the ETag unchanged as
        // If-None-Match. The expected string is narrowed by copying each char16_t.
        EXPECT_EQ(m_emulator->Requests().back().ifNoneMatch, std::string(etag.begin(), etag.end()));
        std::unique_ptr<CXmlDocumentCacheEntry> after(device.cache->CopyEntry(c.type));
        // Compared byte for byte because SYSTEMTIME has no equality operator. A change in any
        // field fails the check.
        EXPECT_EQ(std::memcmp(&before->UpdatedTime(), &after->UpdatedTime(), sizeof(SYSTEMTIME)), 0);
        EXPECT_EQ(after->ETag(), etag);
    }
}

// A good fetch fills the entry first. Then each failing path (an empty 204, a 400, a 503 and a
// truncated document) must return its own code with no document, and the entry's ETag and time
// must not change.
TEST_F(XmlDocumentCacheTest, PassesFailuresOnAndKeepsTheEntry) {
    // A start tag with no closing '>'. The emulator serves it as a normal file, so only the parse
    // can fail.
    Put("/Broken", "<ScanStatus");
    // The script makes the emulator answer these three paths with bare status codes instead of
    // documents.
    StartEmulator("GET /Empty status=204\nGET /Bad status=400\nGET /Busy status=503\n");
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);
    ASSERT_EQ(device.cache->RegisterResource(u"scan:ScanStatus", u"/Scan/Status", 0, u""), S_OK);
    Held<IXmlDocument> good;
    // This fetch gives the entry an ETag and an update time to compare after the failures.
    ASSERT_EQ(device.cache->GetDocument(u"scan:ScanStatus", &good, nullptr), S_OK);
    std::unique_ptr<CXmlDocumentCacheEntry> before(device.cache->CopyEntry(u"scan:ScanStatus"));

    const std::pair<const char16_t*, HRESULT> cases[] = {
        {u"/Empty", QVDeviceModel::E_BCM_NO_CONTENT},
        {u"/Bad", QVDeviceModel::E_BCM_BAD_REQUEST},
        {u"/Busy", static_cast<HRESULT>(0x801901F7u)},
        {u"/Broken", E_BCM_XML_PARSE_FAILED},
    };
    for (const auto& [uri, expected] : cases) {
        Held<IXmlDocument> document;
        // The failures use the full form with URIs other than the registered one, yet the entry
        // checked afterwards is still the one under scan:ScanStatus.
        EXPECT_EQ(device.cache->GetDocument(u"scan:ScanStatus", uri, &document, nullptr), expected);
        EXPECT_EQ(document.get(), nullptr);
    }
    std::unique_ptr<CXmlDocumentCacheEntry> after(device.cache->CopyEntry(u"scan:ScanStatus"));
    EXPECT_EQ(after->ETag(), before->ETag());
    EXPECT_EQ(std::memcmp(&before->UpdatedTime(), &after->UpdatedTime(), sizeof(SYSTEMTIME)), 0);
}

// An unregistered type fails each lookup before any request is made. Purge returns a distinct
// result for an unknown type, an empty name and the built-in discovery tree.
TEST_F(XmlDocumentCacheTest, UnregisteredTypesAndPurge) {
    StartEmulator();
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);
    std::u16string etag;
    // Seeded with a non-null value so the test can see the failing call clear the out pointer.
    IXmlDocument* document = reinterpret_cast<IXmlDocument*>(&etag);
    EXPECT_EQ(device.cache->GetDocument(u"scan:ScanCaps", &document, nullptr), QVDeviceModel::E_SM_RESOURCENOTREGISTERED);
    EXPECT_EQ(document, nullptr);
    document = reinterpret_cast<IXmlDocument*>(&etag);
    EXPECT_EQ(device.cache->GetDocument(u"scan:ScanCaps", u"/Scan/ScanCaps.xml", etag, &document, nullptr),
              QVDeviceModel::E_SM_RESOURCENOTREGISTERED);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(device.cache->PurgeDocument(u"scan:ScanCaps"), QVDeviceModel::E_SM_RESOURCENOTREGISTERED);
    EXPECT_EQ(device.cache->PurgeDocument(u""), E_INVALIDARG);
    EXPECT_EQ(device.cache->PurgeDocument(u"brix:zqBrixDiscoveryTree"), S_OK);
    // No call above reached the device, not even the purge of the discovery tree.
    EXPECT_EQ(m_emulator->Requests().size(), 0u);

    // Empty documents for writers come from the factory.
    Held<IXmlDocument> job;
    // CreateEmptyDocument needs no registration and sends no request; it goes straight to the
    // factory.
    ASSERT_EQ(device.cache->CreateEmptyDocument(u"job:Job", &job), S_OK);
    EXPECT_EQ(XsdName(job.get()), u"job:Job");
}

// Threads sharing one service's cache: their requests run one at a time, each gets its document,
// and the capabilities go over the wire once.
TEST_F(XmlDocumentCacheTest, ThreadsSharingTheCacheAreServedOneAtATime) {
    // The script delays the capabilities answer so that requests for it from several threads
    // overlap. With mode 2, only the first of them may reach the device.
    StartEmulator("GET /Scan/ScanCaps.xml document=/Scan/ScanCaps.xml delay=100\n");
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);
    ASSERT_EQ(device.cache->RegisterResource(u"scan:ScanCaps", u"/Scan/ScanCaps.xml", 2, u""), S_OK);
    ASSERT_EQ(device.cache->RegisterResource(u"scan:ScanStatus", u"/Scan/Status", 0, u""), S_OK);
    constexpr int kThreads = 4;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // Even-numbered threads ask for the mode-2 capabilities and odd ones for the mode-0 status,
    // two rounds each. The parity of (i + round) picks the form: thread 1 round 0 gives 1, so it
    // asks by type; thread 0 round 0 gives 0, so it uses the full form.
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&device, &good, i] {
            const char16_t* type = i % 2 ? u"scan:ScanStatus" : u"scan:ScanCaps";
            const char16_t* uri = i % 2 ? u"/Scan/Status" : u"/Scan/ScanCaps.xml";
            for (int round = 0; round < 2; ++round) {
                IXmlDocument* document = nullptr;
                // By type at the registered URI, and the full form with the URI given.
                HRESULT hr = (i + round) % 2 ? device.cache->GetDocument(type, &document, nullptr)
                                             : device.cache->GetDocument(type, uri, &document, nullptr);
                // A request counts only when both the result and the pointer show success. The
                // atomic keeps increments from different threads from being lost.
                if (hr == S_OK && document) ++good;
                // Released on any result, so no reference outlives the DeviceService.
                if (document) document->Dispose();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Eight successes in all: four threads times two rounds.
    EXPECT_EQ(good.load(), 2 * kThreads);
    // One capabilities GET across all four requests for it, including the full-form ones. The
    // first answer fills the file cache and the others read it.
    EXPECT_EQ(Gets("/Scan/ScanCaps.xml"), 1u);
    // Mode 0 sends one GET per status request: two threads times two rounds equals kThreads.
    EXPECT_EQ(Gets("/Scan/Status"), static_cast<size_t>(kThreads));
}

// Built without a factory or file cache, the cache refuses each of these operations with
// E_UNEXPECTED. It still holds the discovery tree's entry, at its fixed URI in mode 2.
TEST(XmlDocumentCacheWithoutParts, FailsWithoutFileCacheOrFactory) {
    // A fresh platform root as in the fixture, though no emulator or connection exists here.
    qvtest::ScopedRoot root;
    QVDeviceModel::CXmlDocumentCache* cache = new QVDeviceModel::CXmlDocumentCache(nullptr, nullptr);
    cache->AddRef();
    IXmlDocument* document = nullptr;
    EXPECT_EQ(cache->GetDocument(u"brix:zqBrixDiscoveryTree", &document, nullptr), E_UNEXPECTED);
    EXPECT_EQ(cache->CreateEmptyDocument(u"job:Job", &document), E_UNEXPECTED);
    EXPECT_EQ(cache->OpenSession(nullptr, 0), E_UNEXPECTED);
    EXPECT_EQ(cache->CloseSession(), E_UNEXPECTED);
    std::unique_ptr<CXmlDocumentCacheEntry> entry(cache->CopyEntry(u"brix:zqBrixDiscoveryTree"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ResourceURI(), u"/DevMgmt/DiscoveryTree.xml");
    EXPECT_EQ(entry->Volatile(), 2);
    // Gives back the one reference taken by AddRef above.
    cache->Dispose();
}

}  // namespace
