// The scan path's mended faults through IScanner against the device emulator: a rejected
// parameter set, a read without a line stride, feeder capabilities after a reopen and the duplex
// choice of SetADFOptions, a short duplex back side with a top offset, a cancel on a buffered back
// side, a page whose device line length is 0 and raw lines shorter than their own pixels (front
// and back sides) or longer than the client's. Some of them run through an interposed engine
// that alters what the emulator's engine reports: a huge duplex extent, a short back side, a
// cancel during the back side's read-ahead.
#include <windows.h>

#include "devicemodel/scan/IScanJob.h"
#include "scanner/contract/DriverErrors.h"
#include "scanner/engine/RestScanEngine.h"
#include "scanner/object/Scanner.h"
#include "tests/support/ScanDeviceFixture.h"
#include "tools/emulator/PageData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scanfaults {

// What the interposed engine changes, and what it saw. One test at a time uses it.
struct Interposer {
    double feederMaxHeight = 0;  // inches reported for the feeder's height; 0: the device's
    LONG shortPage = 0;          // this page ends after shortBytes (the rest is drained)
    ULONG shortBytes = 0;
    std::function<void(LONG page)> onRead;  // called before each read
    int jobsTaken = 0, jobsReleased = 0;
    std::vector<LONG> thresholds;  // the job's threshold at each scan start
    std::map<LONG, int> reads;     // engine reads per page
    QVRestScan::IRestScan2* engine = nullptr;  // the interposed engine of the test's scanner object
};
Interposer g_interposer;

// The emulator's engine with the interposer's changes.
class InterposedEngine final : public QVRestScan::IRestScan2 {
public:
    InterposedEngine() : m_inner(QVRestScan::CreateRestScan2()) { g_interposer.engine = this; }

    HRESULT StartScan() override {
        QVDeviceModel::IScanJob* job = nullptr;
        LONG height = 0;
        if (SUCCEEDED(m_inner->GetScanJob(&job)) && job) {
            LONG threshold = 0;
            job->get_ToneMapThreshold(&threshold);
            g_interposer.thresholds.push_back(threshold);
            // The device is asked for a page it can send; the object keeps the reported extent.
            job->get_Height(&height);
            if (g_interposer.feederMaxHeight > 0) job->set_Height(4200);
        }
        const HRESULT hr = m_inner->StartScan();
        if (job) {
            if (g_interposer.feederMaxHeight > 0) job->set_Height(height);
            m_inner->ReleaseScanJob();
        }
        m_pageBytes = 0;
        return hr;
    }
    HRESULT ReadScan(BYTE* buffer, ULONG bytesRequested, ULONG* bytesRead) override {
        const LONG page = m_inner->GetPageNumber();
        ++g_interposer.reads[page];
        if (g_interposer.onRead) g_interposer.onRead(page);
        if (page != g_interposer.shortPage) return m_inner->ReadScan(buffer, bytesRequested, bytesRead);
        *bytesRead = 0;
        if (m_pageBytes >= g_interposer.shortBytes) {
            std::vector<BYTE> rest(65536);
            ULONG got = 0;
            for (int call = 0; call < 100000 && m_inner->ReadScan(rest.data(), ULONG(rest.size()), &got) == S_OK && got;
                 ++call) {
            }
            return S_FALSE;
        }
        const HRESULT hr =
            m_inner->ReadScan(buffer, std::min(bytesRequested, g_interposer.shortBytes - m_pageBytes), bytesRead);
        m_pageBytes += *bytesRead;
        return hr;
    }
    HRESULT GetScanJob(QVDeviceModel::IScanJob** job) override {
        ++g_interposer.jobsTaken;
        return m_inner->GetScanJob(job);
    }
    void ReleaseScanJob() override {
        ++g_interposer.jobsReleased;
        m_inner->ReleaseScanJob();
    }
    HRESULT GetExtents(LONG source, double* maxWidth, double* maxHeight, double* minWidth, double* minHeight) override {
        const HRESULT hr = m_inner->GetExtents(source, maxWidth, maxHeight, minWidth, minHeight);
        if (source == 2 && g_interposer.feederMaxHeight > 0 && SUCCEEDED(hr)) *maxHeight = g_interposer.feederMaxHeight;
        return hr;
    }

