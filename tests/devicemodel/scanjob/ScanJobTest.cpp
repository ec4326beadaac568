// The scan job against a scripted device: the job's decisions and waits over scripted job, page,
// scanner and feeder states, with the job POST, the cancels and the page data going to the device
// emulator (a child process on loopback). The cases that wait out one of the job's fixed waits
// (ScanJobWaits) run on the virtual clock, with a device of the test's own in the emulator's part.
#include <windows.h>

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/BRIX1_0ScanJobFactory.h"
#include "devicemodel/scan/ScanJob.h"
#include "iostack/HTTPClient.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "tests/devicemodel/doccache/EmulatedDevice.h"
#include "tests/iostack/support/VirtualDevice.h"
#include "tests/support/Elapsed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace QVDeviceModel;
using qvtest::DeviceService;
using qvtest::Held;

namespace {

constexpr long long kPoll = CScanJob::kPollMs;

// The device's answers, set by the test before the job asks; the counts are read afterwards.
struct ScriptedDevice {
    std::function<HRESULT(LONG&)> scanner = [](LONG& s) { return s = ScannerState_Idle, S_OK; };
    std::function<HRESULT(LONG&)> adf = [](LONG& s) { return s = AdfState_Loaded, S_OK; };
    std::function<HRESULT(LONG&, PreScanInfo&)> preScan;
    std::function<HRESULT(LONG&, LONG&)> jobAndPage;
    std::function<HRESULT(LONG&, PostScanInfo&)> postScan;
    std::atomic<int> preScanCalls{0}, jobAndPageCalls{0}, postScanCalls{0}, scannerCalls{0};
    std::atomic<bool> sessionOpen{false};
};

class ScriptedAdaptor : public IScanJobAdaptor {
public:
    explicit ScriptedAdaptor(std::shared_ptr<ScriptedDevice> device) : m_device(std::move(device)) {}
    HRESULT OpenSession() override { return m_device->sessionOpen = true, S_OK; }
    HRESULT CloseSession() override { return m_device->sessionOpen = false, S_OK; }
    HRESULT Initialize() override { return S_OK; }
    HRESULT GetJobAndPageState(const std::u16string&, LONG& job, LONG& page) override {
        ++m_device->jobAndPageCalls;
        job = page = 0;
        return m_device->jobAndPage(job, page);
    }
    HRESULT GetPreScanInfo(const std::u16string&, LONG& job, PreScanInfo& info) override {
        ++m_device->preScanCalls;
        job = 0;
        return m_device->preScan(job, info);
    }
    HRESULT GetPostScanInfo(const std::u16string&, LONG& job, PostScanInfo& info) override {
        ++m_device->postScanCalls;
        job = 0;
        info = PostScanInfo();
        return m_device->postScan(job, info);
    }
    HRESULT GetScannerState(LONG& state) override {
        ++m_device->scannerCalls;
        return m_device->scanner(state);
    }
    HRESULT GetAdfState(LONG& state) override { return m_device->adf(state); }
    HRESULT GetScanSettingsPayload(IXmlDocumentFactory* factory, const ScanJobSettings&,
                                   IXmlDocument** document) override {
        return factory->DeserializeFromText(u"scan:ScanSettings", qvtest::ReadFixture("ScanSettings.xml"), document);
    }

private:
    std::shared_ptr<ScriptedDevice> m_device;
};

PreScanInfo Page(LONG number, LONG state, ULONG height, ULONG bytesPerLine, const char16_t* url) {
    PreScanInfo info;
    info.PageNumber = number;
    info.PageState = state;
    info.Buffer.ImageWidth = bytesPerLine / 3;
    info.Buffer.ImageHeight = height;
    info.Buffer.BytesPerLine = bytesPerLine;
    info.BinaryURL = url;
    return info;
}

std::string PageBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return bytes;
}

// The job with its test seams in reach: the page read's timeout and the count a page starts from.
class SeamedScanJob : public CScanJob {
public:
    using CScanJob::CScanJob;
    void SetPageReadTimeout(ULONG ms) { m_ulReadTimeout = ms; }
    void StartPageCountAt(ULONGLONG count) { m_pageCountStart = count; }
    // The transfer's worker reads as not ended yet, as when it is still returning from its last
    // hand-over.
    bool workerStillReturning = false;
    bool TransferWorkerEnded() override { return !workerStillReturning && CScanJob::TransferWorkerEnded(); }
};

// The job's client with a hook in GetDeviceConnection, which the job asks for the page transfer's
// connection between taking the previous transfer away and putting the new one in place.
class HookedClient : public QVIOStack::CHTTPClient {
public:
    HookedClient(QVIOStack::IDeviceConnection* connection, std::function<void()> hook)
        : CHTTPClient(connection), m_hook(std::move(hook)) {}
    QVIOStack::IDeviceConnection* GetDeviceConnection() override {
        m_hook();
        return CHTTPClient::GetDeviceConnection();
    }

private:
    std::function<void()> m_hook;
};

class ScanJobTest : public qvtest::EmulatedDeviceTest {
protected:
    static constexpr ULONG kLine = 3 * 100;
    static constexpr ULONG kLines = 1000;  // 300000 bytes: three buffers of the ring and a bit
    // A page of 2.8 MB that a script hands out in 20 pieces of 140000 bytes (more than a buffer
    // of the ring) with a pause before each.
    static constexpr ULONG kTrickleLine = 3 * 1000;
    static constexpr ULONG kTrickleLines = 20 * 140000 / kTrickleLine;

    std::vector<std::pair<std::string, std::string>> Documents() const override {
        auto documents = EmulatedDeviceTest::Documents();
        documents.push_back({"/Scan/Pages/1", PageBytes(kLine * kLines, 1)});
        documents.push_back({"/Scan/Pages/2", PageBytes(kLine * kLines, 2)});
        documents.push_back({"/Scan/Pages/3", PageBytes(kTrickleLine * kTrickleLines, 3)});
        documents.push_back({"/Scan/Pages/4", PageBytes(kLine * 10, 4)});
        documents.push_back({"/Scan/Pages/5", ""});
        return documents;
    }

