// The scan job end to end against the device emulator as a scanner, through the exported job
// factory and the data model's own scan data adaptor: flatbed and duplex feeder jobs whose pages
// arrive intact (SHA-256 against what the emulator sent), a busy scanner, the host's cancel in the
// waits and in the page-state loop, a connection dropped mid-page and a cancel at the device.
#include <windows.h>

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/IScanJobFactory.h"
#include "devicemodel/scan/ScanJob.h"
#include "tests/devicemodel/doccache/EmulatedDevice.h"
#include "tests/support/Elapsed.h"
#include "tools/emulator/PageData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace QVDeviceModel;
using qvtest::DeviceService;

namespace {

class ScanJobDeviceTest : public qvtest::EmulatedDeviceTest {
protected:
    void Open(const std::string& scanner) {
        ASSERT_TRUE(m_emulator->SetScanner(scanner));
        StartEmulator();
        m_service = std::make_unique<DeviceService>(m_emulator->Address());
        ASSERT_EQ(m_service->Open(), S_OK);
        IScanJobFactory* factory = Create_BRIX_Scan_JobFactory(nullptr);
        ASSERT_NE(factory, nullptr);
        ASSERT_EQ(factory->Initialize(m_service->factory, m_service->cache, m_service->client), S_OK);
        HRESULT hr = factory->CreateScanJob(&m_job);
        factory->Dispose();  // the job keeps what it needs
        ASSERT_EQ(hr, S_OK);
    }
    void TearDown() override {
        if (m_job) m_job->Dispose();
        m_service.reset();
        EmulatedDeviceTest::TearDown();
    }
    void Settings(LONG source, LONG format, bool duplex = false) {
        m_job->set_InputSourceType(source);
        m_job->set_Format(format);
        m_job->set_XResolution(300);
        m_job->set_YResolution(300);
        m_job->set_Width(300);  // 1/300 inch: 300 pixels at 300 dpi
        m_job->set_Height(400);
        m_job->set_ColorSpace(3);
        m_job->set_BitDepth(2);
        m_job->set_AdfOptions(duplex, false);
    }
    HRESULT ReadPage(std::string& page, ULONG piece = 100000) {
        std::string buffer(piece, '\0');
        for (;;) {
            ULONG read = 0;
            HRESULT hr = m_job->ReadScan(reinterpret_cast<BYTE*>(buffer.data()), piece, &read);
            if (FAILED(hr)) return hr;
            page.append(buffer.data(), read);
            if (hr == S_FALSE) return hr;
        }
    }
    CScanJob* Job() const { return dynamic_cast<CScanJob*>(m_job); }
    size_t Puts(const std::string& target) const { return m_emulator->Count("PUT", target); }

    std::unique_ptr<DeviceService> m_service;
    IScanJob* m_job = nullptr;
};

TEST_F(ScanJobDeviceTest, AFlatbedPageArrivesIntact) {
    Open("prepare_polls=2\n");
    Settings(1, 1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    ULONG bytesPerLine = 0, height = 0;
    m_job->get_BytesPerLine(&bytesPerLine);
    m_job->get_ImageHeight(&height);
    EXPECT_EQ(bytesPerLine, 900u);
    EXPECT_EQ(height, 400u);
    EXPECT_EQ(Job()->JobUrl(), u"/Scan/Jobs/1");
    std::string page;
    ASSERT_EQ(ReadPage(page), S_FALSE);
    EXPECT_EQ(page.size(), 900u * 400u);
    bool cancelled = true;
    EXPECT_EQ(m_job->StopScan(&cancelled, true), S_OK);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(Job()->JobUrl().empty());
    auto sent = m_emulator->SentPages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(qvemu::Sha256Hex(page), sent[0].sha256);
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 0u);
}

TEST_F(ScanJobDeviceTest, ADuplexFeederJobDeliversEveryPage) {
    Open("sheets=2\nannounce_polls=1\n");
    Settings(2, 2, true);
    bool ready = false;
    EXPECT_EQ(m_job->IsAdfReady(&ready), S_OK);
    EXPECT_TRUE(ready);
    std::vector<std::string> pages;
    for (int n = 1;; ++n) {
        HRESULT hr = m_job->StartScan();
        if (n == 5) {
            EXPECT_EQ(hr, E_SCAN_ADF_EMPTY);  // the job completed after the fourth page: a new job finds no paper
            break;
        }
        ASSERT_EQ(hr, S_OK) << n;
        EXPECT_EQ(m_job->GetPageNumber(), n);
        std::string page;
        ASSERT_EQ(ReadPage(page, 4096), S_FALSE) << n;
        pages.push_back(page);
        bool cancelled = true;
        ASSERT_EQ(m_job->StopScan(&cancelled, true), S_OK) << n;
        EXPECT_EQ(m_job->IsADFScanJobInProgress(), n < 4) << n;
    }
    auto sent = m_emulator->SentPages();
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].job, 1);
        EXPECT_EQ(qvemu::Sha256Hex(pages[i]), sent[i].sha256) << i;
        // Baseline JPEG with the DNL marker the feeder writes after the scan data.
        EXPECT_EQ(pages[i].substr(0, 2), "\xFF\xD8");
        EXPECT_NE(pages[i].find(std::string("\xFF\xDC\x00\x04\x01\x90", 6)), std::string::npos) << i;
    }
    EXPECT_EQ(m_emulator->Count("POST", "/Scan/Jobs"), 1u);
}