    HRESULT Init() override { return m_inner->Init(); }
    void Deinit() override { m_inner->Deinit(); }
    HRESULT GetMaxXRes(LONG* r) override { return m_inner->GetMaxXRes(r); }
    HRESULT GetMaxYRes(LONG* r) override { return m_inner->GetMaxYRes(r); }
    HRESULT GetMinRes(LONG* r) override { return m_inner->GetMinRes(r); }
    HRESULT StopScan(BYTE* cancel, BOOL flush) override { return m_inner->StopScan(cancel, flush); }
    HRESULT SetFriendlyName(const WCHAR* name) override { return m_inner->SetFriendlyName(name); }
    HRESULT GetCapabilities(QVDeviceModel::IScanCapabilities** c) override { return m_inner->GetCapabilities(c); }
    HRESULT GetMaxOpticalResolution(LONG s, LONG* r) override { return m_inner->GetMaxOpticalResolution(s, r); }
    HRESULT GetResolutions(LONG s, std::vector<QVDeviceModel::ResolutionInfo>& r) override {
        return m_inner->GetResolutions(s, r);
    }
    HRESULT IsJPEGSupported(LONG c, BYTE* s) override { return m_inner->IsJPEGSupported(c, s); }
    HRESULT IsAdfSupported(BYTE* s) override { return m_inner->IsAdfSupported(s); }
    HRESULT IsAdfReady(BYTE* r) override { return m_inner->IsAdfReady(r); }
    LONG GetPageNumber() override { return m_inner->GetPageNumber(); }
    HRESULT GetMaxAdfPages(LONG* p) override { return m_inner->GetMaxAdfPages(p); }
    HRESULT IsDuplexSupported(BYTE* s) override { return m_inner->IsDuplexSupported(s); }
    HRESULT IsSinglePageSupported(BYTE* s) override { return m_inner->IsSinglePageSupported(s); }
    void StartAdfJob() override { m_inner->StartAdfJob(); }
    void EndAdfJob() override { m_inner->EndAdfJob(); }
    void SetCancel(BYTE c) override { m_inner->SetCancel(c); }
    HRESULT OpenWalkupScanSession() override { return m_inner->OpenWalkupScanSession(); }
    HRESULT OpenWalkupScanSession(QVDeviceModel::IWalkupScan** w) override { return m_inner->OpenWalkupScanSession(w); }
    void CloseWalkupScanSession() override { m_inner->CloseWalkupScanSession(); }
    void Lock() override { m_inner->Lock(); }
    void Unlock() override { m_inner->Unlock(); }
    HRESULT InitDeviceModel() override { return m_inner->InitDeviceModel(); }
    HRESULT LazyGetScanCapabilitiesInterface() override { return m_inner->LazyGetScanCapabilitiesInterface(); }
    HRESULT LazyGetScanJobFactory() override { return m_inner->LazyGetScanJobFactory(); }
    void UninitDeviceModel() override { m_inner->UninitDeviceModel(); }
    void UninitScanSession() override { m_inner->UninitScanSession(); }
    HRESULT CreateScanJob() override { return m_inner->CreateScanJob(); }
    HRESULT SetUpImagePipeLine(LONG s) override { return m_inner->SetUpImagePipeLine(s); }
    void DeleteImagePipeLine() override { m_inner->DeleteImagePipeLine(); }
    HRESULT IsScanJobPresent() override { return m_inner->IsScanJobPresent(); }

private:
    std::unique_ptr<QVRestScan::IRestScan2> m_inner;
    ULONG m_pageBytes = 0;
};

std::unique_ptr<QVRestScan::IRestScan2> CreateInterposedEngine() { return std::make_unique<InterposedEngine>(); }

using qvtest::ScanProfile;

constexpr USHORT kDpi = 75;
constexpr unsigned kWidthPixels = 151;  // 604/300 inch at 75 dpi
constexpr unsigned kFeederLines = 4200 * kDpi / 300;

SCANNER_PARAMETERS Params(ULONG mode, BYTE bits, USHORT method) {
    SCANNER_PARAMETERS p = {};
    p.dwWidth = 604;
    p.dwLength = 300;
    p.dwScanMode = mode;
    p.byBitsPerChannel = bits;
    p.wXResolution = p.wYResolution = kDpi;
    p.wScanMethod = method;
    return p;
}