    void Open(const std::string& script = "") {
        StartEmulator(script);
        m_service = std::make_unique<DeviceService>(m_emulator->Address());
        ASSERT_NO_FATAL_FAILURE(OpenJob());
    }
    // On the virtual clock, with a device of the test's own in the emulator's part (the job POST
    // answered with /Scan/Jobs/1, /2, ... in turn, the cancels, the pages as documents), which
    // `script` may change before the job starts. With `onConnection` the job has a client of its
    // own that calls it whenever the job asks for the connection.
    void OpenVirtual(const std::function<void(qvtest::VirtualDevice&)>& script = nullptr,
                     std::function<void()> onConnection = nullptr) {
        m_clock.emplace(1000);
        m_virtual = std::make_unique<qvtest::VirtualDevice>();
        for (unsigned n = 1; n <= 8; ++n) {
            const std::string job = "/Scan/Jobs/" + std::to_string(n);
            m_virtual->Answer("POST", "/Scan/Jobs", qvtest::VirtualAnswer::Status(201, "Location: " + job + "\r\n"), n);
            m_virtual->Answer("PUT", job, qvtest::VirtualAnswer());
        }
        for (const auto& [path, text] : Documents())
            m_virtual->Answer("GET", path, qvtest::VirtualAnswer::Document(text, ""));
        if (script) script(*m_virtual);
        m_service = std::make_unique<DeviceService>(m_virtual->Connection());
        if (onConnection) {
            m_jobClient = new HookedClient(m_service->connection, std::move(onConnection));
            m_jobClient->AddRef();
        }
        ASSERT_NO_FATAL_FAILURE(OpenJob());
    }
    void OpenJob() {
        ASSERT_EQ(m_service->Open(), S_OK);
        ASSERT_EQ(m_service->cache->RegisterResource(u"job:Job", u"", 0, u""), S_OK);
        m_job = new SeamedScanJob(nullptr, [device = m_device](IXmlDocumentCache*, QVIOStack::IHTTPClient*,
                                                                std::unique_ptr<IScanJobAdaptor>& adaptor) {
            adaptor = std::make_unique<ScriptedAdaptor>(device);
            return S_OK;
        });
        m_job->AddRef();
        ASSERT_EQ(m_job->Initialize(m_service->factory, m_service->cache,
                                    m_jobClient ? m_jobClient : m_service->client),
                  S_OK);
        EXPECT_TRUE(m_device->sessionOpen);
    }
    void TearDown() override {
        if (m_job) m_job->Dispose();
        if (m_jobClient) m_jobClient->Dispose();
        m_service.reset();
        m_virtual.reset();
        m_clock.reset();
        EmulatedDeviceTest::TearDown();
    }

    // A device whose job announces page `number` ready to upload and completes it after the data.
    void ScriptOnePage(LONG finalJobState = JobState_Completed, LONG number = 1) {
        m_device->preScan = [number](LONG& job, PreScanInfo& info) {
            job = JobState_Processing;
            info = Page(number, PageState_ReadyToUpload, kLines, kLine, number == 1 ? u"/Scan/Pages/1" : u"/Scan/Pages/2");
            return S_OK;
        };
        m_device->postScan = [finalJobState, number](LONG& job, PostScanInfo& info) {
            job = finalJobState;
            info.PageNumber = number;
            info.PageState = PageState_UploadCompleted;
            return S_OK;
        };
        m_device->jobAndPage = [](LONG& job, LONG& page) {
            job = JobState_Processing;
            page = PageState_ReadyToUpload;
            return S_OK;
        };
    }

    // A feeder job whose first page has been read and ended; the device job goes on.
    void FeederJobAfterItsFirstPage(bool virtualClock = false) {
        ScriptOnePage(JobState_Processing, 1);
        if (virtualClock) {
            OpenVirtual();
        } else {
            Open();
        }
        m_job->set_InputSourceType(2);
        ASSERT_EQ(m_job->StartScan(), S_OK);
        std::string page;
        ASSERT_EQ(ReadPage(page), S_FALSE);
        bool cancelled = true;
        ASSERT_EQ(m_job->StopScan(&cancelled, true), S_OK);
        ASSERT_TRUE(m_job->IsADFScanJobInProgress());
    }

    // A processing device job whose page never leaves PreparingScan.
    void ScriptPageStillPreparing() {
        ScriptOnePage(JobState_Processing);
        m_device->preScan = [](LONG& job, PreScanInfo& info) {
            job = JobState_Processing;
            info = Page(1, PageState_PreparingScan, kLines, kLine, u"/Scan/Pages/1");
            return S_OK;
        };
        m_device->jobAndPage = [](LONG& job, LONG& page) {
            job = JobState_Processing;
            page = PageState_PreparingScan;
            return S_OK;
        };
    }

    // Reads the page in pieces of `piece` bytes until S_FALSE or a failure.
    HRESULT ReadPage(std::string& page, ULONG piece = 65536) {
        std::string buffer(piece, '\0');
        for (;;) {
            ULONG read = 0xFFFFFFFF;
            HRESULT hr = m_job->ReadScan(reinterpret_cast<BYTE*>(buffer.data()), piece, &read);
            if (FAILED(hr)) return hr;
            page.append(buffer.data(), read);
            if (hr == S_FALSE) return hr;
            EXPECT_EQ(read, piece);
        }
    }
    size_t Count(const std::string& method, const std::string& target) const {
        return m_virtual ? m_virtual->Count(method, target) : m_emulator->Count(method, target);
    }
    size_t Puts(const std::string& target) const { return Count("PUT", target); }
    // StopScan after the host's cancel ended the page: the device job is cancelled (one PUT) and
    // the job is over.
    void ExpectTheStopCancelsTheJob() {
        m_device->postScan = [](LONG& job, PostScanInfo&) { return job = JobState_Canceled, S_OK; };
        bool cancelled = false;
        EXPECT_EQ(m_job->StopScan(&cancelled, false), E_SCAN_CANCELLED);
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
        EXPECT_TRUE(m_job->JobUrl().empty());
    }
    size_t Posts() const { return Count("POST", "/Scan/Jobs"); }
    size_t Gets(const std::string& target) const { return Count("GET", target); }
    // Milliseconds since `start` on the clock of the test (virtual after OpenVirtual).
    static uint64_t Since(uint64_t start) { return plat::clock::Now() - start; }

    std::shared_ptr<ScriptedDevice> m_device = std::make_shared<ScriptedDevice>();
    std::optional<plat::clock::VirtualClock> m_clock;
    std::unique_ptr<qvtest::VirtualDevice> m_virtual;
    std::unique_ptr<DeviceService> m_service;
    HookedClient* m_jobClient = nullptr;
    SeamedScanJob* m_job = nullptr;
};

