// The scan path through IScanner against the device emulator: capability records, settings,
// scan start, page reading and feeder control, one table of cases over the sources (flatbed,
// feeder, duplex feeder) and the formats (raw colour, grey and 1-bit; JPEG colour and grey).
// Raw pages must equal the emulator's pages, upright: a duplex back side, which the device sends
// turned by 180 degrees, turned back (checked against a rotation written here and against the
// upright page); JPEG pages equal libjpeg-turbo's decode of the same bytes within the image pipe's
// pinned difference.
#include <windows.h>

#include "scanner/contract/DriverErrors.h"
#include "scanner/engine/RestScanEngine.h"
#include "scanner/object/Scanner.h"
#include "tests/scanner/imagepipe/oracle/JpegOracle.h"
#include "tests/support/ScanDeviceFixture.h"
#include "tools/emulator/PageData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qvtest::ScanProfile;

// The largest per-sample difference allowed between a scanned JPEG page and libjpeg-turbo's decode
// of the same bytes.
constexpr int kMaxDiffPinned = 5;
constexpr int kJpegQuality = 85;  // the emulator's default

// One scan scenario: sheets is the number of sheets loaded into the emulator. Method 0 reads one
// page, whatever the sheet count.
struct Case {
    const char* name;
    ScanProfile profile;
    USHORT method;  // 0 flatbed, 1 feeder
    bool duplex;
    ULONG mode;
    BYTE bits;
    bool jpeg;
    int sheets;
};

const Case kCases[] = {
    {"FlatbedRawColour", ScanProfile::Platen, 0, false, SCAN_MODE_COLOR, 8, false, 1},
    {"FlatbedRawGrey", ScanProfile::Platen, 0, false, SCAN_MODE_GREYSCALE, 8, false, 1},
    {"FlatbedRawBw", ScanProfile::Platen, 0, false, SCAN_MODE_BW, 1, false, 1},
    {"FlatbedJpegColour", ScanProfile::Duplex, 0, false, SCAN_MODE_COLOR, 8, true, 1},
    {"FeederRawGrey", ScanProfile::Feeder, 1, false, SCAN_MODE_GREYSCALE, 8, false, 2},
    {"FeederJpegGrey", ScanProfile::Duplex, 1, false, SCAN_MODE_GREYSCALE, 8, true, 2},
    {"DuplexRawColour", ScanProfile::Duplex, 1, true, SCAN_MODE_COLOR, 8, false, 1},
    {"DuplexRawBw", ScanProfile::Duplex, 1, true, SCAN_MODE_BW, 1, false, 2},
    {"DuplexJpegColour", ScanProfile::Duplex, 1, true, SCAN_MODE_COLOR, 8, true, 1},
};

// 75 dpi, 604/300 inch wide (151 pixels: a 1-bit line ends inside a byte), one inch long.
constexpr USHORT kResolution = 75;
// At 75 dpi, 604 × 75 / 300 = 151 pixels and 300 × 75 / 300 = 75 lines. 151 bits fill 18 bytes and
// 7 bits of a 19th byte.
constexpr ULONG kWidth = 604, kLength = 300;
constexpr unsigned kPixels = 151, kLines = 75;
constexpr ULONG kDuplexMaxHeight = 4200;  // the duplex profile's feeder, 1/300 inch

// Turns one line by 180 degrees, pixel by pixel (independent of the object's code).
std::string TurnedLine(const std::string& line, unsigned pixels, unsigned channels, unsigned bits) {
    // out starts zeroed, so in 1-bit mode only set bits are written, and fill bits and any bytes
    // after the last pixel stay 0.
    std::string out(line.size(), '\0');
    if (bits == 1) {
        for (unsigned x = 0; x < pixels; ++x) {
            const unsigned from = pixels - 1 - x;
            if ((static_cast<unsigned char>(line[from / 8]) >> (7 - from % 8)) & 1)
                out[x / 8] = static_cast<char>(out[x / 8] | (0x80 >> (x % 8)));
        }
        return out;
    }
    // For byte-sized samples, pixel x takes the channels of pixel pixels−1−x. Bytes past pixels ×
    // channels stay zero.
    for (unsigned x = 0; x < pixels; ++x)
        for (unsigned c = 0; c < channels; ++c) out[x * channels + c] = line[(pixels - 1 - x) * channels + c];
    return out;
}

class ScanPath : public ::testing::TestWithParam<Case> {
protected:
    // Each case installs the REST scan factory that the scanner object uses for its engine, and
    // TearDown resets it to null.
    void SetUp() override { SetRestScanFactory(&QVRestScan::CreateRestScan2); }
    void TearDown() override { SetRestScanFactory(nullptr); }

