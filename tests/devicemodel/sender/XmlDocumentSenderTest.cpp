// The document sender against the device emulator: PUT and POST with and without a document,
// the answer's ETag, Location and headers, statuses as results, and the 503 retry window.
#include <windows.h>

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/sender/XmlDocumentSender.h"
#include "foundation/winapi/KernelApi.h"
#include "tests/devicemodel/doccache/EmulatedDevice.h"

#include <gtest/gtest.h>

using QVDeviceModel::CXmlDocumentSender;
using QVDeviceModel::IXmlDocument;
using qvtest::DeviceService;
using qvtest::Held;

namespace {

// The retry window the tests configure; their time bounds are multiples of it.
constexpr ULONG kWindowMs = 1500;

class XmlDocumentSenderTest : public qvtest::EmulatedDeviceTest {
protected:
    void SetUp() override {
        EmulatedDeviceTest::SetUp();
        m_sender.SetNoAutoDelete(true);
    }
    // Starts the emulator and gets a sender and a job document ready.
    void Ready(const std::string& script) {
        StartEmulator(script);
        m_device = std::make_unique<DeviceService>(m_emulator->Address());
        ASSERT_EQ(m_device->Open(), S_OK);
        ASSERT_EQ(m_sender.Initialize(m_device->client), S_OK);
        m_sender.SetRetryWindow(kWindowMs);
        ASSERT_EQ(m_device->cache->CreateEmptyDocument(u"job:Job", &m_document), S_OK);
    }
    static DWORD Now() { return QVWinApi::g_pKernelApi->GetTickCount(); }

    CXmlDocumentSender m_sender;
    std::unique_ptr<DeviceService> m_device;
    Held<IXmlDocument> m_document;
    std::u16string m_etag, m_location;
    QVIOStack::HTTPHeaderMap m_headers;
};

TEST_F(XmlDocumentSenderTest, SendsDocumentsAsXmlAndHandsBackTheAnswer) {
    Ready("PUT /Jobs/JobList/2 header=ETag:\"v2\" header=X-Test:yes\n"
          "POST /Abs status=201 header=Location:http://printer.example/Jobs/JobList/3\n");

    m_etag = u"\"v1\"";
    ASSERT_EQ(m_sender.PutDocument(m_document.get(), u"/Jobs/JobList/2", m_etag, m_location, m_headers, nullptr),
              S_OK);
    qvtest::EmulatorRequest put = m_emulator->Requests().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.contentType, "text/xml");
    EXPECT_EQ(put.ifNoneMatch, "\"v1\"");
    EXPECT_GT(put.bodyBytes, 0);
    EXPECT_EQ(m_etag, u"\"v2\"");
    EXPECT_EQ(m_location, u"");
    EXPECT_EQ(m_headers[u"X-Test"], u"yes");

    // The device keeps what was put: the job document comes back.
    Held<IXmlDocument> back;
    ASSERT_EQ(m_device->cache->RegisterResource(u"job:Job", u"", 0, u""), S_OK);
    ASSERT_EQ(m_device->cache->GetDocument(u"job:Job", u"/Jobs/JobList/2", &back, nullptr), S_OK);

    // A POST creates a job and gives its Location as it stands, absolute or not.
    m_etag.clear();
    ASSERT_EQ(m_sender.PostDocument(m_document.get(), u"/Scan/Jobs", m_etag, m_location, m_headers, nullptr), S_OK);
    EXPECT_EQ(m_location, u"/Scan/Jobs/1");
    ASSERT_EQ(m_sender.PostDocument(m_document.get(), u"/Abs", m_etag, m_location, m_headers, nullptr), S_OK);
    EXPECT_EQ(m_location, u"http://printer.example/Jobs/JobList/3");

    // Without a document: no body and no Content-Type.
    ASSERT_EQ(m_sender.PostDocument(u"/Scan/Jobs", m_etag, m_location, m_headers, nullptr), S_OK);
    qvtest::EmulatorRequest post = m_emulator->Requests().back();
    EXPECT_EQ(post.contentType, "");
    EXPECT_LE(post.bodyBytes, 0);
    EXPECT_TRUE(post.contentLength == "" || post.contentLength == "0") << post.contentLength;
    EXPECT_EQ(m_location, u"/Scan/Jobs/2");
}