TEST(ScanJobPageComplete, SixtyFourBitComparison) {
    const struct {
        ULONG height, bytesPerLine;
        ULONGLONG total;
        bool complete;
    } cases[] = {
        {1000, 300, 300000, true},
        {1000, 300, 299999, false},
        {0, 300, 0, true},
        {70000, 30720, 2150400000ull, true},  // 2 GiB and more: no longer fits a signed 32-bit count
        {65536, 65536, 0, false},             // 2^32: the 32-bit product wraps to 0
        {65536, 65536, 4294967296ull, true},
        {65537, 65537, 4295098369ull, true},  // wraps to 131073 in 32 bits
        {65537, 65537, 131073, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CScanJob::IsPageComplete(c.height, c.bytesPerLine, c.total), c.complete)
            << c.height << " x " << c.bytesPerLine << " vs " << c.total;
    }
}

TEST_F(ScanJobTest, APlatenPageIsDeliveredWholeAndTheJobEnds) {
    ScriptOnePage();
    Open();
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    EXPECT_EQ(Posts(), 1u);
    EXPECT_EQ(m_job->JobUrl(), u"/Scan/Jobs/1");
    EXPECT_EQ(m_job->GetPageNumber(), 1);
    EXPECT_FALSE(m_job->IsADFScanJobInProgress());  // platen, even with a page number
    ULONG height = 0, bytesPerLine = 0;
    m_job->get_ImageHeight(&height);
    m_job->get_BytesPerLine(&bytesPerLine);
    EXPECT_EQ(height, kLines);
    EXPECT_EQ(bytesPerLine, kLine);

    std::string page;
    // A piece that does not divide the page: the last read is short and ends the page.
    ASSERT_EQ(ReadPage(page, 70001), S_FALSE);
    EXPECT_TRUE(page == PageBytes(kLine * kLines, 1)) << page.size();
    EXPECT_EQ(m_job->TotalBytesRead(), ULONGLONG(kLine) * kLines);
    // The page state was asked for once (it was already ReadyToUpload: not at all).
    EXPECT_EQ(m_device->jobAndPageCalls, 0);
    EXPECT_EQ(Gets("/Scan/Pages/1"), 1u);

    bool cancelled = true;
    EXPECT_EQ(m_job->StopScan(&cancelled, true), S_OK);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(m_job->JobUrl().empty());  // the device job completed
    EXPECT_EQ(m_job->GetPageNumber(), 0);
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 0u);   // nothing cancelled
    // No job open: StopScan and ReadScan do nothing else.
    EXPECT_EQ(m_job->StopScan(&cancelled, false), S_OK);
    ULONG read = 77;
    BYTE byte = 0;
    EXPECT_EQ(m_job->ReadScan(&byte, 1, &read), E_SCAN_INVALID_STATE);
    EXPECT_EQ(read, 77u);
}

TEST_F(ScanJobTest, AFeederJobStaysOpenAcrossPages) {
    ScriptOnePage(JobState_Processing, 1);
    Open();
    m_job->set_InputSourceType(2);
    m_job->set_AdfOptions(true, false);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    EXPECT_TRUE(m_job->IsADFScanJobInProgress());
    std::string page;
    ASSERT_EQ(ReadPage(page), S_FALSE);
    EXPECT_TRUE(page == PageBytes(kLine * kLines, 1));
    bool cancelled = true;
    // Still processing, and the next page is announced: the job stays open.
    ScriptOnePage(JobState_Processing, 2);
    ASSERT_EQ(m_job->StopScan(&cancelled, true), S_OK);
    EXPECT_TRUE(m_job->IsADFScanJobInProgress());
    EXPECT_EQ(m_job->GetPageNumber(), 1);

    ASSERT_EQ(m_job->StartScan(), S_OK);  // the same device job's next page
    EXPECT_EQ(Posts(), 1u);
    EXPECT_EQ(m_job->GetPageNumber(), 2);
    page.clear();
    ASSERT_EQ(ReadPage(page), S_FALSE);
    EXPECT_TRUE(page == PageBytes(kLine * kLines, 2));
    // The device completes the job: it is cleared and the next StartScan makes a new one.
    ScriptOnePage(JobState_Completed, 2);
    ASSERT_EQ(m_job->StopScan(&cancelled, true), S_OK);
    EXPECT_FALSE(m_job->IsADFScanJobInProgress());
    EXPECT_TRUE(m_job->JobUrl().empty());
}

// A page GET answered with an error status is a failed transfer, not a short page.
TEST_F(ScanJobTest, AnErrorAnswerToThePageGetFailsThePage) {
    for (const char* status : {"404", "500", "401"}) {
        SCOPED_TRACE(status);
        m_device = std::make_shared<ScriptedDevice>();
        ScriptOnePage();
        if (m_job) m_job->Dispose();
        m_job = nullptr;
        m_service.reset();
        m_emulator = std::make_unique<qvtest::EmulatorProcess>(m_documents);
        Open(std::string("GET /Scan/Pages/1 status=") + status + " document=/Scan/Pages/2\n");
        m_job->set_InputSourceType(1);
        ASSERT_EQ(m_job->StartScan(), S_OK);
        std::string page;
        EXPECT_EQ(ReadPage(page), E_FAIL);
        EXPECT_TRUE(page.empty());
        bool cancelled = false;
        m_job->StopScan(&cancelled, false);
        EXPECT_TRUE(m_job->JobUrl().empty());
    }
}

// The connection ends in the middle of the page: the transfer's failure comes back, the job stays
// open for the caller's StopScan, which closes the transfer and the device job.
TEST_F(ScanJobTest, AConnectionDroppedMidPageFailsTheRead) {
    ScriptOnePage(JobState_Processing);
    Open("GET /Scan/Pages/1 drop=150000 piece=32768 pause=100\n");
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    std::string page;
    HRESULT hr = ReadPage(page);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_LE(page.size(), 150000u);
    EXPECT_EQ(m_job->JobUrl(), u"/Scan/Jobs/1");
    m_job->AbortScan();
    EXPECT_TRUE(m_job->JobUrl().empty());
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);  // the processing device job was cancelled
}

