// The REST scan engine end to end against the device emulator (real clock): the scan service and
// scan job of the data model over the network, JPEG pages (flatbed, and feeder pages with their
// true frame height and a DNL marker) against libjpeg-turbo's decode of the very bytes the
// emulator sent, raw pages byte for byte, and host cancels on a JPEG and on a raw page.
#include "scanner/engine/RestScan2.h"

#include "devicemodel/scan/IScanJob.h"
#include "tests/scanner/engine/ReadPage.h"
#include "tests/scanner/imagepipe/oracle/JpegOracle.h"
#include "tests/support/ScanDeviceFixture.h"
#include "tools/emulator/PageData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr HRESULT kCancelled = static_cast<HRESULT>(0x83E8EBFC);
constexpr HRESULT kCancelledHost = static_cast<HRESULT>(0x83E8EBFB);
constexpr HRESULT kAdfEmpty = static_cast<HRESULT>(0x83E8EBF8);
// The image pipe's pinned difference to libjpeg-turbo's accurate integer decode.
constexpr int kMaxDiffPinned = 5;
constexpr unsigned kWidth = 200, kHeight = 150;
constexpr int kQuality = 85;

class EngineEmulatorTest : public ::testing::Test {
protected:
    void Start(const std::string& scanner, unsigned width = kWidth, unsigned height = kHeight) {
        m_device = std::make_unique<qvtest::ScanDevice>(qvtest::ScanProfile::Feeder);
        ASSERT_TRUE(m_device->Emulator().SetScanner(scanner + "width=" + std::to_string(width) + "\nheight=" +
                                                    std::to_string(height) + "\nquality=" +
                                                    std::to_string(kQuality) + "\n"));
        std::string error;
        ASSERT_TRUE(m_device->Start(error)) << error;
        m_engine = std::make_unique<QVRestScan::CRestScan2>();
        m_engine->SetFriendlyName(qvtest::ScanDevice::FriendlyName().c_str());
        ASSERT_EQ(S_OK, m_engine->Init());
        m_engine->Lock();
    }
    void TearDown() override {
        if (m_engine) {
            m_engine->Unlock();
            m_engine->Deinit();
            m_engine.reset();
        }
        if (m_device) {
            EXPECT_EQ(0u, m_device->OpenConnections());
        }
        m_device.reset();
    }
    // The settings of the next page: colour, 300 dpi, the source and the format. The job stays
    // until the caller's ReleaseScanJob.
    void SetUpJob(LONG source, LONG format) {
        QVDeviceModel::IScanJob* job = nullptr;
        ASSERT_EQ(S_OK, m_engine->GetScanJob(&job));
        job->set_InputSourceType(source);
        job->set_Format(format);
        job->set_XResolution(300);
        job->set_YResolution(300);
        job->set_XStart(0);
        job->set_YStart(0);
        job->set_Width(kWidth);
        job->set_Height(kHeight);
        job->set_ColorSpace(3);
        job->set_BitDepth(2);
        job->set_ContentType(1);
        job->set_CompressionQFactor(kQuality);
    }
    std::vector<BYTE> ReadPage(ULONG request) { return qvtest::ReadEnginePage(*m_engine, request); }
    // The emulator's page: the bytes it sent (checked by their SHA-256) and their raw rows.
    std::string SentBytes(size_t index, bool jpeg, bool feeder) {
        const auto pages = m_device->Emulator().SentPages();
        EXPECT_LT(index, pages.size());
        if (index >= pages.size()) return {};
        const auto& sent = pages[index];
        qvemu::PageGeometry g;
        g.width = kWidth;
        g.height = kHeight;
        // The emulator makes a page from its number alone, the same in every job.
        const unsigned seed = static_cast<unsigned>(sent.page);
        std::string bytes = jpeg ? qvemu::JpegPage(g, seed, kQuality, feeder) : qvemu::RawPage(g, seed);
        EXPECT_EQ(sent.sha256, qvemu::Sha256Hex(bytes));
        return bytes;
    }
    void ExpectLibjpegRows(const std::vector<BYTE>& rows, const std::string& jpeg) {
        const qvtest::RefImage ref = qvtest::DecodeJpegRef(std::vector<BYTE>(jpeg.begin(), jpeg.end()));
        ASSERT_TRUE(ref.ok) << ref.error;
        ASSERT_EQ(ref.pixels.size(), rows.size());
        EXPECT_LE(qvtest::MaxDiff(rows, ref.pixels), kMaxDiffPinned);
    }
    int CancelPuts() const {
        int puts = 0;
        for (const auto& line : m_device->Emulator().Requests())
            if (line.method == "PUT") ++puts;
        return puts;
    }

    std::unique_ptr<qvtest::ScanDevice> m_device;
    std::unique_ptr<QVRestScan::CRestScan2> m_engine;
};