TEST_F(XmlDocumentSenderTest, RefusesMissingArguments) {
    CXmlDocumentSender sender;
    sender.SetNoAutoDelete(true);
    EXPECT_EQ(sender.Initialize(nullptr), E_INVALIDARG);
    // Not initialised: no client to send with.
    EXPECT_EQ(sender.PostDocument(u"/Scan/Jobs", m_etag, m_location, m_headers, nullptr), E_UNEXPECTED);
    Ready("");
    const size_t before = m_emulator->Requests().size();
    EXPECT_EQ(m_sender.PutDocument(nullptr, u"/Jobs/JobList/2", false, m_etag, m_location, m_headers, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(m_sender.PutDocument(nullptr, u"/Jobs/JobList/2", m_etag, m_location, m_headers, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_sender.PostDocument(nullptr, u"/Scan/Jobs", m_etag, m_location, m_headers, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_sender.PutDocument(m_document.get(), u"", m_etag, m_location, m_headers, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_emulator->Requests().size(), before);
}

// Statuses outside 200..206 other than 503 end the send at once, as 0x8019xxxx.
TEST_F(XmlDocumentSenderTest, StatusesBecomeResultsWithoutRetry) {
    Ready("POST /s409 status=409\nPOST /s500 status=500\nPOST /s404 status=404\nPOST /s304 status=304\n");
    const std::pair<const char16_t*, DWORD> cases[] = {
        {u"/s409", 0x80190199u}, {u"/s500", 0x801901F4u}, {u"/s404", 0x80190194u}, {u"/s304", 0x80190130u}};
    for (const auto& [uri, expected] : cases) {
        const DWORD start = Now();
        EXPECT_EQ(static_cast<DWORD>(m_sender.PostDocument(m_document.get(), uri, m_etag, m_location, m_headers,
                                                            nullptr)),
                  expected);
        EXPECT_LT(Now() - start, kWindowMs);
        std::string target(uri, uri + std::char_traits<char16_t>::length(uri));
        EXPECT_EQ(m_emulator->Count("POST", target), 1u) << target;
    }
}

// A device that stays busy: 503 once the window has run out, not before.
TEST_F(XmlDocumentSenderTest, GivesUpOnServiceUnavailableAfterTheWindow) {
    Ready("POST /Scan/Jobs status=503\n");
    const DWORD start = Now();
    EXPECT_EQ(static_cast<DWORD>(
                  m_sender.PostDocument(m_document.get(), u"/Scan/Jobs", m_etag, m_location, m_headers, nullptr)),
              0x801901F7u);
    const DWORD elapsed = Now() - start;
    EXPECT_GE(elapsed, kWindowMs);
    EXPECT_LT(elapsed, 3 * kWindowMs);
    EXPECT_EQ(m_location, u"");
}

// A device busy for a while, then ready: the document is taken within the window.
TEST_F(XmlDocumentSenderTest, RetriesServiceUnavailableUntilTheDeviceTakesTheDocument) {
    Ready("POST /Scan/Jobs status=503 times=2\nPOST /Cut status=200 document=/Scan/Status drop=10\n");
    m_sender.SetRetryWindow(4 * kWindowMs);
    const DWORD start = Now();
    EXPECT_EQ(m_sender.PostDocument(m_document.get(), u"/Scan/Jobs", m_etag, m_location, m_headers, nullptr), S_OK);
    const DWORD elapsed = Now() - start;
    EXPECT_EQ(m_location, u"/Scan/Jobs/1");
    EXPECT_GE(elapsed, 2 * CXmlDocumentSender::kRetryPauseMs);  // it waited before each new send
    EXPECT_LT(elapsed, 4 * kWindowMs);
    // Other failures are not retried: an answer cut off gives the client's own code at once.
    const DWORD again = Now();
    HRESULT hr = m_sender.PostDocument(m_document.get(), u"/Cut", m_etag, m_location, m_headers, nullptr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(HRESULT_FACILITY(hr), FACILITY_HTTP);
    EXPECT_LT(Now() - again, kWindowMs);
    EXPECT_EQ(m_emulator->Count("POST", "/Cut"), 1u);
}

}  // namespace