// A page that stays PreparingScan is asked about every poll period, not in a tight loop, until
// the host cancels (here while the third answer is given); the device job is then cancelled and
// cleared.
TEST_F(ScanJobTest, ThePageStateLoopPausesAndEndsOnTheHostCancel) {
    ScriptPageStillPreparing();
    m_device->jobAndPage = [this](LONG& job, LONG& page) {
        job = JobState_Processing;
        page = PageState_PreparingScan;
        if (m_device->jobAndPageCalls == 3) m_job->SetCancel(true);
        return S_OK;
    };
    OpenVirtual();
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    BYTE buffer[16];
    ULONG read = 0;
    const uint64_t paused = m_job->PausedMs();
    EXPECT_EQ(m_job->ReadScan(buffer, sizeof buffer, &read), E_SCAN_CANCELLED_HOST);
    EXPECT_EQ(m_device->jobAndPageCalls, 3);
    // A poll period before the second and the third question, and before the cancel is seen.
    EXPECT_EQ(m_job->PausedMs() - paused, 3 * kPoll);
    EXPECT_TRUE(m_job->JobUrl().empty());
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
}

// The host cancels from another thread while a page read waits for a device that has stalled in
// the middle of the page (for far longer than the read timeout): the read ends with the cancel,
// and the stop cancels the device job.
TEST_F(ScanJobTest, AHostCancelEndsAPageReadWaitingForAStalledDevice) {
    ScriptOnePage(JobState_Processing);
    // Less than a buffer of the ring, then two minutes of nothing.
    Open("GET /Scan/Pages/1 piece=100000 pause=120000\n");
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    std::thread canceller([this] {
        for (int waited = 0; Gets("/Scan/Pages/1") == 0 && waited < 30000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_job->SetCancel(true);
    });
    std::string buffer(65536, '\0');
    ULONG read = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_job->ReadScan(reinterpret_cast<BYTE*>(buffer.data()), 65536, &read), E_SCAN_CANCELLED_HOST);
    EXPECT_LT(qvtest::MsSince(start), 30000);  // a guard: the read would wait out the 60 s read timeout
    canceller.join();
    EXPECT_EQ(read, 0u);
    ExpectTheStopCancelsTheJob();
}

TEST_F(ScanJobTest, PageStatesBeforeTheTransfer) {
    const struct {
        LONG jobState, pageState;
        LONG adf;
        HRESULT expected;
        bool jobCancelled;
    } cases[] = {
        {JobState_Processing, PageState_Uploading, AdfState_Loaded, E_SCAN_BUSY, true},
        {JobState_Processing, PageState_CanceledByClient, AdfState_Loaded, E_SCAN_CANCELLED_HOST, true},
        {JobState_Processing, PageState_UploadCompleted, AdfState_Loaded, E_SCAN_INVALID_STATE, true},
        {JobState_Processing, PageState_CanceledByDevice, AdfState_Jammed, E_SCAN_ADF_JAM, true},
        // A cancelled device job with an empty feeder reads as a cancel: the job is not cancelled again.
        {JobState_Canceled, PageState_CanceledByDevice, AdfState_Empty, E_SCAN_CANCELLED, false},
    };
    ScriptOnePage(JobState_Processing);
    Open();
    m_job->set_InputSourceType(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        m_device->preScan = [](LONG& job, PreScanInfo& info) {
            job = JobState_Processing;
            info = Page(1, PageState_PreparingScan, kLines, kLine, u"/Scan/Pages/1");
            return S_OK;
        };
        m_device->jobAndPage = [c](LONG& job, LONG& page) {
            job = c.jobState;
            page = c.pageState;
            return S_OK;
        };
        m_device->adf = [](LONG& s) { return s = AdfState_Loaded, S_OK; };
        ASSERT_EQ(m_job->StartScan(), S_OK);
        const std::u16string url = m_job->JobUrl();
        const std::string target(url.begin(), url.end());
        m_device->adf = [c](LONG& s) { return s = c.adf, S_OK; };
        BYTE buffer[16];
        ULONG read = 0;
        EXPECT_EQ(m_job->ReadScan(buffer, sizeof buffer, &read), c.expected);
        EXPECT_EQ(Puts(target), c.jobCancelled ? 1u : 0u);
        if (c.jobCancelled) {
            EXPECT_TRUE(m_job->JobUrl().empty());
        }
        m_job->AbortScan();
    }
}

TEST_F(ScanJobTest, JobPostAnswers) {
    ScriptOnePage();
    Open("POST /Scan/Jobs status=409 times=1\nPOST /Scan/Jobs status=201 times=1\n");
    m_job->set_InputSourceType(1);
    EXPECT_EQ(m_job->StartScan(), E_SCAN_CONFLICT);  // at once, no retry
    EXPECT_EQ(Posts(), 1u);
    EXPECT_EQ(m_job->StartScan(), E_FAIL);  // created, but no Location
    EXPECT_TRUE(m_job->JobUrl().empty());
    EXPECT_EQ(m_job->GetPageNumber(), 0);

    // Absolute Locations are reduced to their path.
    m_emulator->SetScript("POST /Scan/Jobs status=201 header=Location:http://192.0.2.1/Scan/Jobs/77\n");
    EXPECT_EQ(m_job->StartScan(), S_OK);
    EXPECT_EQ(m_job->JobUrl(), u"/Scan/Jobs/77");
}

TEST_F(ScanJobTest, ScannerAndFeederStatesBeforeTheJob) {
    const struct {
        LONG source, scanner, adf;
        HRESULT expected;
    } cases[] = {
        {1, ScannerState_MotorFailure, AdfState_Loaded, E_SCAN_MOTOR_FAILURE},
        {1, ScannerState_CalibrationFailure, AdfState_Loaded, E_SCAN_CALIBRATION_FAILURE},
        {1, ScannerState_BusyWithCopyJob, AdfState_Loaded, E_SCAN_BUSY},
        {1, ScannerState_AdfError, AdfState_Loaded, E_SCAN_ADF_JAM},
        {1, ScannerState_AdfError, AdfState_Empty, E_SCAN_ADF_EMPTY},
        {1, 0, AdfState_Loaded, E_SCAN_UNSPECIFIED},
        {2, ScannerState_Idle, AdfState_Empty, E_SCAN_ADF_EMPTY},
        {2, ScannerState_Idle, AdfState_CoverOpen, E_SCAN_ADF_COVER_OPEN},
        {2, ScannerState_Idle, AdfState_PickFailure, E_SCAN_ADF_PICK_FAILURE},
    };
    ScriptOnePage();
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        m_device->scanner = [c](LONG& s) { return s = c.scanner, S_OK; };
        m_device->adf = [c](LONG& s) { return s = c.adf, S_OK; };
        m_job->set_InputSourceType(c.source);
        EXPECT_EQ(m_job->StartScan(), c.expected);
        EXPECT_EQ(m_job->GetPageNumber(), 0);
    }
    EXPECT_EQ(Posts(), 0u);  // nothing was posted
    bool ready = true;
    m_device->adf = [](LONG& s) { return s = AdfState_Jammed, S_OK; };
    EXPECT_EQ(m_job->IsAdfReady(&ready), E_SCAN_ADF_JAM);
    EXPECT_FALSE(ready);
}

