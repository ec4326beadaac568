// The scan path's mended faults through IScanner against the device emulator: a rejected
// parameter set, a read without a line stride, feeder capabilities after a reopen and the duplex
// choice of SetADFOptions, a short duplex back side with a top offset, a cancel on a buffered back
// side, and a page whose device line length is 0.
#include <windows.h>

#include "scanner/contract/DriverErrors.h"
#include "scanner/engine/RestScanEngine.h"
#include "scanner/object/Scanner.h"
#include "tests/support/ScanDeviceFixture.h"
#include "tools/emulator/PageData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scanfaults {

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
    }
    void Start(ScanProfile profile, const std::string& scanner) {
        SetRestScanFactory(&QVRestScan::CreateRestScan2);
        m_device = std::make_unique<qvtest::ScanDevice>(profile);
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
    qvemu::PageGeometry g;
    g.width = kWidthPixels;
    g.height = 60;
    g.channels = 1;
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        const std::string source = qvemu::RawPage(g, static_cast<unsigned>(sent[page].page));
        std::string expected;
        for (unsigned y = 0; y < 60; ++y)
            for (unsigned x = 0; x < kWidthPixels; ++x)
                expected += page % 2 ? source[size_t(59 - y) * kWidthPixels + (kWidthPixels - 1 - x)]
                                     : source[size_t(y) * kWidthPixels + x];
        EXPECT_TRUE(pages[page] == expected);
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

}  // namespace scanfaults
