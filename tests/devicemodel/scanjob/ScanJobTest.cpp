// The scan job against a scripted device: the job's decisions and waits over scripted job, page,
// scanner and feeder states, with the job POST, the cancels and the page data going to the device
// emulator (a child process on loopback). The cases that wait out one of the job's fixed waits are
// in ScanJobSlow and run as separate CTest entries labelled "slow".
#include <windows.h>

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/BRIX1_0ScanJobFactory.h"
#include "devicemodel/scan/ScanJob.h"
#include "tests/devicemodel/doccache/EmulatedDevice.h"
#include "tests/support/Elapsed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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
        return documents;
    }

    void Open(const std::string& script = "") {
        StartEmulator(script);
        m_service = std::make_unique<DeviceService>(m_emulator->Address());
        ASSERT_EQ(m_service->Open(), S_OK);
        ASSERT_EQ(m_service->cache->RegisterResource(u"job:Job", u"", 0, u""), S_OK);
        m_job = new SeamedScanJob(nullptr, [device = m_device](IXmlDocumentCache*, QVIOStack::IHTTPClient*,
                                                                std::unique_ptr<IScanJobAdaptor>& adaptor) {
            adaptor = std::make_unique<ScriptedAdaptor>(device);
            return S_OK;
        });
        m_job->AddRef();
        ASSERT_EQ(m_job->Initialize(m_service->factory, m_service->cache, m_service->client), S_OK);
        EXPECT_TRUE(m_device->sessionOpen);
    }
    void TearDown() override {
        if (m_job) m_job->Dispose();
        m_service.reset();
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
    void FeederJobAfterItsFirstPage() {
        ScriptOnePage(JobState_Processing, 1);
        Open();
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
    size_t Puts(const std::string& target) const { return m_emulator->Count("PUT", target); }
    size_t Posts() const { return m_emulator->Count("POST", "/Scan/Jobs"); }

    std::shared_ptr<ScriptedDevice> m_device = std::make_shared<ScriptedDevice>();
    std::unique_ptr<DeviceService> m_service;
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
// the host cancels; the device job is then cancelled and cleared.
TEST_F(ScanJobTest, ThePageStateLoopPausesAndEndsOnTheHostCancel) {
    ScriptPageStillPreparing();
    Open();
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPoll));
        m_job->SetCancel(true);
    });
    BYTE buffer[16];
    ULONG read = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_job->ReadScan(buffer, sizeof buffer, &read), E_SCAN_CANCELLED_HOST);
    canceller.join();
    EXPECT_GE(qvtest::MsSince(start), 3 * kPoll - 50);
    EXPECT_LE(m_device->jobAndPageCalls, 5);  // one round per poll period
    EXPECT_GE(m_device->jobAndPageCalls, 2);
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
    m_device->postScan = [](LONG& job, PostScanInfo&) { return job = JobState_Canceled, S_OK; };
    bool cancelled = false;
    EXPECT_EQ(m_job->StopScan(&cancelled, false), E_SCAN_CANCELLED);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
    EXPECT_TRUE(m_job->JobUrl().empty());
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

class ScanJobSlow : public ScanJobTest {};

// A job the device holds Blocked: the pre-scan loop asks every poll period and gives up after
// the pre-scan wait.
TEST_F(ScanJobSlow, ABlockedJobEndsAtThePreScanWait) {
    ScriptOnePage();
    m_device->preScan = [](LONG& job, PreScanInfo&) { return job = JobState_Blocked, S_OK; };
    Open();
    m_job->set_InputSourceType(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_job->StartScan(), E_FAIL);
    const long long elapsed = qvtest::MsSince(start);
    EXPECT_GE(elapsed, static_cast<long long>(CScanJob::kPreScanWaitMs) - 50);
    EXPECT_LE(elapsed, static_cast<long long>(CScanJob::kPreScanWaitMs) + 6 * kPoll);
    EXPECT_LE(m_device->preScanCalls, int(CScanJob::kPreScanWaitMs / kPoll) + 3);
    EXPECT_TRUE(m_job->JobUrl().empty());
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
}

// The host's cancel ends the wait of a blocked job and the wait for a feeder page's
// announcement with the host's cancel, not with an empty feeder.
TEST_F(ScanJobSlow, TheHostCancelEndsThePreScanWaits) {
    ASSERT_NO_FATAL_FAILURE(FeederJobAfterItsFirstPage());
    std::string page;
    bool cancelled = false;

    for (LONG blockedState : {LONG(JobState_Suspended), LONG(0)}) {
        SCOPED_TRACE(blockedState);
        if (blockedState == 0)  // the next page is not announced yet
            m_device->preScan = [](LONG& job, PreScanInfo&) { return job = JobState_Processing, E_SM_INFORMATIONNOTSUPPLIED; };
        else
            m_device->preScan = [blockedState](LONG& job, PreScanInfo&) { return job = blockedState, S_OK; };
        m_job->SetCancel(false);
        if (!m_job->IsADFScanJobInProgress()) {
            ScriptOnePage(JobState_Processing, 1);
            ASSERT_EQ(m_job->StartScan(), S_OK);
            page.clear();
            ASSERT_EQ(ReadPage(page), S_FALSE);
            ASSERT_EQ(m_job->StopScan(&cancelled, true), S_OK);
            if (blockedState == 0)
                m_device->preScan = [](LONG& job, PreScanInfo&) { return job = JobState_Processing, E_SM_INFORMATIONNOTSUPPLIED; };
        }
        std::thread canceller([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * kPoll));
            m_job->SetCancel(true);
        });
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(m_job->StartScan(), E_SCAN_CANCELLED_HOST);
        canceller.join();
        EXPECT_LT(qvtest::MsSince(start), static_cast<long long>(CScanJob::kPreScanWaitMs));
        EXPECT_FALSE(m_job->IsADFScanJobInProgress());
    }
}