// A device that cancels the job between feeder pages: the next StartScan reports the cancel.
TEST_F(ScanJobTest, ADeviceSideCancelEndsTheFeederJob) {
    ASSERT_NO_FATAL_FAILURE(FeederJobAfterItsFirstPage());
    std::string page;
    bool cancelled = false;
    m_device->preScan = [](LONG& job, PreScanInfo&) { return job = JobState_Canceled, S_OK; };
    EXPECT_EQ(m_job->StartScan(), E_SCAN_CANCELLED);
    EXPECT_FALSE(m_job->IsADFScanJobInProgress());
    // A cancelled job's end of page: cancelled, and the job is cleared.
    ScriptOnePage(JobState_Canceled, 1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    page.clear();
    ASSERT_EQ(ReadPage(page), S_FALSE);
    EXPECT_EQ(m_job->StopScan(&cancelled, true), E_SCAN_CANCELLED);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(m_job->JobUrl().empty());
}

// A page whose data has ended is over, however short or empty: its stop without waiting for a
// remainder cancels nothing at the device, also while the transfer's worker is still returning
// from handing over that end (the seam holds it so). A page stopped before its end is cancelled.
TEST_F(ScanJobTest, APageStoppedAfterItsEndIsNotCancelledHoweverShort) {
    const struct {
        const char* name;
        const char16_t* url;
        bool toItsEnd;  // read until the end of the data, else one piece
        size_t bytes;
        size_t cancels;
    } cases[] = {
        {"empty", u"/Scan/Pages/5", true, 0, 0},
        {"ten of its thousand lines", u"/Scan/Pages/4", true, kLine * 10, 0},
        {"stopped after its first piece", u"/Scan/Pages/1", false, 65536, 1},
    };
    Open();
    m_job->set_InputSourceType(1);
    m_job->workerStillReturning = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptOnePage();
        m_device->preScan = [url = c.url](LONG& job, PreScanInfo& info) {
            job = JobState_Processing;
            info = Page(1, PageState_ReadyToUpload, kLines, kLine, url);
            return S_OK;
        };
        ASSERT_EQ(m_job->StartScan(), S_OK);
        const std::string job = plat::Utf16ToUtf8(m_job->JobUrl());
        std::string page;
        if (c.toItsEnd) {
            ASSERT_EQ(ReadPage(page), S_FALSE);
        } else {
            page.resize(65536);
            ULONG read = 0;
            ASSERT_EQ(m_job->ReadScan(reinterpret_cast<BYTE*>(page.data()), 65536, &read), S_OK);
        }
        ASSERT_EQ(page.size(), c.bytes);
        bool cancelled = true;
        EXPECT_EQ(m_job->StopScan(&cancelled, false), S_OK);
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(Puts(job), c.cancels) << "cancels of the device's job " << job;
    }
}

// A device that announces a page this job has already delivered: offered for upload again it ends
// the job with an error (no page twice, no feeder job without end); still listed as finished it is
// waited past until the next page comes.
TEST_F(ScanJobTest, APageOfferedAgainEndsTheJobAndAFinishedOneIsWaitedPast) {
    ASSERT_NO_FATAL_FAILURE(FeederJobAfterItsFirstPage());  // page 1 is still listed: the job goes on
    std::string page;
    bool cancelled = true;
    // Finished page 1 twice more, then page 2.
    std::atomic<int> asked{0};
    m_device->preScan = [&asked](LONG& job, PreScanInfo& info) {
        job = JobState_Processing;
        info = ++asked <= 2 ? Page(1, PageState_UploadCompleted, kLines, kLine, u"/Scan/Pages/1")
                            : Page(2, PageState_ReadyToUpload, kLines, kLine, u"/Scan/Pages/2");
        return S_OK;
    };
    ASSERT_EQ(m_job->StartScan(), S_OK);
    EXPECT_EQ(m_job->GetPageNumber(), 2);
    page.clear();
    ASSERT_EQ(ReadPage(page), S_FALSE);
    EXPECT_TRUE(page == PageBytes(kLine * kLines, 2));
    ScriptOnePage(JobState_Processing, 2);  // and page 2 is offered again and again
    ASSERT_EQ(m_job->StopScan(&cancelled, true), S_OK);
    EXPECT_EQ(m_job->StartScan(), E_SCAN_INVALID_STATE);
    EXPECT_FALSE(m_job->IsADFScanJobInProgress());
    EXPECT_TRUE(m_job->JobUrl().empty());
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);  // the device job is cancelled
    EXPECT_EQ(Gets("/Scan/Pages/1"), 1u);
    EXPECT_EQ(Gets("/Scan/Pages/2"), 1u);
}

