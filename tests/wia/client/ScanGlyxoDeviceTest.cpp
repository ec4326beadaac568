// The scanner client with `imagelink` on the emulated device: flatbed pages (one shorter than the
// buffer information promised) equal the emulator's pages; a feeder job of three sheets, read
// through a recording scanner that forwards every call to `imagelink`, holds the job lock across
// its pages and ends with ADFEndJob, ADFEjectMedia and the unlock; a cancel between feeder pages
// from another thread ends the job once, and its next page does not start.
#include "tests/support/ScanDeviceFixture.h"
#include "tests/wia/client/ScriptedScanner.h"
#include "tools/emulator/PageData.h"
#include "wia/client/ScanGlyxo.h"

#include "platform/text.h"
#include "scanner/contract/DriverErrors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using clienttest::ScriptedServer;
using Glyxo::CScanGlyxo;
using qvtest::ScanProfile;

// 75 dpi, 604/300 inch wide (151 pixels), one inch long: 75 lines of colour.
constexpr USHORT kResolution = 75;
constexpr unsigned kPixels = 151, kLines = 75;

class ClientOnDevice : public ::testing::Test {
protected:
    void Start(ScanProfile profile, const std::string& scanner) {
        m_device = std::make_unique<qvtest::ScanDevice>(profile);
        ASSERT_TRUE(m_device->Emulator().SetScanner(scanner));
        std::string error;
        ASSERT_TRUE(m_device->Start(error)) << error;
        clienttest::RegisterImagelink(QVTEST_IMAGELINK, &m_imagelink);
        if (HasFatalFailure()) return;
        m_server.innerClsid = m_imagelink;
        ScriptedServer::Serve(&m_server);
    }
    void TearDown() override {
        m_client.reset();
        if (m_device) ScriptedServer::Serve(nullptr);
    }

    // Opens the client on `imagelink` itself, or on the recording scanner in front of it.
    void Open(bool recorded) {
        GLYXO_DEV_INFO info = {};
        CopyDevInfoText(info.DevName, plat::Utf8ToUtf16(m_device->ImageClassKey().createFileName));
        info.IOType = 5;
        info.clsidGlyxo = recorded ? clienttest::kScriptedClsid : m_imagelink;
        DWORD error = 0;
        ASSERT_EQ(m_client->OpenSession(&info, &error), S_OK) << error;
    }
    void SetParams(WORD method) {
        GLYXO_SCAN_PARAMS params = {};
        params.dwWidth = 604;
        params.dwLength = 300;
        params.dwScanMode = SCAN_MODE_COLOR;
        params.byBitsPerChannel = 8;
        params.wXResolution = params.wYResolution = kResolution;
        params.wScanMethod = method;
        params.dwADFOptions = method == 1 ? T_ADF_MULTIPAGE_FLOW : 0;
        DWORD error = 0;
        ASSERT_EQ(m_client->SetScanParams(&params, &m_info, &error), S_OK) << error;
        ASSERT_EQ(m_info.dwPixelWidth, kPixels);
        ASSERT_EQ(m_info.dwPixelHeight, kLines);
    }
    // Starts, reads and stops one page; its rows and the stop's morePages.
    std::string Page(LONG& more) {
        DWORD error = 0;
        EXPECT_EQ(m_client->ScanStart(&error), S_OK) << error;
        std::string rows;
        std::vector<BYTE> buffer(16 * m_info.dwBytesPerLine);
        for (int call = 0; call < 1000; ++call) {
            LONG got = 0;
            const HRESULT hr = m_client->ScanRead(buffer.data(), static_cast<LONG>(buffer.size()), &got, &error);
            rows.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
            if (FAILED(hr) || error != 0) {
                EXPECT_EQ(hr, S_OK);
                break;
            }
        }
        EXPECT_EQ(error, GERR_SCANNER_END_OF_PAGE);
        more = -1;
        EXPECT_EQ(m_client->ScanStop(&error, &more), S_OK) << error;
        return rows;
    }
    // The page the emulator sent as its `index`th, `lines` lines long, line by line at the
    // client's stride.
    void ExpectSentPage(size_t index, const std::string& rows, unsigned lines) {
        const auto sent = m_device->Emulator().SentPages();
        ASSERT_GT(sent.size(), index);
        qvemu::PageGeometry geometry;
        geometry.width = kPixels;
        geometry.height = lines;
        geometry.channels = 3;
        geometry.bitsPerChannel = 8;
        const std::string source = qvemu::RawPage(geometry, static_cast<unsigned>(sent[index].page));
        ASSERT_EQ(qvemu::Sha256Hex(source), sent[index].sha256);
        const size_t deviceLine = geometry.BytesPerLine(), D = m_info.dwBytesPerLine;
        ASSERT_EQ(rows.size(), size_t(lines) * D);
        for (unsigned y = 0; y < lines; ++y)
            ASSERT_EQ(rows.substr(y * D, deviceLine), source.substr(y * deviceLine, deviceLine)) << "line " << y;
    }