// One scanner object with an open, locked session on the emulator.
class Faults : public ::testing::Test {
protected:
    void TearDown() override {
        ULONG err = 0;
        if (m_session) {
            m_scanner->UnlockScanner(m_session, &err);
            m_scanner->CloseScannerSession(m_session, &err);
        }
        if (m_adf) m_adf->Release();
        if (m_events) m_events->Release();
        if (m_scanner) m_scanner->Release();
        m_device.reset();
        SetRestScanFactory(nullptr);
        g_interposer = Interposer();
    }
    void Start(ScanProfile profile, const std::string& scanner, bool interposed = false,
               const std::function<void(qvtest::ScanDevice&)>& prepare = nullptr) {
        SetRestScanFactory(interposed ? &CreateInterposedEngine : &QVRestScan::CreateRestScan2);
        m_device = std::make_unique<qvtest::ScanDevice>(profile);
        if (prepare) prepare(*m_device);
        ASSERT_TRUE(m_device->Emulator().SetScanner(scanner));
        std::string error;
        ASSERT_TRUE(m_device->Start(error)) << error;
        IClassFactory* factory = nullptr;
        ASSERT_EQ(CScanner::GetClassObject(CLSID_scanner, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        factory->CreateInstance(nullptr, IID_IScanner, reinterpret_cast<void**>(&m_scanner));
        factory->Release();
        ASSERT_NE(m_scanner, nullptr);
        ASSERT_EQ(m_scanner->QueryInterface(IID_IADF3, reinterpret_cast<void**>(&m_adf)), S_OK);
        ASSERT_EQ(m_scanner->QueryInterface(IID_IEventNotify, reinterpret_cast<void**>(&m_events)), S_OK);
        Open();
    }
    void Open() {
        ULONG err = 0;
        ASSERT_EQ(m_scanner->OpenScannerSession(const_cast<LPWSTR>(u"0000"), 5, &m_session, &err), S_OK) << err;
        ASSERT_EQ(m_scanner->LockScanner(m_session, PROCESS, 30000, &err), S_OK);
    }
    void Close() {
        ULONG err = 0;
        EXPECT_EQ(m_scanner->UnlockScanner(m_session, &err), S_OK);
        EXPECT_EQ(m_scanner->CloseScannerSession(m_session, &err), S_OK);
        m_session = 0;
    }
    // Chooses duplex feeder scans with these parameters and starts the feeder job.
    void StartDuplexJob(SCANNER_PARAMETERS p) {
        ULONG err = 0;
        ADF3_CAPABILITIES feeder = {};
        ASSERT_EQ(m_adf->GetADF3Capabilities(m_session, &feeder, &err), S_OK);
        ASSERT_EQ(m_adf->SetADFOptions(m_session, T_ADF_DUPLEX, &err), S_OK);
        ASSERT_EQ(m_scanner->SetScannerParameters(m_session, &p, &err), S_OK) << err;
        ASSERT_EQ(m_adf->ADFStartJob(m_session, &err), S_OK);
    }
    // A grey duplex feeder job whose front side has been read and ended.
    void ReadTheFirstFrontSide() {
        ULONG err = 0;
        ASSERT_NO_FATAL_FAILURE(StartDuplexJob(Params(SCAN_MODE_GREYSCALE, 8, 1)));
        ASSERT_EQ(m_scanner->StartScan(m_session, &err), S_OK) << err;
        HRESULT hr = S_OK;
        ReadPage(kWidthPixels, hr, err);
        EXPECT_EQ(m_scanner->StopScan(m_session, &err), S_OK);
    }
    // Reads the page to its end in blocks of 16 lines; the last result and error code.
    std::string ReadPage(ULONG stride, HRESULT& hr, ULONG& err) {
        std::string rows;
        std::vector<BYTE> block(16 * stride);
        for (int call = 0; call < 1000; ++call) {
            ULONG got = 0;
            hr = m_scanner->ReadScanEx(m_session, block.data(), static_cast<ULONG>(block.size()), &got, &err);
            rows.append(reinterpret_cast<const char*>(block.data()), got);
            if (hr != S_OK) break;
        }
        return rows;
    }

    std::unique_ptr<qvtest::ScanDevice> m_device;
    IScanner* m_scanner = nullptr;
    IADF3* m_adf = nullptr;
    IEventNotify* m_events = nullptr;
    ULONG m_session = 0;
};

TEST_F(Faults, ARejectedSetLeavesTheLastAcceptedOneForTheStart) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Platen, "sheets=1\n"));
    ULONG err = 0;
    SCANNER_CAPABILITIES caps = {};
    ASSERT_EQ(m_scanner->GetScannerCapabilities(m_session, &caps, &err), S_OK);
    // No line stride yet: nothing to divide a request by.
    BYTE buffer[64];
    ULONG got = 0;
    EXPECT_EQ(m_scanner->ReadScanEx(m_session, buffer, sizeof(buffer), &got, &err), E_FAIL);
    EXPECT_EQ(err, GERR_INVALID_PARAMETER);
    EXPECT_EQ(m_scanner->StartScan(m_session, &err), E_FAIL);
    EXPECT_EQ(err, GERR_INVALID_PARAMETER);

    SCANNER_PARAMETERS accepted = Params(SCAN_MODE_GREYSCALE, 8, 0);
    ASSERT_EQ(m_scanner->SetScannerParameters(m_session, &accepted, &err), S_OK);
    SCANNER_PARAMETERS rejected = Params(SCAN_MODE_COLOR, 12, 0);
    rejected.dwLength = 600;
    EXPECT_EQ(m_scanner->SetScannerParameters(m_session, &rejected, &err), E_FAIL);
    EXPECT_EQ(err, GERR_INVALID_PARAMETER);
    SCANNER_PARAMETERS xpa = Params(SCAN_MODE_COLOR, 8, 2);
    EXPECT_EQ(m_scanner->SetScannerParameters(m_session, &xpa, &err), E_FAIL);

    ASSERT_EQ(m_scanner->StartScan(m_session, &err), S_OK) << err;
    HRESULT hr = S_OK;
    const std::string rows = ReadPage(kWidthPixels, hr, err);
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(m_scanner->StopScan(m_session, &err), S_OK);
    EXPECT_EQ(rows.size(), size_t(kWidthPixels) * 75);  // the accepted grey page, 75 lines
}