    // Returns null when the class object cannot be obtained. The result of CreateInstance is not
    // checked, so a failure leaves scanner null, which the test then asserts against. The factory
    // is released once the instance exists.
    static IScanner* Create() {
        IClassFactory* factory = nullptr;
        if (FAILED(CScanner::GetClassObject(CLSID_scanner, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
            return nullptr;
        IScanner* scanner = nullptr;
        factory->CreateInstance(nullptr, IID_IScanner, reinterpret_cast<void**>(&scanner));
        factory->Release();
        return scanner;
    }
};

TEST_P(ScanPath, PagesEqualTheEmulatorsPages) {
    const Case c = GetParam();
    qvtest::ScanDevice device(c.profile);
    // The sheet count is loaded into the emulator before the device starts.
    ASSERT_TRUE(device.Emulator().SetScanner("sheets=" + std::to_string(c.sheets) + "\n"));
    std::string error;
    ASSERT_TRUE(device.Start(error)) << error;

    IScanner* scanner = Create();
    ASSERT_NE(scanner, nullptr);
    IADF3* adf = nullptr;
    ICompression* compression = nullptr;
    ASSERT_EQ(scanner->QueryInterface(IID_IADF3, reinterpret_cast<void**>(&adf)), S_OK);
    ASSERT_EQ(scanner->QueryInterface(IID_ICompression, reinterpret_cast<void**>(&compression)), S_OK);
    // err starts at 77, so an error code that a call never writes shows up in the failure message.
    ULONG session = 0, err = 77;
    ASSERT_EQ(scanner->OpenScannerSession(const_cast<LPWSTR>(u"0000"), 5, &session, &err), S_OK) << err;
    ASSERT_EQ(scanner->LockScanner(session, PROCESS, 30000, &err), S_OK);

    SCANNER_CAPABILITIES flatbed = {};
    ASSERT_EQ(scanner->GetScannerCapabilities(session, &flatbed, &err), S_OK);
    // 2550 is 8.5 inches in 1/300 inch.
    EXPECT_EQ(flatbed.dwMaximumWidth, 2550u);
    EXPECT_EQ(flatbed.dwScanOptionsSupported, 0x4A02u);
    ADF3_CAPABILITIES feeder = {};
    ASSERT_EQ(adf->GetADF3Capabilities(session, &feeder, &err), S_OK);
    EXPECT_EQ(feeder.byHasADF, c.profile == ScanProfile::Platen ? 0 : 1);
    if (c.profile == ScanProfile::Duplex) {
        EXPECT_EQ(feeder.dwDuplexMaximumHeight, kDuplexMaxHeight);
        EXPECT_EQ(feeder.dwADFOptionsSupported & T_ADF_DUPLEX, T_ADF_DUPLEX);
    }
    COMPRESSION_CAPABILITIES cc = {};
    ASSERT_EQ(compression->GetCompressionCapabilities(session, &cc, &err), S_OK);
    if (c.jpeg) {
        ASSERT_EQ(compression->SetCompressionType(session, T_COMPRESS_JPEG, &err), S_OK);
    }
    // Feeder cases set the ADF options and start the job before the scan parameters are set.
    // Duplex adds T_ADF_DUPLEX to multipage flow.
    if (c.method == 1) {
        ASSERT_EQ(adf->SetADFOptions(session, (c.duplex ? T_ADF_DUPLEX : 0) | T_ADF_MULTIPAGE_FLOW, &err), S_OK);
        ASSERT_EQ(adf->ADFStartJob(session, &err), S_OK);
    }
    SCANNER_PARAMETERS params = {};
    params.dwWidth = kWidth;
    params.dwLength = kLength;
    params.dwScanMode = c.mode;
    params.byBitsPerChannel = c.bits;
    params.wXResolution = params.wYResolution = kResolution;
    params.wScanMethod = c.method;
    ASSERT_EQ(scanner->SetScannerParameters(session, &params, &err), S_OK) << err;
    BUFFER_INFO info = {};
    ASSERT_EQ(scanner->GetBufferInfo(session, &params, &info, &err), S_OK);
    const unsigned channels = c.mode == SCAN_MODE_COLOR ? 3 : 1;
    const unsigned bits = c.mode == SCAN_MODE_BW ? 1 : 8;
    ASSERT_EQ(info.dwPixelWidth, kPixels);
    ASSERT_EQ(info.dwPixelHeight, kLines);
    // D is the scanner's line length and may be longer than the device's line; the rows below
    // compare only the device's bytes from each D-byte line.
    const ULONG D = info.dwBytesPerLine;

    // Flatbed reads one page, the feeder reads one page per sheet and duplex reads two per sheet,
    // so DuplexRawBw with 2 sheets reads 4 pages.
    const int pages = c.method == 0 ? 1 : c.sheets * (c.duplex ? 2 : 1);
    std::vector<std::string> scanned;
    for (int page = 0; page < pages; ++page) {
        ASSERT_EQ(scanner->StartScan(session, &err), S_OK) << "page " << page << " error " << err;
        std::string rows;
        // Reads 16 lines at a time. The bytes from the final, non-S_OK call are still appended,
        // and the cap of 1000 calls turns a read that never ends into a failure instead of a hang.
        std::vector<BYTE> block(16 * D);
        HRESULT hr = S_OK;
        for (int call = 0; call < 1000; ++call) {
            ULONG got = 0;
            hr = scanner->ReadScanEx(session, block.data(), static_cast<ULONG>(block.size()), &got, &err);
            rows.append(reinterpret_cast<const char*>(block.data()), got);
            if (hr != S_OK) break;
        }
        // The end of a page is reported differently by source: S_FALSE with error 0 on the
        // flatbed, and E_FAIL with GERR_SCANNER_END_OF_PAGE from the feeder.
        if (c.method == 0) {
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_EQ(err, 0u);
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(err, GERR_SCANNER_END_OF_PAGE);
        }
        EXPECT_EQ(scanner->StopScan(session, &err), S_OK) << err;
        scanned.push_back(rows);
    }
    if (c.method == 1) {
        EXPECT_EQ(adf->ADFEndJob(session, &err), S_OK);
    }
    EXPECT_EQ(scanner->UnlockScanner(session, &err), S_OK);
    EXPECT_EQ(scanner->CloseScannerSession(session, &err), S_OK);
    compression->Release();
    adf->Release();
    scanner->Release();

    // The pages the emulator sent: their seeds and geometry.
    const auto sent = device.Emulator().SentPages();
    // The emulator records one entry per page read, holding that page's seed and the SHA-256 of
    // the bytes it sent.
    ASSERT_EQ(sent.size(), static_cast<size_t>(pages));
    qvemu::PageGeometry geometry;
    geometry.width = kPixels;
    // A duplex page is the feeder's full 4200 × 75 / 300 = 1050 lines. The scanner returns only
    // the 75 requested lines.
    geometry.height = c.method == 1 && c.duplex ? kDuplexMaxHeight * kResolution / 300 : kLines;
    geometry.channels = channels;
    // JPEG pages are compared after decoding to 8 bits per channel.
    geometry.bitsPerChannel = c.jpeg ? 8 : bits;
    const size_t deviceLine = geometry.BytesPerLine();
    for (int page = 0; page < pages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const unsigned seed = static_cast<unsigned>(sent[page].page);
        // The device sends a back side turned, as a duplex feeder does; the scanner turns it back.
        const bool back = c.duplex && page % 2 == 1;
        geometry.turned = back;
        std::string source;
        if (c.jpeg) {
            // The JPEG stream is rebuilt from the geometry, seed, quality and feeder flag. Its
            // hash must equal the hash of the bytes that were sent, so the reference decode is of
            // the same stream.
            const std::string jpeg = qvemu::JpegPage(geometry, seed, kJpegQuality, c.method == 1);
            ASSERT_EQ(qvemu::Sha256Hex(jpeg), sent[page].sha256);
            const qvtest::RefImage ref = qvtest::DecodeJpegRef(std::vector<BYTE>(jpeg.begin(), jpeg.end()));
            ASSERT_TRUE(ref.ok) << ref.error;
            source.assign(ref.pixels.begin(), ref.pixels.end());
        } else {
            source = qvemu::RawPage(geometry, seed);
            ASSERT_EQ(qvemu::Sha256Hex(source), sent[page].sha256);
        }
        // The page exactly as long as requested, each line D bytes with the device's bytes first.
        ASSERT_EQ(scanned[page].size(), size_t(kLines) * D);
        std::string expected, got;
        for (unsigned y = 0; y < kLines; ++y) {
            std::string line = back ? TurnedLine(source.substr(size_t(geometry.height - 1 - y) * deviceLine, deviceLine),
                                                 kPixels, channels, geometry.bitsPerChannel)
                                    : source.substr(size_t(y) * deviceLine, deviceLine);
            expected += line;
            got += scanned[page].substr(size_t(y) * D, deviceLine);
        }
        if (c.jpeg) {
            // JPEG pages only need to be within kMaxDiffPinned of the reference decode; raw pages
            // must match byte for byte.
            EXPECT_LE(qvtest::MaxDiff(std::vector<BYTE>(got.begin(), got.end()),
                                      std::vector<BYTE>(expected.begin(), expected.end())),
                      kMaxDiffPinned);
        } else {
            EXPECT_TRUE(got == expected) << "the page differs from the emulator's";
            // Every raw page reads upright: the first lines of the side.
            qvemu::PageGeometry upright = geometry;
            upright.turned = false;
            upright.height = kLines;
            EXPECT_TRUE(expected == qvemu::RawPage(upright, seed));
        }
    }
}

// Each instantiation is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Sources, ScanPath, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