TEST_F(ScanJobDeviceTest, ABusyScannerIsWaitedFor) {
    Open("busy_polls=3\n");
    Settings(1, 2);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_job->StartScan(), S_OK);
    EXPECT_GE(qvtest::MsSince(start), 3 * static_cast<long long>(CScanJob::kPollMs) - 50);
    std::string page;
    EXPECT_EQ(ReadPage(page), S_FALSE);
    m_job->AbortScan();
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 0u);  // completed: only cleared
    EXPECT_TRUE(Job()->JobUrl().empty());
}

// The host's cancel ends the page-state loop (a page that stays PreparingScan) and the wait for a
// page's announcement; the device job is cancelled by PUT and nothing stays open.
TEST_F(ScanJobDeviceTest, TheHostCancelEndsTheWaits) {
    Open("prepare_polls=1000\nannounce_polls=1000\n");
    Settings(1, 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::thread canceller([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * CScanJob::kPollMs));
            m_job->SetCancel(true);
        });
        HRESULT hr;
        if (round == 0) {
            hr = m_job->StartScan();  // the page is never announced
        } else {
            m_emulator->SetScanner("prepare_polls=1000\n");
            ASSERT_EQ(m_job->StartScan(), S_OK);
            BYTE buffer[64];
            ULONG read = 0;
            hr = m_job->ReadScan(buffer, sizeof buffer, &read);
        }
        canceller.join();
        EXPECT_EQ(hr, E_SCAN_CANCELLED_HOST);
        EXPECT_TRUE(Job()->JobUrl().empty());
        const std::string url = "/Scan/Jobs/" + std::to_string(round + 1);
        EXPECT_EQ(Puts(url), 1u);
        m_job->SetCancel(false);
    }
    EXPECT_TRUE(m_emulator->SentPages().empty());
}

TEST_F(ScanJobDeviceTest, AConnectionDroppedMidPageEndsThePage) {
    Open("drop_page=1\ndrop_bytes=200000\ndrop_pause_ms=300\n");
    Settings(1, 1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    std::string page;
    HRESULT hr = ReadPage(page);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_LE(page.size(), 200000u);
    // The device gave the page up: the job reads cancelled and is cleared; nothing is left open.
    bool cancelled = false;
    EXPECT_EQ(m_job->StopScan(&cancelled, false), E_SCAN_CANCELLED);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(Job()->JobUrl().empty());
    m_job->AbortScan();
    // The next job starts afresh.
    m_emulator->SetScanner("");
    ASSERT_EQ(m_job->StartScan(), S_OK);
    std::string next;
    EXPECT_EQ(ReadPage(next), S_FALSE);
    EXPECT_EQ(qvemu::Sha256Hex(next), m_emulator->SentPages().back().sha256);
}

// The host cancels while the device has stalled in the middle of a page (for far longer than the
// read timeout): StopScan stops the transfer, whose channel is dropped, and then cancels the device
// job on a fresh one; it returns the cancel within a few seconds.
TEST_F(ScanJobDeviceTest, AHostCancelReachesADeviceStalledMidPage) {
    // Two buffers of the transfer's ring come (the reader gets whole buffers), then nothing.
    Open("drop_page=1\ndrop_bytes=300000\ndrop_pause_ms=120000\n");
    Settings(1, 1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    std::string page(100000, '\0');
    ULONG read = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(m_job->ReadScan(reinterpret_cast<BYTE*>(page.data()), 100000, &read), S_OK);
        ASSERT_EQ(read, 100000u);
    }
    m_job->SetCancel(true);
    bool cancelled = false;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_job->StopScan(&cancelled, false), E_SCAN_CANCELLED);
    EXPECT_LT(qvtest::MsSince(start), 30000);  // the device stalls for 120 s: a guard against waiting it out
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
    EXPECT_TRUE(Job()->JobUrl().empty());
}

// A page announced PreparingScan without its address gets it when it is ReadyToUpload: the page
// element is read again then, and the page arrives whole.
TEST_F(ScanJobDeviceTest, APageWhoseAddressComesWhenItIsReadyIsFetched) {
    Open("prepare_polls=2\nurl_when_ready=1\n");
    Settings(1, 1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    std::string page;
    ASSERT_EQ(ReadPage(page), S_FALSE);
    auto sent = m_emulator->SentPages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(qvemu::Sha256Hex(page), sent[0].sha256);
    bool cancelled = true;
    EXPECT_EQ(m_job->StopScan(&cancelled, true), S_OK);
    EXPECT_FALSE(cancelled);
}

TEST_F(ScanJobDeviceTest, ACancelAtTheDeviceEndsTheJob) {
    Open("sheets=2\ndevice_cancel_page=2\n");
    Settings(2, 1);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    std::string page;
    ASSERT_EQ(ReadPage(page), S_FALSE);
    bool cancelled = true;
    ASSERT_EQ(m_job->StopScan(&cancelled, true), S_OK);
    ASSERT_EQ(m_job->StartScan(), S_OK);
    page.clear();
    EXPECT_EQ(ReadPage(page), E_SCAN_CANCELLED);
    EXPECT_EQ(m_job->StopScan(&cancelled, true), E_SCAN_CANCELLED);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(Job()->JobUrl().empty());
    EXPECT_FALSE(m_job->IsADFScanJobInProgress());
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 0u);
}

}  // namespace