TEST_F(EngineEmulatorTest, FlatbedJpegAndRawPages) {
    Start("");
    SetUpJob(1, 2);
    ASSERT_EQ(S_OK, m_engine->StartScan());
    const std::vector<BYTE> jpegRows = ReadPage(64 * 1024);
    BYTE frontPanel = 1;
    EXPECT_EQ(S_OK, m_engine->StopScan(&frontPanel, FALSE));
    EXPECT_EQ(0, frontPanel);
    m_engine->ReleaseScanJob();
    ExpectLibjpegRows(jpegRows, SentBytes(0, true, false));

    SetUpJob(1, 1);
    ASSERT_EQ(S_OK, m_engine->StartScan());
    const std::vector<BYTE> rawRows = ReadPage(10000);
    EXPECT_EQ(S_OK, m_engine->StopScan(&frontPanel, FALSE));
    m_engine->ReleaseScanJob();
    const std::string raw = SentBytes(1, false, false);
    EXPECT_EQ(std::vector<BYTE>(raw.begin(), raw.end()), rawRows);
}

TEST_F(EngineEmulatorTest, FeederJobOfJpegPagesWithDnlHeights) {
    Start("sheets=3\n");
    SetUpJob(2, 2);
    m_engine->StartAdfJob();
    size_t pages = 0;
    HRESULT hr;
    while ((hr = m_engine->StartScan()) == S_OK && pages < 10) {
        const std::vector<BYTE> rows = ReadPage(40000);
        BYTE frontPanel = 1;
        EXPECT_EQ(S_OK, m_engine->StopScan(&frontPanel, FALSE));
        ExpectLibjpegRows(rows, SentBytes(pages, true, true));
        ++pages;
    }
    EXPECT_EQ(3u, pages);
    EXPECT_EQ(kAdfEmpty, hr);
    m_engine->EndAdfJob();
    m_engine->ReleaseScanJob();
}

TEST_F(EngineEmulatorTest, AHostCancelOnAJpegPageEndsItWithNoBytes) {
    Start("");
    SetUpJob(1, 2);
    ASSERT_EQ(S_OK, m_engine->StartScan());
    std::vector<BYTE> buffer(3 * kWidth * 4);
    ULONG read = 0;
    ASSERT_EQ(S_OK, m_engine->ReadScan(buffer.data(), static_cast<ULONG>(buffer.size()), &read));
    m_engine->SetCancel(1);
    read = 7;
    EXPECT_EQ(kCancelled, m_engine->ReadScan(buffer.data(), static_cast<ULONG>(buffer.size()), &read));
    EXPECT_EQ(0u, read);
    BYTE frontPanel = 0;
    const HRESULT stop = m_engine->StopScan(&frontPanel, FALSE);
    EXPECT_TRUE(stop == S_OK || stop == kCancelled || stop == kCancelledHost) << std::hex << stop;
    m_engine->ReleaseScanJob();
}

// On a raw page the host's cancel stops the page's transfer: the next read ends cancelled, and the
// following StopScan, which does not wait for the rest, cancels the device job. The page is far
// larger than the transfer's ring, so the device job is still processing when the cancel reaches
// it (on a fresh channel: the transfer's was dropped) and ends cancelled, in a feeder job with
// sheets left as on the flatbed.
struct RawCancelCase {
    const char* name;
    const char* scanner;
    LONG source;
    HRESULT stop;
};

class EngineRawCancelTest : public EngineEmulatorTest, public ::testing::WithParamInterface<RawCancelCase> {};

TEST_P(EngineRawCancelTest, AHostCancelOnARawPageCancelsTheDeviceJobAtStop) {
    const RawCancelCase& c = GetParam();
    Start(c.scanner, 2550, 3300);
    SetUpJob(c.source, 1);
    if (c.source == 2) m_engine->StartAdfJob();
    ASSERT_EQ(S_OK, m_engine->StartScan());
    std::vector<BYTE> buffer(3 * 2550 * 10);
    ULONG read = 0;
    ASSERT_EQ(S_OK, m_engine->ReadScan(buffer.data(), static_cast<ULONG>(buffer.size()), &read));
    m_engine->SetCancel(1);
    EXPECT_EQ(kCancelledHost, m_engine->ReadScan(buffer.data(), static_cast<ULONG>(buffer.size()), &read));
    EXPECT_EQ(0, CancelPuts());
    BYTE frontPanel = 0;
    EXPECT_EQ(c.stop, m_engine->StopScan(&frontPanel, FALSE));
    EXPECT_EQ(c.stop != S_OK ? 1 : 0, frontPanel);
    EXPECT_EQ(1, CancelPuts());
    if (c.source == 2) m_engine->EndAdfJob();
    m_engine->ReleaseScanJob();
}

INSTANTIATE_TEST_SUITE_P(Sources, EngineRawCancelTest,
                         ::testing::Values(RawCancelCase{"FeederWithSheetsLeft", "sheets=2\n", 2, kCancelled},
                                           RawCancelCase{"Flatbed", "", 1, kCancelled}),
                         [](const ::testing::TestParamInfo<RawCancelCase>& info) { return info.param.name; });

}  // namespace