// Two jobs on one scan service (one document cache, client and connection), each on its own
// thread, each posting its device job and reading its page while the other does: every exchange
// reads its own answer.
TEST_F(ScanJobTest, TwoJobsOnOneConnectionReadTheirOwnAnswers) {
    ScriptOnePage();
    Open();
    SeamedScanJob* second = new SeamedScanJob(nullptr, [device = m_device](IXmlDocumentCache*, QVIOStack::IHTTPClient*,
                                                                         std::unique_ptr<IScanJobAdaptor>& adaptor) {
        adaptor = std::make_unique<ScriptedAdaptor>(device);
        return S_OK;
    });
    second->AddRef();
    ASSERT_EQ(second->Initialize(m_service->factory, m_service->cache, m_service->client), S_OK);
    const std::string expected = PageBytes(kLine * kLines, 1);
    constexpr int kRounds = 20;
    auto run = [&expected](SeamedScanJob* job, std::vector<std::string>* faults) {
        job->set_InputSourceType(1);
        for (int round = 0; round < kRounds; ++round) {
            HRESULT hr = job->StartScan();
            if (hr != S_OK) {
                faults->push_back("start " + std::to_string(round) + ": " + std::to_string(hr));
                continue;
            }
            std::string page, buffer(65536, '\0');
            for (hr = S_OK; hr == S_OK;) {
                ULONG read = 0;
                hr = job->ReadScan(reinterpret_cast<BYTE*>(buffer.data()), ULONG(buffer.size()), &read);
                page.append(buffer.data(), SUCCEEDED(hr) ? read : 0);
            }
            if (hr != S_FALSE || page != expected)
                faults->push_back("page " + std::to_string(round) + ": " + std::to_string(hr));
            bool cancelled = false;
            if (job->StopScan(&cancelled, true) != S_OK) faults->push_back("stop " + std::to_string(round));
        }
    };
    std::vector<std::string> firstFaults, secondFaults;
    std::thread other(run, second, &secondFaults);
    run(m_job, &firstFaults);
    other.join();
    second->Dispose();
    EXPECT_EQ(firstFaults, std::vector<std::string>());
    EXPECT_EQ(secondFaults, std::vector<std::string>());
    EXPECT_EQ(Posts(), 2u * kRounds);
}

// A page that is ready without an address: no transfer starts, the page fails and the device job
// is cancelled.
TEST_F(ScanJobTest, APageReadyWithoutAnAddressFailsAndCancelsTheDeviceJob) {
    ScriptOnePage(JobState_Processing);
    m_device->preScan = [](LONG& job, PreScanInfo& info) {
        job = JobState_Processing;
        info = Page(1, PageState_ReadyToUpload, kLines, kLine, u"");
        return S_OK;
    };
    Open();
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    BYTE buffer[16];
    ULONG read = 77;
    EXPECT_EQ(m_job->ReadScan(buffer, sizeof buffer, &read), E_FAIL);
    EXPECT_EQ(read, 77u);
    EXPECT_TRUE(m_job->JobUrl().empty());
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
}

// A page trickled a byte at a time renews every read's timeout; it still ends by its bound: the
// read timeout plus its raw size at 32 KiB/s (here 300 ms + 92 ms for 3000 bytes).
TEST_F(ScanJobTest, ATrickledPageEndsByItsBound) {
    ScriptOnePage(JobState_Processing);
    m_device->preScan = [](LONG& job, PreScanInfo& info) {
        job = JobState_Processing;
        info = Page(1, PageState_ReadyToUpload, 10, kLine, u"/Scan/Pages/4");
        return S_OK;
    };
    Open("GET /Scan/Pages/4 piece=1 pause=20\n");  // 60 s for the whole page
    m_job->SetPageReadTimeout(300);
    const ULONG bound = CScanJob::PageBodyTimeout(300, 10, kLine);
    EXPECT_EQ(bound, 392u);
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    std::string page;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(FAILED(ReadPage(page, 100)));
    const long long elapsed = qvtest::MsSince(start);
    // The deadline is not cut short (a stall only makes the read longer); the page, which the
    // peer takes 60 s to send, ends unfinished, long before the peer is done.
    EXPECT_GE(elapsed, static_cast<long long>(bound));
    EXPECT_LT(page.size(), kLine * 10u);
    EXPECT_LT(elapsed, 30000);
    m_job->AbortScan();
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
}

// The page's byte count and its completion past 2^31 and 2^32: the count starts near them (the
// test seam) and a real page of 300000 bytes moves it across.
TEST_F(ScanJobTest, PageCountsPastTwoAndFourGiB) {
    for (ULONGLONG near : {0x80000000ull, 0x100000000ull}) {
        const ULONGLONG start = (near - 150000) / kLine * kLine;  // whole lines, half the page before it
        SCOPED_TRACE(start);
        const ULONGLONG total = start + ULONGLONG(kLine) * kLines;
        const ULONG height = static_cast<ULONG>(total / kLine);
        ScriptOnePage(JobState_Completed);
        m_device->preScan = [height](LONG& job, PreScanInfo& info) {
            job = JobState_Processing;
            info = Page(1, PageState_ReadyToUpload, height, kLine, u"/Scan/Pages/1");
            return S_OK;
        };
        if (!m_job) Open();
        m_job->StartPageCountAt(start);
        m_job->set_InputSourceType(1);
        ASSERT_EQ(m_job->StartScan(), S_OK);
        std::string page;
        ASSERT_EQ(ReadPage(page), S_FALSE);
        EXPECT_EQ(page.size(), ULONGLONG(kLine) * kLines);
        EXPECT_EQ(m_job->TotalBytesRead(), total);
        EXPECT_TRUE(CScanJob::IsPageComplete(height, kLine, m_job->TotalBytesRead()));
        bool cancelled = true;
        EXPECT_EQ(m_job->StopScan(&cancelled, true), S_OK);
        EXPECT_FALSE(cancelled);
    }
}

TEST(ScanJobFactory, TheExportMakesFactoriesAndJobs) {
    qvtest::ScopedRoot root;
    IScanJobFactory* factory = Create_BRIX_Scan_JobFactory(nullptr);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->Initialize(nullptr, nullptr, nullptr), S_OK);
    IScanJob* first = nullptr;
    IScanJob* second = nullptr;
    ASSERT_EQ(factory->CreateScanJob(&first), S_OK);
    ASSERT_EQ(factory->CreateScanJob(&second), S_OK);
    ASSERT_NE(first, second);
    IWalkupScan* walkup = reinterpret_cast<IWalkupScan*>(1);
    // A walk-up object needs the device and the document layer.
    EXPECT_EQ(factory->CreateWalkupScanInterface(&walkup), E_INVALIDARG);
    EXPECT_EQ(walkup, nullptr);
    EXPECT_EQ(factory->Dispose(), 0u);
    // The jobs outlive the factory; without a document layer every start fails and cancels nothing.
    first->set_XResolution(300);
    second->set_XResolution(600);
    LONG value = 0;
    first->get_XResolution(&value);
    EXPECT_EQ(value, 300);
    EXPECT_EQ(first->StartScan(), E_FAIL);
    EXPECT_EQ(first->GetPageNumber(), 0);
    EXPECT_EQ(first->GetBufferInfo(), E_NOTIMPL);
    IServiceJob* generic = dynamic_cast<IServiceJob*>(first);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(std::u16string(generic->get_Name()), u"BRIX_ScanJob");
    EXPECT_EQ(generic->get_Type(), 1);
    EXPECT_EQ(first->Dispose(), 0u);
    EXPECT_EQ(second->Dispose(), 0u);
}