TEST_F(Faults, FeederCapabilitiesSurviveAReopenAndTheDuplexChoiceStands) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Duplex, "sheets=1\n"));
    ULONG err = 0;
    // The client chose one-sided scans before the feeder values were gathered.
    ASSERT_EQ(m_adf->SetADFOptions(m_session, T_ADF_MULTIPAGE_FLOW, &err), S_OK);
    ADF3_CAPABILITIES feeder = {};
    ASSERT_EQ(m_adf->GetADF3Capabilities(m_session, &feeder, &err), S_OK);
    ASSERT_EQ(feeder.byHasADF, 1);
    EXPECT_EQ(feeder.dwADFOptionsSupported, T_ADF_MULTIPAGE_FLOW | T_ADF_SINGLEPAGE_FLOW | T_ADF_DUPLEX);
    SCANNER_PARAMETERS p = Params(SCAN_MODE_GREYSCALE, 8, 1);
    ASSERT_EQ(m_scanner->SetScannerParameters(m_session, &p, &err), S_OK);
    ASSERT_EQ(m_adf->ADFStartJob(m_session, &err), S_OK);
    ASSERT_EQ(m_scanner->StartScan(m_session, &err), S_OK);
    HRESULT hr = S_OK;
    const std::string rows = ReadPage(kWidthPixels, hr, err);
    EXPECT_EQ(err, GERR_SCANNER_END_OF_PAGE);
    EXPECT_EQ(m_scanner->StopScan(m_session, &err), S_OK);
    EXPECT_EQ(m_adf->ADFEndJob(m_session, &err), S_OK);
    EXPECT_EQ(rows.size(), size_t(kWidthPixels) * 75);
    // A one-sided job: one page, as long as asked for.
    const auto sent = m_device->Emulator().SentPages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, size_t(kWidthPixels) * 75);

    Close();
    Open();
    ADF2_CAPABILITIES again = {};
    ASSERT_EQ(m_adf->GetADF2Capabilities(m_session, &again, &err), S_OK);
    EXPECT_EQ(again.byHasADF, 1);
    EXPECT_EQ(again.dwDuplexMaximumHeight, 4200u);
    ADF_CAPABILITIES first = {};
    ASSERT_EQ(m_adf->GetADFCapabilities(m_session, &first, &err), S_OK);
    EXPECT_EQ(first.byHasADF, 1);
    EXPECT_EQ(first.dwMaximumWidth, 2550u);
}

