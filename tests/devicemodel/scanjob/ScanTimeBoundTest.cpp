// The scan path's time bounds as they add up, on the virtual clock against a device that trickles
// or stalls (tests/iostack/support/VirtualDevice.h), through the real HTTP client, file and
// document caches, scan data adaptor, scan job and page transfer. A document exchange that ended
// by its time bound is not asked for again by the scan data adaptor (the service's lives as long
// as its session, a job's as long as the job): a device that trickles its capabilities, or
// trickles or stalls its job document, is given up within 90 s whatever the questions that
// follow, and a page that came whole is still handed out. A page body ends by its own bound, to
// the millisecond.
#include <windows.h>

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/cache/XmlDocumentCache.h"
#include "devicemodel/cache/XmlFileCache.h"
#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"
#include "devicemodel/scan/ScanDataAdaptor.h"
#include "devicemodel/scan/ScanJob.h"
#include "iostack/HTTPClientFactory.h"
#include "platform/clock.h"
#include "tests/devicemodel/scan/ScanTestSupport.h"
#include "tests/iostack/support/VirtualDevice.h"
#include "tests/support/ScopedRoot.h"

#include <qv/SchemaHost.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace QVDeviceModel;
using qvtest::VirtualAnswer;
using qvtest::VirtualDevice;

namespace {

constexpr ULONG kLines = 100;
constexpr ULONG kLine = 300;  // 100 pixels of 3 bytes

std::string Ns(const char* path) { return std::string("http://") + qv::kSchemaHost + path; }

// A job processing its page 1, ready to upload: 100 lines of 300 bytes.
std::string JobDocument() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><j:Job xmlns:j=\"" +
           Ns("/schemas/imaging/con/brix/jobs/2009/04/30") + "\" xmlns:scan=\"" +
           Ns("/schemas/imaging/con/cnx/scan/2008/08/19") +
           "\"><j:JobUrl>/Scan/Jobs/1</j:JobUrl><j:JobCategory>Scan</j:JobCategory><j:JobState>Processing</j:JobState>"
           "<j:JobStateUpdate>1-1</j:JobStateUpdate><scan:ScanJob><scan:PreScanPage><scan:PageNumber>1</scan:PageNumber>"
           "<scan:PageState>ReadyToUpload</scan:PageState><scan:BufferInfo><scan:ScanSettings><scan:XResolution>300"
           "</scan:XResolution><scan:YResolution>300</scan:YResolution><scan:Format>Raw</scan:Format><scan:ColorSpace>"
           "Color</scan:ColorSpace><scan:InputSource>Platen</scan:InputSource></scan:ScanSettings><scan:ImageWidth>100"
           "</scan:ImageWidth><scan:ImageHeight>100</scan:ImageHeight><scan:BytesPerLine>300</scan:BytesPerLine>"
           "<scan:Cooked>disabled</scan:Cooked></scan:BufferInfo><scan:BinaryURL>/Scan/Jobs/1/Pages/1</scan:BinaryURL>"
           "<scan:ImageOrientation>Normal</scan:ImageOrientation></scan:PreScanPage></scan:ScanJob></j:Job>";
}

std::string PageBytes() {
    std::string page(kLines * kLine, '\0');
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>(i * 7 + i / 300);
    return page;
}