// --- Cases that wait out one of the job's fixed waits (each its own CTest entry, label "slow").

// The job's fixed waits, on the virtual clock: each wait asks once a poll period and ends at its
// deadline, or at the round after the host's cancel, to the millisecond.
class ScanJobWaits : public ScanJobTest {};

// A job the device holds Blocked: the pre-scan loop asks every poll period and gives up after
// the pre-scan wait.
TEST_F(ScanJobWaits, ABlockedJobEndsAtThePreScanWait) {
    ScriptOnePage();
    m_device->preScan = [](LONG& job, PreScanInfo&) { return job = JobState_Blocked, S_OK; };
    OpenVirtual();
    m_job->set_InputSourceType(1);
    const uint64_t start = plat::clock::Now();
    EXPECT_EQ(m_job->StartScan(), E_FAIL);
    // Asked at once and then every poll period until the wait has passed.
    EXPECT_EQ(Since(start), CScanJob::kPreScanWaitMs);
    EXPECT_EQ(m_device->preScanCalls, int(CScanJob::kPreScanWaitMs / kPoll) + 1);
    EXPECT_TRUE(m_job->JobUrl().empty());
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
}

// The host's cancel ends the wait of a blocked job and the wait for a feeder page's
// announcement with the host's cancel, not with an empty feeder.
TEST_F(ScanJobWaits, TheHostCancelEndsThePreScanWaits) {
    ASSERT_NO_FATAL_FAILURE(FeederJobAfterItsFirstPage(true));
    std::string page;
    bool cancelled = false;

    for (LONG blockedState : {LONG(JobState_Suspended), LONG(0)}) {
        SCOPED_TRACE(blockedState);
        m_job->SetCancel(false);
        if (!m_job->IsADFScanJobInProgress()) {
            ScriptOnePage(JobState_Processing, 1);
            ASSERT_EQ(m_job->StartScan(), S_OK);
            page.clear();
            ASSERT_EQ(ReadPage(page), S_FALSE);
            ASSERT_EQ(m_job->StopScan(&cancelled, true), S_OK);
        }
        // Blocked (or the next page not announced yet) until the host cancels at the third answer.
        const int calls = m_device->preScanCalls;
        m_device->preScan = [this, blockedState, calls](LONG& job, PreScanInfo&) {
            if (m_device->preScanCalls == calls + 3) m_job->SetCancel(true);
            if (blockedState == 0) return job = JobState_Processing, E_SM_INFORMATIONNOTSUPPLIED;
            return job = blockedState, S_OK;
        };
        const uint64_t start = plat::clock::Now();
        EXPECT_EQ(m_job->StartScan(), E_SCAN_CANCELLED_HOST);
        // Ended at the round of the third answer, after two poll periods.
        EXPECT_EQ(m_device->preScanCalls - calls, 3);
        EXPECT_EQ(Since(start), 2 * kPoll);
        EXPECT_FALSE(m_job->IsADFScanJobInProgress());
    }
}

// A page that never leaves PreparingScan: the page-state loop asks every poll period and gives
// up after the page read's timeout; the device job is cancelled.
TEST_F(ScanJobWaits, APageStillPreparingEndsAtTheReadTimeout) {
    ScriptPageStillPreparing();
    OpenVirtual();
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    BYTE buffer[16];
    ULONG read = 77;
    const uint64_t start = plat::clock::Now();
    EXPECT_EQ(m_job->ReadScan(buffer, sizeof buffer, &read), E_FAIL);
    EXPECT_EQ(Since(start), CScanJob::kPreparingWaitMs);
    EXPECT_EQ(m_device->jobAndPageCalls, int(CScanJob::kPreparingWaitMs / kPoll));
    EXPECT_EQ(read, 77u);
    EXPECT_EQ(Gets("/Scan/Pages/1"), 0u);
    EXPECT_TRUE(m_job->JobUrl().empty());
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
}