TEST_F(Faults, AShortBackSideWithATopOffsetIsHandedOutFromItsFirstLine) {
    // Every page of the job is 60 lines long, shorter than the 75 asked for.
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Duplex, "sheets=2\nheight=60\n"));
    ULONG err = 0;
    ADF3_CAPABILITIES feeder = {};
    ASSERT_EQ(m_adf->GetADF3Capabilities(m_session, &feeder, &err), S_OK);
    ASSERT_EQ(m_adf->SetADFOptions(m_session, T_ADF_DUPLEX, &err), S_OK);
    SCANNER_PARAMETERS p = Params(SCAN_MODE_GREYSCALE, 8, 1);
    p.dwTop = 300;
    ASSERT_EQ(m_scanner->SetScannerParameters(m_session, &p, &err), S_OK);
    ASSERT_EQ(m_adf->ADFStartJob(m_session, &err), S_OK);
    std::vector<std::string> pages;
    for (int page = 0; page < 4; ++page) {
        ASSERT_EQ(m_scanner->StartScan(m_session, &err), S_OK) << page << " " << err;
        HRESULT hr = S_OK;
        pages.push_back(ReadPage(kWidthPixels, hr, err));
        EXPECT_EQ(err, GERR_SCANNER_END_OF_PAGE);
        EXPECT_EQ(m_scanner->StopScan(m_session, &err), S_OK);
    }
    m_adf->ADFEndJob(m_session, &err);
    const auto sent = m_device->Emulator().SentPages();
    ASSERT_EQ(sent.size(), 4u);
    // Every page reads upright: the device sends a back side turned, the scanner turns it back.
    // The page is the area one inch below the side's top.
    qvemu::PageGeometry g;
    g.width = kWidthPixels;
    g.height = 60;
    g.channels = 1;
    g.top = kDpi;
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        EXPECT_TRUE(pages[page] == qvemu::RawPage(g, static_cast<unsigned>(sent[page].page)));
    }
}

TEST_F(Faults, ACancelReachesABufferedBackSide) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Duplex, "sheets=1\n"));
    ULONG err = 0;
    ADF3_CAPABILITIES feeder = {};
    ASSERT_EQ(m_adf->GetADF3Capabilities(m_session, &feeder, &err), S_OK);
    ASSERT_EQ(m_adf->SetADFOptions(m_session, T_ADF_DUPLEX, &err), S_OK);
    SCANNER_PARAMETERS p = Params(SCAN_MODE_GREYSCALE, 8, 1);
    ASSERT_EQ(m_scanner->SetScannerParameters(m_session, &p, &err), S_OK);
    ASSERT_EQ(m_adf->ADFStartJob(m_session, &err), S_OK);
    ASSERT_EQ(m_scanner->StartScan(m_session, &err), S_OK);
    HRESULT hr = S_OK;
    ReadPage(kWidthPixels, hr, err);
    EXPECT_EQ(m_scanner->StopScan(m_session, &err), S_OK);
    ASSERT_EQ(m_scanner->StartScan(m_session, &err), S_OK);  // the back side, read ahead
    ASSERT_EQ(m_events->SendAppEvent(m_session, T_EVENT_SW_CANCEL, &err), S_OK);
    std::vector<BYTE> block(16 * kWidthPixels);
    ULONG got = 0;
    EXPECT_EQ(m_scanner->ReadScanEx(m_session, block.data(), static_cast<ULONG>(block.size()), &got, &err), E_FAIL);
    EXPECT_EQ(err, GERR_CANCEL_PRESSED);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(m_scanner->StopScan(m_session, &err), E_FAIL);
    EXPECT_EQ(err, GERR_CANCEL_PRESSED);
    m_adf->ADFEndJob(m_session, &err);
}

TEST_F(Faults, APageWithoutALineLengthFailsItsStart) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Platen, "sheets=1\n"));
    ULONG err = 0;
    SCANNER_CAPABILITIES caps = {};
    ASSERT_EQ(m_scanner->GetScannerCapabilities(m_session, &caps, &err), S_OK);
    SCANNER_PARAMETERS p = Params(SCAN_MODE_GREYSCALE, 8, 0);
    p.dwWidth = 3;  // less than a pixel at 75 dpi
    ASSERT_EQ(m_scanner->SetScannerParameters(m_session, &p, &err), S_OK);
    EXPECT_EQ(m_scanner->StartScan(m_session, &err), E_FAIL);
    EXPECT_EQ(err, GERR_UNKNOWN);
    BYTE buffer[16];
    ULONG got = 0;
    EXPECT_EQ(m_scanner->ReadScanEx(m_session, buffer, sizeof(buffer), &got, &err), E_FAIL);
    EXPECT_EQ(err, GERR_INVALID_PARAMETER);
}