class ScanTimeBounds : public ::testing::Test {
protected:
    void SetUp() override {
        m_device = std::make_unique<VirtualDevice>();
        m_device->Answer("GET", "/DevMgmt/DiscoveryTree.xml",
                         VirtualAnswer::Document(qvtest::ReadProfile("common/DevMgmt/DiscoveryTree.xml")));
        m_device->Answer("GET", "/Scan/Status", VirtualAnswer::Document(qvtest::ReadProfile("common/Scan/Status")));
        m_device->Answer("GET", "/Scan/ScanCaps.xml",
                         VirtualAnswer::Document(qvtest::ReadProfile("platen/Scan/ScanCaps.xml")));
        VirtualAnswer created;
        created.status = 201;
        created.headers = "Location: /Scan/Jobs/1\r\n";
        m_device->Answer("POST", "/Scan/Jobs", created);
        m_device->Answer("PUT", "/Scan/Jobs/1", VirtualAnswer());
        m_device->Answer("GET", "/Scan/Jobs/1", VirtualAnswer::Document(JobDocument()));
        m_device->Answer("GET", "/Scan/Jobs/1/Pages/1", VirtualAnswer::Document(PageBytes(), ""));

        QVIOStack::IDeviceConnection* connection = m_device->Connection();
        m_client = QVIOStack::CHTTPClientFactory::CreateHTTPClient(connection);
        m_fileCache = new CXmlFileCache();
        m_fileCache->AddRef();
        ASSERT_EQ(m_fileCache->Initialize(u"QV-4200 Series", u"QV12A3B4C5", connection, m_client), S_OK);
        m_factory = new CScanXmlDocumentFactoryAggregator();
        m_factory->AddRef();
        m_factory->Initialize();
        m_cache = new CXmlDocumentCache(m_factory, m_fileCache);
        m_cache->AddRef();
    }
    void TearDown() override {
        Release(m_job);
        Release(m_adaptor);
        Release(m_cache);
        Release(m_factory);
        Release(m_fileCache);
        Release(m_client);
        m_device.reset();
    }
    template <class T>
    static void Release(T*& object) {
        if (object) object->Dispose();
        object = nullptr;
    }
    // The service's scan data adaptor, initialised (it reads the discovery tree).
    CScanDataAdaptor* Adaptor() {
        m_adaptor = new CScanDataAdaptor(m_cache, m_client);
        m_adaptor->AddRef();
        EXPECT_EQ(m_adaptor->Initialize(nullptr), S_OK);
        return m_adaptor;
    }
    // A flatbed raw colour job with its own adaptor over the service's document layer.
    CScanJob* Job() {
        m_job = new CScanJob(nullptr);
        m_job->AddRef();
        EXPECT_EQ(m_job->Initialize(m_factory, m_cache, m_client), S_OK);
        m_job->set_InputSourceType(1);
        m_job->set_Format(1);
        m_job->set_XResolution(300);
        m_job->set_YResolution(300);
        m_job->set_Width(100);
        m_job->set_Height(100);
        m_job->set_ColorSpace(3);
        m_job->set_BitDepth(2);
        return m_job;
    }
    size_t JobGets() const { return m_device->Count("GET", "/Scan/Jobs/1"); }

    qvtest::ScopedRoot m_root;
    plat::clock::VirtualClock m_clock{1000};
    std::unique_ptr<VirtualDevice> m_device;
    QVIOStack::IHTTPClient* m_client = nullptr;
    CXmlFileCache* m_fileCache = nullptr;
    CScanXmlDocumentFactoryAggregator* m_factory = nullptr;
    CXmlDocumentCache* m_cache = nullptr;
    CScanDataAdaptor* m_adaptor = nullptr;
    CScanJob* m_job = nullptr;
};

// Every capability question reads the ScanCaps document afresh. A device that trickles it is
// asked once in the session: that exchange ends by its bound (the read timeout, 30 s), and the
// questions after it fail at once with its failure (E_BCM_TIMED_OUT).
TEST_F(ScanTimeBounds, TrickledCapabilitiesAreAskedForOnce) {
    m_device->Answer("GET", "/Scan/ScanCaps.xml", VirtualAnswer::Trickled(std::string(100000, ' '), 1000));
    CScanDataAdaptor* adaptor = Adaptor();
    const uint64_t start = plat::clock::Now();
    LONG value = 0;
    std::vector<ResolutionInfo> resolutions;
    const std::vector<std::function<HRESULT()>> questions = {
        [&] { return adaptor->SetInputSource(1); },        [&] { return adaptor->GetMaxXRes(&value); },
        [&] { return adaptor->GetMaxYRes(&value); },       [&] { return adaptor->GetMaxWidth(&value); },
        [&] { return adaptor->GetMinWidth(&value); },      [&] { return adaptor->GetMaxHeight(&value); },
        [&] { return adaptor->GetMinHeight(&value); },     [&] { return adaptor->GetResolutions(&resolutions); },
    };
    for (size_t i = 0; i < questions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(questions[i](), E_BCM_TIMED_OUT);
        const uint64_t took = plat::clock::Now() - start;
        EXPECT_GE(took, 30000u);
        EXPECT_LE(took, 30000u + 200u);  // the first question's bound, and nothing more
    }
    EXPECT_EQ(m_device->Count("GET", "/Scan/ScanCaps.xml"), 1u);
    // A new session (a new service, and its adaptor) asks the device again.
    m_device->Answer("GET", "/Scan/ScanCaps.xml",
                     VirtualAnswer::Document(qvtest::ReadProfile("platen/Scan/ScanCaps.xml")), 2);
    Release(m_adaptor);
    adaptor = Adaptor();
    EXPECT_EQ(adaptor->SetInputSource(1), S_OK);
    EXPECT_EQ(adaptor->GetMaxXRes(&value), S_OK);
    EXPECT_EQ(value, 1200);
    EXPECT_EQ(m_device->Count("GET", "/Scan/ScanCaps.xml"), 2u);
}