// StopScan that waits for the rest of a page gives up a device that keeps trickling it (a pause
// of 5 s before each piece of 140000 bytes, each well inside the read timeout, 100 s in all) at
// its deadline, and the transfer ends at the worker's next look at its cancel.
TEST_F(ScanJobWaits, ARemainderThatTricklesOnIsGivenUpAtTheDeadline) {
    ScriptOnePage();
    m_device->preScan = [](LONG& job, PreScanInfo& info) {
        job = JobState_Processing;
        info = Page(1, PageState_ReadyToUpload, kTrickleLines, kTrickleLine, u"/Scan/Pages/3");
        return S_OK;
    };
    constexpr DWORD kPieceMs = 5000;
    OpenVirtual([](qvtest::VirtualDevice& device) {
        device.Answer("GET", "/Scan/Pages/3",
                      qvtest::VirtualAnswer::Trickled(PageBytes(kTrickleLine * kTrickleLines, 3), kPieceMs,
                                                      static_cast<size_t>(-1), 140000));
    });
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    BYTE buffer[1000];
    ULONG read = 0;
    ASSERT_EQ(m_job->ReadScan(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(read, sizeof buffer);
    bool cancelled = true;
    const uint64_t start = plat::clock::Now();
    EXPECT_EQ(m_job->StopScan(&cancelled, true), S_OK);
    // The deadline, and then the worker's next look at the cancel (within a read wait interval).
    const uint64_t elapsed = Since(start);
    EXPECT_GE(elapsed, CScanJob::kRemainderWaitMs);
    EXPECT_LE(elapsed, CScanJob::kRemainderWaitMs + m_service->connection->GetReadWaitInterval());
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 0u);  // waiting for the rest cancels no device job
}

// StopScan that waits for the rest of a page ends when the rest has come (the transfer's end),
// not at the next poll period after it: the device sends the page in three pieces 700 ms apart.
TEST_F(ScanJobWaits, ARemainderIsWaitedForUntilItHasCome) {
    ScriptOnePage();
    constexpr DWORD kPieceMs = 700;
    constexpr size_t kPiece = kLine * kLines / 3;
    OpenVirtual([](qvtest::VirtualDevice& device) {
        device.Answer("GET", "/Scan/Pages/1",
                      qvtest::VirtualAnswer::Trickled(PageBytes(kLine * kLines, 1), kPieceMs, static_cast<size_t>(-1),
                                                      kPiece));
    });
    m_job->set_InputSourceType(1);
    const uint64_t begun = plat::clock::Now();
    ASSERT_EQ(m_job->StartScan(), S_OK);
    BYTE buffer[1000];
    ULONG read = 0;
    // The first buffer of the ring is handed over once the second piece has filled it.
    ASSERT_EQ(m_job->ReadScan(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(Since(begun), 2 * kPieceMs);
    bool cancelled = true;
    const uint64_t start = plat::clock::Now();
    EXPECT_EQ(m_job->StopScan(&cancelled, true), S_OK);
    // The piece left, to the millisecond.
    EXPECT_EQ(Since(start), kPieceMs);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 0u);
}

// The host cancels while the page's transfer is made, after the previous one was taken away and
// before the new one is in place (here as the job asks its client for the connection): the new
// transfer is stopped as it is put in place, so the read ends with the cancel, not at the read
// timeout of a device that has fallen silent a third into the page. The stop comes once the
// transfer has ended, and still cancels the device job, whose page was left unfinished.
TEST_F(ScanJobWaits, ACancelBeforeTheTransferIsInPlaceStopsItAndTheStopAfterItsEndCancelsTheJob) {
    ScriptOnePage(JobState_Processing);
    std::atomic<bool> armed{false};
    OpenVirtual(
        [](qvtest::VirtualDevice& device) {
            constexpr size_t kThird = kLine * kLines / 3;
            device.Answer("GET", "/Scan/Pages/1",
                          qvtest::VirtualAnswer::Trickled(PageBytes(kLine * kLines, 1), 0, kThird, kThird));
        },
        [this, &armed] {
            if (armed.exchange(false)) m_job->SetCancel(true);
        });
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    std::string buffer(65536, '\0');
    ULONG read = 77;
    armed = true;
    const uint64_t start = plat::clock::Now();
    EXPECT_EQ(m_job->ReadScan(reinterpret_cast<BYTE*>(buffer.data()), 65536, &read), E_SCAN_CANCELLED_HOST);
    EXPECT_FALSE(armed);  // the cancel came during the read
    EXPECT_EQ(Since(start), 0u);
    EXPECT_EQ(read, 0u);
    // The transfer's worker ends at its next look at the cancel, within a read wait interval.
    Sleep(2 * m_service->connection->GetReadWaitInterval());
    ExpectTheStopCancelsTheJob();
}

// A scanner busy with another scan job for the whole busy wait.
TEST_F(ScanJobWaits, AScannerBusyForTheWholeWait) {
    ScriptOnePage();
    m_device->scanner = [](LONG& s) { return s = ScannerState_BusyWithScanJob, S_OK; };
    OpenVirtual();
    m_job->set_InputSourceType(1);
    uint64_t start = plat::clock::Now();
    EXPECT_EQ(m_job->StartScan(), E_SCAN_BUSY);
    EXPECT_EQ(Since(start), CScanJob::kBusyWaitMs);
    EXPECT_EQ(m_device->scannerCalls, int(CScanJob::kBusyWaitMs / kPoll) + 1);
    EXPECT_EQ(Posts(), 0u);
    // Calibrating for a few rounds, then idle: the start goes on.
    std::atomic<int> rounds{0};
    m_device->scanner = [&rounds](LONG& s) { return s = ++rounds < 4 ? ScannerState_Calibrating : ScannerState_Idle, S_OK; };
    EXPECT_EQ(m_job->StartScan(), S_OK);
    EXPECT_EQ(rounds, 4);
    // The host's cancel ends the wait at the next round.
    m_job->AbortScan();
    const int calls = m_device->scannerCalls;
    m_device->scanner = [this, calls](LONG& s) {
        if (m_device->scannerCalls == calls + 3) m_job->SetCancel(true);
        return s = ScannerState_BusyWithScanJob, S_OK;
    };
    start = plat::clock::Now();
    EXPECT_EQ(m_job->StartScan(), E_SCAN_CANCELLED_HOST);
    EXPECT_EQ(m_device->scannerCalls - calls, 3);
    EXPECT_EQ(Since(start), 2 * kPoll);
}

// 503 for longer than the document sender's own window (23 times, 11.5 s), then 201: created, and
// the connection's read timeout is the page read timeout.
TEST_F(ScanJobWaits, ABusyAnswerToTheJobPostIsRetried) {
    ScriptOnePage();
    OpenVirtual([](qvtest::VirtualDevice& device) {
        device.Forget("POST", "/Scan/Jobs");
        device.Answer("POST", "/Scan/Jobs", qvtest::VirtualAnswer::Status(503));  // 23 times
        device.Answer("POST", "/Scan/Jobs", qvtest::VirtualAnswer::Status(201, "Location: /Scan/Jobs/1\r\n"), 24);
    });
    m_job->set_InputSourceType(1);
    const uint64_t start = plat::clock::Now();
    EXPECT_EQ(m_job->StartScan(), S_OK);
    EXPECT_EQ(Posts(), 24u);
    EXPECT_EQ(Since(start), 23 * kPoll);  // one POST every poll period
    EXPECT_EQ(m_job->JobUrl(), u"/Scan/Jobs/1");
    EXPECT_EQ(m_service->client->GetDeviceConnection()->GetReadTimeout(), CScanJob::kReadTimeoutMs);
}

TEST_F(ScanJobWaits, AServerErrorToTheJobPostOutlastsTheRetryWindow) {
    ScriptOnePage();
    OpenVirtual([](qvtest::VirtualDevice& device) {
        device.Forget("POST", "/Scan/Jobs");
        device.Answer("POST", "/Scan/Jobs", qvtest::VirtualAnswer::Status(500));
    });
    m_job->set_InputSourceType(1);
    const uint64_t start = plat::clock::Now();
    EXPECT_EQ(m_job->StartScan(), E_SCAN_UNSPECIFIED);
    // Once, then every poll period until the retry window has passed.
    EXPECT_EQ(Since(start), CScanJob::kRetryWindowMs);
    EXPECT_EQ(Posts(), size_t(CScanJob::kRetryWindowMs / kPoll) + 1);
}

}  // namespace