// A raw page whose announced line cannot hold its own pixels at the mode's bits per pixel fails
// its start before any row is read; a line that holds them is read, padded to the client's line
// when it is shorter than that (the page's own width being smaller than the client's).
TEST_F(Faults, ARawLineShorterThanItsPixelsFailsTheStartBeforeAnyRow) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Platen, "sheets=1\n"));
    ULONG err = 0;
    SCANNER_CAPABILITIES caps = {};
    ASSERT_EQ(m_scanner->GetScannerCapabilities(m_session, &caps, &err), S_OK);
    const struct {
        const char* scanner;
        ULONG mode;
        BYTE bits;
        bool starts;
        unsigned pagePixels;  // the page's own width, when it starts
    } cases[] = {
        {"bytes_per_line=1\n", SCAN_MODE_COLOR, 8, false, 0},
        {"bytes_per_line=452\n", SCAN_MODE_COLOR, 8, false, 0},  // 151 pixels of 3 bytes: 453
        {"bytes_per_line=453\n", SCAN_MODE_COLOR, 8, true, kWidthPixels},
        {"bytes_per_line=150\n", SCAN_MODE_GREYSCALE, 8, false, 0},
        {"bytes_per_line=18\n", SCAN_MODE_BW, 1, false, 0},  // 151 bits: 19 bytes
        {"width=150\n", SCAN_MODE_GREYSCALE, 8, true, 150},  // 150 bytes into the client's 151
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scanner);
        ASSERT_TRUE(m_device->Emulator().SetScanner(std::string("sheets=1\n") + c.scanner));
        SCANNER_PARAMETERS p = Params(c.mode, c.bits, 0);
        ASSERT_EQ(m_scanner->SetScannerParameters(m_session, &p, &err), S_OK);
        const HRESULT started = m_scanner->StartScan(m_session, &err);
        const std::string job = "/Scan/Jobs/" + std::to_string(m_device->Emulator().Count("POST", "/Scan/Jobs"));
        if (!c.starts) {
            EXPECT_EQ(started, E_FAIL);
            EXPECT_EQ(err, GERR_UNKNOWN);
            EXPECT_EQ(m_device->Emulator().Count("GET", job + "/Pages/1"), 0u);
            continue;
        }
        ASSERT_EQ(started, S_OK) << err;
        const ULONG stride = kWidthPixels * (c.mode == SCAN_MODE_COLOR ? 3 : 1);
        HRESULT hr = S_OK;
        const std::string rows = ReadPage(stride, hr, err);
        EXPECT_EQ(hr, S_FALSE);
        EXPECT_EQ(m_scanner->StopScan(m_session, &err), S_OK);
        qvemu::PageGeometry g;
        g.width = c.pagePixels;
        g.height = 75;
        g.channels = c.mode == SCAN_MODE_COLOR ? 3 : 1;
        const std::string page = qvemu::RawPage(g, 1);
        const size_t line = page.size() / 75;
        ASSERT_EQ(rows.size(), size_t(stride) * 75);
        for (size_t y = 0; y < 75; ++y) {
            EXPECT_TRUE(rows.compare(y * stride, line, page, y * line, line) == 0) << y;
            EXPECT_EQ(rows.substr(y * stride + line, stride - line), std::string(stride - line, '\xFF')) << y;
        }
    }
}

TEST_F(Faults, ABackSideBeyondTheBufferBoundIsRefused) {
    // A reported feeder height whose back side at 75 dpi grey needs just over 4 GiB: its size
    // wraps in 32 bits to a few bytes.
    const double lines = double((uint64_t(1) << 32) / kWidthPixels + 1);
    g_interposer.feederMaxHeight = lines / kDpi;
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Duplex, "sheets=1\n", true));
    ULONG err = 0;
    SCANNER_PARAMETERS p = Params(SCAN_MODE_GREYSCALE, 8, 1);
    ASSERT_NO_FATAL_FAILURE(StartDuplexJob(p));
    ASSERT_EQ(m_scanner->StartScan(m_session, &err), S_OK) << err;
    HRESULT hr = S_OK;
    EXPECT_EQ(ReadPage(kWidthPixels, hr, err).size(), size_t(kWidthPixels) * 75);
    EXPECT_EQ(m_scanner->StopScan(m_session, &err), S_OK);
    const int released = g_interposer.jobsReleased;
    EXPECT_EQ(m_scanner->StartScan(m_session, &err), E_FAIL);
    EXPECT_EQ(err, GERR_OUT_OF_MEMORY);
    EXPECT_GT(g_interposer.jobsReleased, released);  // the start released the job itself
    m_adf->ADFEndJob(m_session, &err);
}