// A job document that trickles, or does not come, or comes once and then trickles or stalls after
// a page that came whole: its exchange ends by its bound once, and every later question of the
// job about it fails at once, so the job ends within 90 s in all. The page that came whole is
// handed out to its last byte first.
TEST_F(ScanTimeBounds, AJobDocumentThatRunsOutOfTimeIsAskedForOnce) {
    const struct {
        const char* behaviour;
        unsigned from;  // the first GET of the job document that misbehaves
        VirtualAnswer answer;
        ULONG bound;    // the read timeout then: the job POST's, or the page data's
    } cases[] = {
        {"trickled from the start", 1, VirtualAnswer::Trickled(JobDocument(), 1000), CScanJob::kPostReadTimeoutMs},
        {"stalled from the start", 1, VirtualAnswer::Stalled(), CScanJob::kPostReadTimeoutMs},
        {"trickled after the page", 2, VirtualAnswer::Trickled(JobDocument(), 1000), CScanJob::kReadTimeoutMs},
        {"stalled after the page", 2, VirtualAnswer::Stalled(), CScanJob::kReadTimeoutMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        TearDown();
        SetUp();
        m_device->Answer("GET", "/Scan/Jobs/1", c.answer, c.from);
        CScanJob* job = Job();
        const uint64_t start = plat::clock::Now();
        const HRESULT started = job->StartScan();
        if (c.from == 1) {
            EXPECT_EQ(started, E_FAIL);
            EXPECT_EQ(m_device->Count("PUT", "/Scan/Jobs/1"), 1u);  // the device job is cancelled
        } else {
            ASSERT_EQ(started, S_OK);
            std::string page(kLines * kLine + 1, '\0');
            ULONG read = 0;
            EXPECT_EQ(job->ReadScan(reinterpret_cast<BYTE*>(page.data()), ULONG(page.size()), &read), S_FALSE);
            EXPECT_EQ(read, kLines * kLine);
            EXPECT_TRUE(page.compare(0, read, PageBytes()) == 0);
            bool cancelled = true;
            EXPECT_EQ(job->StopScan(&cancelled, true), E_FAIL);
            EXPECT_TRUE(job->JobUrl().empty());
        }
        const uint64_t took = plat::clock::Now() - start;
        EXPECT_GE(took, c.bound);
        EXPECT_LE(took, c.bound + 1000u);  // one exchange's bound, and the polls and drains around it
        EXPECT_LE(took, 90000u);
        EXPECT_EQ(JobGets(), c.from);
        EXPECT_EQ(m_device->Count("GET", "/Scan/Jobs/1/Pages/1"), c.from == 1 ? 0u : 1u);
    }
}

// A page trickled a byte every 100 ms renews every read's timeout: it still ends at its own bound,
// the read timeout plus its raw size at 32 KiB/s (60 s and 916 ms for 30000 bytes).
TEST_F(ScanTimeBounds, ATrickledPageEndsAtItsBound) {
    m_device->Answer("GET", "/Scan/Jobs/1/Pages/1", VirtualAnswer::Trickled(PageBytes(), 100));
    CScanJob* job = Job();
    ASSERT_EQ(job->StartScan(), S_OK);
    const ULONG bound = CScanJob::PageBodyTimeout(CScanJob::kReadTimeoutMs, kLines, kLine);
    EXPECT_EQ(bound, 60916u);
    std::string page(kLines * kLine, '\0');
    ULONG read = 0;
    const uint64_t start = plat::clock::Now();
    EXPECT_TRUE(FAILED(job->ReadScan(reinterpret_cast<BYTE*>(page.data()), ULONG(page.size()), &read)));
    const uint64_t took = plat::clock::Now() - start;
    EXPECT_GE(took, bound);
    EXPECT_LE(took, bound + 20u);
    job->AbortScan();
    EXPECT_EQ(m_device->Count("PUT", "/Scan/Jobs/1"), 1u);
}

}  // namespace