// A page that never leaves PreparingScan: the page-state loop asks every poll period and gives
// up after the page read's timeout; the device job is cancelled.
TEST_F(ScanJobSlow, APageStillPreparingEndsAtTheReadTimeout) {
    ScriptPageStillPreparing();
    Open();
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    BYTE buffer[16];
    ULONG read = 77;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_job->ReadScan(buffer, sizeof buffer, &read), E_FAIL);
    const long long elapsed = qvtest::MsSince(start);
    EXPECT_GE(elapsed, static_cast<long long>(CScanJob::kPreparingWaitMs) - 50);
    EXPECT_LE(elapsed, static_cast<long long>(CScanJob::kPreparingWaitMs) + 6 * kPoll);
    EXPECT_LE(m_device->jobAndPageCalls, int(CScanJob::kPreparingWaitMs / kPoll) + 3);
    EXPECT_EQ(read, 77u);
    EXPECT_EQ(Gets("/Scan/Pages/1"), 0u);
    EXPECT_TRUE(m_job->JobUrl().empty());
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
}

// StopScan that waits for the rest of a page gives up a device that keeps trickling it (a pause
// of 5 s before each piece, each well inside the read timeout, 95 s in all) at its deadline, and
// the transfer ends at the next piece.
TEST_F(ScanJobSlow, ARemainderThatTricklesOnIsGivenUpAtTheDeadline) {
    ScriptOnePage();
    m_device->preScan = [](LONG& job, PreScanInfo& info) {
        job = JobState_Processing;
        info = Page(1, PageState_ReadyToUpload, kTrickleLines, kTrickleLine, u"/Scan/Pages/3");
        return S_OK;
    };
    constexpr long long kPieceMs = 5000;
    Open("GET /Scan/Pages/3 body=chunked piece=140000 pause=" + std::to_string(kPieceMs) + "\n");
    m_job->set_InputSourceType(1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    BYTE buffer[1000];
    ULONG read = 0;
    ASSERT_EQ(m_job->ReadScan(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(read, sizeof buffer);
    bool cancelled = true;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_job->StopScan(&cancelled, true), S_OK);
    const long long elapsed = qvtest::MsSince(start);
    EXPECT_GE(elapsed, static_cast<long long>(CScanJob::kRemainderWaitMs) - 50);
    EXPECT_LE(elapsed, static_cast<long long>(CScanJob::kRemainderWaitMs) + kPieceMs + 4 * kPoll);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 0u);  // waiting for the rest cancels no device job
}

// A scanner busy with another scan job for the whole busy wait.
TEST_F(ScanJobSlow, AScannerBusyForTheWholeWait) {
    ScriptOnePage();
    m_device->scanner = [](LONG& s) { return s = ScannerState_BusyWithScanJob, S_OK; };
    Open();
    m_job->set_InputSourceType(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_job->StartScan(), E_SCAN_BUSY);
    EXPECT_GE(qvtest::MsSince(start), static_cast<long long>(CScanJob::kBusyWaitMs) - 50);
    EXPECT_LE(m_device->scannerCalls, int(CScanJob::kBusyWaitMs / kPoll) + 3);
    EXPECT_EQ(Posts(), 0u);
    // Calibrating for a few rounds, then idle: the start goes on.
    std::atomic<int> rounds{0};
    m_device->scanner = [&rounds](LONG& s) { return s = ++rounds < 4 ? ScannerState_Calibrating : ScannerState_Idle, S_OK; };
    EXPECT_EQ(m_job->StartScan(), S_OK);
    // The host's cancel ends the wait at the next round.
    m_job->AbortScan();
    m_device->scanner = [](LONG& s) { return s = ScannerState_BusyWithScanJob, S_OK; };
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kPoll));
        m_job->SetCancel(true);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_job->StartScan(), E_SCAN_CANCELLED_HOST);
    canceller.join();
    EXPECT_LT(qvtest::MsSince(start), 6 * kPoll);
}

// 503 for longer than the document sender's own window, then 201: created, and the connection's
// read timeout is the page read timeout.
TEST_F(ScanJobSlow, ABusyAnswerToTheJobPostIsRetried) {
    ScriptOnePage();
    Open("POST /Scan/Jobs status=503 times=23\n");  // 11.5 s of 503 at one POST every 500 ms
    m_job->set_InputSourceType(1);
    EXPECT_EQ(m_job->StartScan(), S_OK);
    EXPECT_EQ(m_job->JobUrl(), u"/Scan/Jobs/1");
    EXPECT_EQ(m_service->client->GetDeviceConnection()->GetReadTimeout(), CScanJob::kReadTimeoutMs);
}

TEST_F(ScanJobSlow, AServerErrorToTheJobPostOutlastsTheRetryWindow) {
    ScriptOnePage();
    Open("POST /Scan/Jobs status=500\n");
    m_job->set_InputSourceType(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_job->StartScan(), E_SCAN_UNSPECIFIED);
    EXPECT_GE(qvtest::MsSince(start), static_cast<long long>(CScanJob::kRetryWindowMs) - 50);
    EXPECT_GE(Posts(), 5u);
}

}  // namespace