// A back side whose announced line cannot be handed out is refused before the read-ahead sizes
// anything from it or reads a row: a line longer than the client's (1 MB: 1050 of them would be a
// buffer of 1 GB), and a raw line shorter than its own pixels.
TEST_F(Faults, ABackSideLineThatCannotBeHandedOutIsRefusedBeforeTheReadAhead) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Duplex, "sheets=1\n", true));
    const struct {
        const char* bytesPerLine;
        ULONG error;
    } cases[] = {{"1000000", GERR_INVALID_PARAMETER}, {"150", GERR_UNKNOWN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytesPerLine);
        ASSERT_TRUE(m_device->Emulator().SetScanner("sheets=1\n"));
        ASSERT_NO_FATAL_FAILURE(ReadTheFirstFrontSide());
        ULONG err = 0;
        ASSERT_TRUE(m_device->Emulator().SetScanner(std::string("sheets=1\nbytes_per_line=") + c.bytesPerLine + "\n"));
        g_interposer.reads.clear();
        const int released = g_interposer.jobsReleased;
        EXPECT_EQ(m_scanner->StartScan(m_session, &err), E_FAIL);
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(g_interposer.reads[2], 0);  // refused before the read-ahead
        EXPECT_GT(g_interposer.jobsReleased, released);
        m_adf->ADFEndJob(m_session, &err);
    }
}

// Duplex offered with a malformed duplex extent: the scanner object's feeder capabilities and the
// engine's duplex answer agree (duplex, whose extents the question does not use).
TEST_F(Faults, AMalformedDuplexExtentLeavesTheDuplexAnswersAgreeing) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Duplex, "sheets=1\n", true, [](qvtest::ScanDevice& device) {
        std::ifstream in(device.Documents() + "/Scan/ScanCaps.xml", std::ios::binary);
        std::string caps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string width = "<scan:AdfDuplexMaxWidth>2550</scan:AdfDuplexMaxWidth>";
        ASSERT_NE(caps.find(width), std::string::npos);
        caps.replace(caps.find(width), width.size(), "<scan:AdfDuplexMaxWidth>wide</scan:AdfDuplexMaxWidth>");
        device.PutDocument("/Scan/ScanCaps.xml", caps);
    }));
    ULONG err = 0;
    ADF3_CAPABILITIES feeder = {};
    ASSERT_EQ(m_adf->GetADF3Capabilities(m_session, &feeder, &err), S_OK);
    BYTE engineDuplex = 0xFF;
    EXPECT_EQ(g_interposer.engine->IsDuplexSupported(&engineDuplex), S_OK);
    EXPECT_EQ(engineDuplex, 1);
    EXPECT_TRUE(feeder.dwADFOptionsSupported & T_ADF_DUPLEX);
}

TEST_F(Faults, AShortBackSideLeavesLaterPagesWhole) {
    // Two sheets of 60 lines; the first sheet's back side ends after 20 lines.
    g_interposer.shortPage = 2;
    g_interposer.shortBytes = 20 * kWidthPixels;
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Duplex, "sheets=2\nheight=60\n", true));
    ULONG err = 0;
    SCANNER_PARAMETERS p = Params(SCAN_MODE_GREYSCALE, 8, 1);
    ASSERT_NO_FATAL_FAILURE(StartDuplexJob(p));
    std::vector<size_t> lines;
    for (int page = 0; page < 4; ++page) {
        ASSERT_EQ(m_scanner->StartScan(m_session, &err), S_OK) << page << " " << err;
        HRESULT hr = S_OK;
        lines.push_back(ReadPage(kWidthPixels, hr, err).size() / kWidthPixels);
        EXPECT_EQ(err, GERR_SCANNER_END_OF_PAGE);
        EXPECT_EQ(m_scanner->StopScan(m_session, &err), S_OK);
    }
    m_adf->ADFEndJob(m_session, &err);
    EXPECT_EQ(lines, (std::vector<size_t>{60, 20, 60, 60}));
}