    std::unique_ptr<qvtest::ScanDevice> m_device;
    ScriptedServer m_server;
    CLSID m_imagelink = GUID_NULL;
    BUFFER_INFO m_info = {};
    std::unique_ptr<CScanGlyxo> m_client = std::make_unique<CScanGlyxo>();
};

struct PlatenCase {
    const char* name;
    const char* scanner;
    unsigned lines;
};

// The short page ends with S_FALSE on the read that carries its last lines.
const PlatenCase kPlatenCases[] = {{"WholePage", "", kLines}, {"PageShorterThanAsked", "height=40\n", 40}};

class ClientOnPlaten : public ClientOnDevice, public ::testing::WithParamInterface<PlatenCase> {};

TEST_P(ClientOnPlaten, APageEqualsTheEmulatorsPage) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Platen, GetParam().scanner));
    ASSERT_NO_FATAL_FAILURE(Open(false));
    EXPECT_TRUE(m_client->IsFlatbedAvailable());
    EXPECT_FALSE(m_client->IsADFAvailable());
    ASSERT_NO_FATAL_FAILURE(SetParams(0));
    LONG more = 0;
    const std::string rows = Page(more);
    EXPECT_EQ(more, 1);
    ExpectSentPage(0, rows, GetParam().lines);
    DWORD error = 0;
    EXPECT_EQ(m_client->CloseSession(&error), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientOnPlaten, ::testing::ValuesIn(kPlatenCases),
                         [](const ::testing::TestParamInfo<PlatenCase>& info) { return std::string(info.param.name); });

TEST_F(ClientOnDevice, AFeederJobHoldsTheJobLockAcrossItsPages) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Feeder, "sheets=3\n"));
    ASSERT_NO_FATAL_FAILURE(Open(true));
    clienttest::ScriptedScanner& scanner = *m_server.last;
    EXPECT_TRUE(m_client->IsADFAvailable());
    EXPECT_EQ(m_client->GetMaxFeederPages(), 35u);
    ASSERT_NO_FATAL_FAILURE(SetParams(1));
    std::vector<LONG> more(3);
    for (size_t page = 0; page < 3; ++page) {
        const std::string rows = Page(more[page]);
        ExpectSentPage(page, rows, kLines);
        EXPECT_EQ(scanner.LockDepth(), page < 2 ? 1 : 0) << page;  // the job's lock only
    }
    EXPECT_EQ(more, (std::vector<LONG>{1, 1, 0}));
    EXPECT_EQ(scanner.Count("ADFStartJob"), 1u);
    const std::vector<std::string> calls = scanner.Calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"ADFEndJob", "ADFEjectMedia", "UnlockScanner"}));
}

TEST_F(ClientOnDevice, ACancelBetweenFeederPagesEndsTheJobOnce) {
    ASSERT_NO_FATAL_FAILURE(Start(ScanProfile::Feeder, "sheets=3\n"));
    ASSERT_NO_FATAL_FAILURE(Open(true));
    clienttest::ScriptedScanner& scanner = *m_server.last;
    ASSERT_NO_FATAL_FAILURE(SetParams(1));
    LONG more = 0;
    ExpectSentPage(0, Page(more), kLines);
    EXPECT_EQ(more, 1);
    std::thread canceller([&] {
        m_client->ScanCancel();
        m_client->ScanCancel();
    });
    canceller.join();
    EXPECT_EQ(scanner.Count("ADFEndJob"), 1u);
    EXPECT_EQ(scanner.Count("ADFEjectMedia"), 1u);
    EXPECT_EQ(scanner.LockDepth(), 0);
    DWORD error = 0;
    EXPECT_EQ(m_client->ScanStart(&error), E_FAIL);
    EXPECT_EQ(error, GERR_CANCEL_PRESSED);
    EXPECT_EQ(scanner.Count("StartScan"), 1u);
    EXPECT_EQ(m_client->CloseSession(&error), S_OK);
    EXPECT_EQ(m_device->Emulator().SentPages().size(), 1u);
    EXPECT_EQ(scanner.Count("ADFEndJob"), 1u);
}

}  // namespace