// The back-side buffer's memory is kept from one back side to the next; a back side shorter than
// the one before leaves lines of it unwritten, and those read as the buffer's zero fill, never as
// the earlier sheet's lines.
TEST_F(Faults, AShortBackSideAfterALongerOneLeavesNoEarlierLinesInTheBuffer) {
    // Two sheets of 60 lines; the second sheet's back side ends after 20 lines.
    constexpr size_t kFull = 60, kShort = 20;
    g_interposer.shortPage = 4;
    g_interposer.shortBytes = kShort * kWidthPixels;
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Duplex, "sheets=2\nheight=60\n", true));
    ULONG err = 0;
    ASSERT_NO_FATAL_FAILURE(StartDuplexJob(Params(SCAN_MODE_GREYSCALE, 8, 1)));
    const auto* object = static_cast<const CGlyxoRestScanner*>(m_scanner);
    const size_t bufferLines = 4200 * kDpi / 300;  // the feeder's duplex height
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        ASSERT_EQ(m_scanner->StartScan(m_session, &err), S_OK) << err;
        if (page % 2 == 1) {
            size_t bytes = 0;
            const BYTE* buffer = object->GetBackSideBuffer(&bytes);
            ASSERT_NE(buffer, nullptr);
            ASSERT_EQ(bytes, bufferLines * kWidthPixels);
            const size_t unwritten = (bufferLines - (page == 1 ? kFull : kShort)) * kWidthPixels;
            EXPECT_EQ(std::count(buffer, buffer + unwritten, BYTE(0)), std::ptrdiff_t(unwritten));
        }
        HRESULT hr = S_OK;
        ReadPage(kWidthPixels, hr, err);
        EXPECT_EQ(err, GERR_SCANNER_END_OF_PAGE);
        EXPECT_EQ(m_scanner->StopScan(m_session, &err), S_OK);
    }
    m_adf->ADFEndJob(m_session, &err);
}

TEST_F(Faults, ACancelDuringTheReadAheadFailsTheStartAndReleasesTheJob) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Duplex, "sheets=1\n", true));
    g_interposer.onRead = [this](LONG page) {
        ULONG e = 0;
        if (page == 2) m_events->SendAppEvent(m_session, T_EVENT_SW_CANCEL, &e);
    };
    ASSERT_NO_FATAL_FAILURE(ReadTheFirstFrontSide());
    ULONG err = 0;
    const int taken = g_interposer.jobsTaken, released = g_interposer.jobsReleased;
    EXPECT_EQ(m_scanner->StartScan(m_session, &err), E_FAIL);  // the back side, read ahead
    EXPECT_EQ(err, GERR_CANCEL_PRESSED);
    // No stop follows a failed start: the start gave its job back.
    EXPECT_EQ(g_interposer.jobsTaken - taken, g_interposer.jobsReleased - released);
    // Nothing buffered is handed out.
    g_interposer.onRead = nullptr;
    std::vector<BYTE> block(16 * kWidthPixels);
    ULONG got = 0;
    m_scanner->ReadScanEx(m_session, block.data(), static_cast<ULONG>(block.size()), &got, &err);
    EXPECT_EQ(got, 0u);
    m_adf->ADFEndJob(m_session, &err);
}

TEST_F(Faults, TheThresholdReachesTheScanSettingsOnTheDevicesScale) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Platen, "sheets=3\n", true));
    ULONG err = 0;
    SCANNER_CAPABILITIES caps = {};
    ASSERT_EQ(m_scanner->GetScannerCapabilities(m_session, &caps, &err), S_OK);
    const ULONG client[] = {0x4000, 0xFFFF, 0};
    for (ULONG threshold : client) {
        SCANNER_PARAMETERS p = Params(SCAN_MODE_BW, 1, 0);
        p.dwScanOptions = T_BW_THRESHOLD;
        p.dwBWThreshold = threshold;
        ASSERT_EQ(m_scanner->SetScannerParameters(m_session, &p, &err), S_OK) << err;
        ASSERT_EQ(m_scanner->StartScan(m_session, &err), S_OK) << err;
        HRESULT hr = S_OK;
        ReadPage((kWidthPixels + 7) / 8, hr, err);
        EXPECT_EQ(m_scanner->StopScan(m_session, &err), S_OK);
    }
    EXPECT_EQ(g_interposer.thresholds, (std::vector<LONG>{64, 255, 0}));
}

}  // namespace scanfaults
