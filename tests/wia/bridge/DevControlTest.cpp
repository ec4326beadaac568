// The device control bridge against the scripted scanner, on the virtual clock: the error mapping
// (the whole table), requests turned into scanner parameters (the area kept inside the source,
// data types, feeder options, content type, compression), the tone settings (the device's
// defaults, the scanner's own tone parameters and threshold, or gamma tables in their place, and
// table shapes a device may claim), the sources' capabilities, and the page operations' results.
#include "tests/support/ScopedRoot.h"
#include "tests/wia/client/ScriptedScanner.h"
#include "wia/bridge/GlyxoDevUtil.h"
#include "wia/bridge/WiaDevControl.h"

#include "platform/clock.h"
#include "scanner/contract/DriverErrors.h"
#include "win/wia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using clienttest::ReadAnswer;
using clienttest::ScannerScript;
using clienttest::ScriptedScanner;
using clienttest::ScriptedServer;
using ZQWIA::CGlyxoDevUtil;
using ZQWIA::IWiaDevControl;
using ZQWIA::SCAN_REQUEST;

// Each case pairs the HRESULT a scanner call returned and the device error code beside it, and
// gives the WIA result. With code 0 the HRESULT decides (S_OK, S_FALSE, or a general error for
// E_FAIL). A non-zero code decides even beside S_OK, as code 14 shows, and some codes also look at
// the HRESULT: with code 3 the three rediscovery results give a reservation failure and anything
// else offline, and with code 16 only GLYXO_E_DEVICE_ABORT gives E_ABORT.
TEST(MapGlyxoError, EveryErrorCodeHasItsWiaResult) {
    // E_FAIL carries the cases whose result depends only on the error code.
    const HRESULT fail = E_FAIL;
    struct Case {
        HRESULT hr;
        DWORD error;
        HRESULT wia;
    } cases[] = {
        {S_OK, 0, S_OK},
        {S_FALSE, 0, S_FALSE},
        {fail, 0, WIA_ERROR_GENERAL_ERROR},
        {fail, 1, WIA_ERROR_INVALID_DRIVER_RESPONSE},
        {fail, 2, WIA_ERROR_INVALID_DRIVER_RESPONSE},
        {fail, 4, WIA_ERROR_INVALID_DRIVER_RESPONSE},
        {fail, 13, WIA_ERROR_INVALID_DRIVER_RESPONSE},
        {S_OK, 14, WIA_ERROR_INVALID_DRIVER_RESPONSE},
        // Not found: a rediscovery failure is a failed reservation, anything else offline.
        {GLYXO_E_SNF_REDISCOVERY, 3, WIA_ERROR_NETWORK_RESERVATION_FAILED},
        {GLYXO_E_SNF_REDISCOVERY_NO_NETWORK_DATA, 3, WIA_ERROR_NETWORK_RESERVATION_FAILED},
        {GLYXO_E_SNF_REDISCOVERY_CCI, 3, WIA_ERROR_NETWORK_RESERVATION_FAILED},
        {static_cast<HRESULT>(0x80040009), 3, WIA_ERROR_OFFLINE},
        {static_cast<HRESULT>(0x80040010), 3, WIA_ERROR_OFFLINE},
        {fail, 3, WIA_ERROR_OFFLINE},
        {fail, 5, WIA_ERROR_DEVICE_LOCKED},
        {fail, 6, WIA_ERROR_LAMP_OFF},
        {fail, 17, WIA_ERROR_LAMP_OFF},
        {fail, 300, WIA_ERROR_LAMP_OFF},
        {fail, 8, E_OUTOFMEMORY},
        {fail, 10, E_NOTIMPL},
        {GLYXO_E_SCONF_REJECTED, 12, WIA_ERROR_NETWORK_RESERVATION_FAILED},
        {GLYXO_E_SCONF_BUSY, 12, WIA_ERROR_NETWORK_RESERVATION_FAILED},
        {GLYXO_E_SCONF_FIREWALL, 12, WIA_ERROR_NETWORK_RESERVATION_FAILED},
        {static_cast<HRESULT>(0x80040022), 12, WIA_ERROR_DEVICE_COMMUNICATION},
        {fail, 12, WIA_ERROR_DEVICE_COMMUNICATION},
        {GLYXO_E_DEVICE_ABORT, 16, E_ABORT},
        {fail, 16, S_FALSE},
        {fail, 18, WIA_ERROR_BUSY},
        {fail, 400, WIA_ERROR_BUSY},
        {fail, 100, WIA_ERROR_PAPER_JAM},
        {fail, 104, WIA_ERROR_PAPER_JAM},
        {fail, 101, WIA_ERROR_PAPER_EMPTY},
        {fail, 103, WIA_ERROR_COVER_OPEN},
        {fail, 105, WIA_ERROR_PAPER_PROBLEM},
        {fail, 112, WIA_ERROR_PAPER_PROBLEM},
        {fail, 401, WIA_ERROR_NETWORK_RESERVATION_FAILED},
    };
    // The HRESULT is printed in hex so a failing case can be found in the table by its code.
    for (const Case& c : cases)
        EXPECT_EQ(CGlyxoDevUtil::MapGlyxoError(c.hr, c.error), c.wia) << std::hex << c.hr << std::dec << " " << c.error;
    // Every other code is a communication failure.
    for (DWORD error : {7u, 9u, 11u, 15u, 19u, 99u, 102u, 113u, 299u, 301u, 320u, 399u, 402u, 0xFFFFFFFFu})
        EXPECT_EQ(CGlyxoDevUtil::MapGlyxoError(fail, error), WIA_ERROR_DEVICE_COMMUNICATION) << error;
}

// The scripted flatbed and feeder (no duplex) with duplex extents, gamma tables of 256 one-byte
// entries up to 255, and resolutions 150, 250 and 400 on the flatbed.
ScannerScript BridgeScript() {
    // Starts from the feeder script, so the page count, optical resolution and the feeder's own
    // extents the later tests expect come from it; only the flatbed's gamma shape, the duplex
    // extents and the flatbed's resolutions are set here.
    ScannerScript script = clienttest::FeederScript();
    script.flatbed.dwGammaEntriesPerChannel = 256;
    script.flatbed.dwGammaBytesPerEntry = 1;
    script.flatbed.dwGammaMaxEntryValue = 255;
    // Extents are in 1/300 inch: the feeder's minimum is one inch square, the duplex area 8 by 13
    // inches at most and 2 by 2 inches at least.
    script.adf2.dwMinimumWidth = 300;
    script.adf2.dwMinimumHeight = 300;
    script.adf2.dwDuplexMaximumWidth = 2400;
    script.adf2.dwDuplexMaximumHeight = 3900;
    script.adf2.dwDuplexMinimumWidth = 600;
    script.adf2.dwDuplexMinimumHeight = 600;
    script.adf2.byColorBitsPerChannel[0] = 8;
    script.adf2.byGreyBitsPerChannel[0] = 8;
    // The first resolution table is the flatbed's; with three discrete values, 150 is the default
    // and 250 the one nearest 300 in the source test.
    RESCCD_CAPABILITIES& flatbed = script.resCCD[0];
    flatbed.wDiscreteResCount = 3;
    flatbed.wDiscreteRes[0] = {150, 150, 1};
    flatbed.wDiscreteRes[1] = {250, 250, 1};
    flatbed.wDiscreteRes[2] = {400, 400, 1};
    return script;
}

// Each test gets a fresh scripted server and device control; the script must be edited before
// Open, because the control reads the device's capabilities and defaults when the session opens.
class Bridge : public ::testing::Test {
protected:
    // COM is initialised multithreaded before the server is installed, so the control's scanner
    // objects are created in that apartment.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_server.script = BridgeScript();
        ScriptedServer::Serve(&m_server);
    }
    // The control is destroyed first, while the scripted server and COM are still in place for it
    // to release its session.
    void TearDown() override {
        m_control.reset();
        ScriptedServer::Serve(nullptr);
        CoUninitialize();
    }

    // The class id points the session at the scripted scanner rather than a real one.
    HRESULT Open() {
        ZQWIA::DEVICE_PARAMETERS parameters;
        parameters.DevName = u"0005";
        parameters.IOType = 1;
        parameters.clsidGlyxo = clienttest::kScriptedClsid;
        return m_control->OpenSession(parameters);
    }
    // The scanner parameters a request became.
    SCANNER_PARAMETERS Sent(const SCAN_REQUEST& request, HRESULT expected = S_OK) {
        ZQWIA::SCAN_IMAGE_INFO info;
        EXPECT_EQ(m_control->SetScanParameters(&request, &info), expected);
        return Scanner().LastParameters();
    }
    // Letter at 300 dpi is 2550 by 3300 units; source 0 is the flatbed and 1 the feeder, matching
    // the scan method the scanner receives.
    static SCAN_REQUEST Letter(LONG source = 0) {
        SCAN_REQUEST request;
        request.lSource = source;
        request.dXExtent = 8.5;
        request.dYExtent = 11;
        request.lResolution = 300;
        request.lDataType = ZQWIA::kDataTypeColour;
        return request;
    }
    // The scanner the server made for the current session; call counts and last parameters belong
    // to it, so counts start afresh after a reopen.
    ScriptedScanner& Scanner() { return *m_server.last; }

    // Declared before the control, so the clock outlives it.
    plat::clock::VirtualClock m_clock{1000};
    qvtest::ScopedRoot m_root;
    ScriptedServer m_server;
    std::unique_ptr<IWiaDevControl> m_control{ZQWIA::CreateGlyxoDevControl()};
};

// Positions and sizes in inches become 1/300 inch, rounded to the nearest unit, then kept inside
// the source. For "wider than the bed from 1 inch", left is 300 and the 2700-unit width is cut to
// 2550 - 300 = 2250. For "starting below the bed", top 6000 is pulled back to 3508 - 150 = 3358 so
// the minimum 150 lines still fit, and the length is cut to those 150.
TEST_F(Bridge, RequestedAreasStayInsideTheSource) {
    ASSERT_EQ(Open(), S_OK);
    // NaN must not survive into an unsigned field: the undefined top becomes 0, and a height of
    // 1e300 is cut to the bed's 3508.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        LONG source;
        BOOL duplex;
        double x, y, width, height;
        ULONG left, top, sentWidth, length;
    } cases[] = {
        // Flatbed: 2550 x 3508 at most, 150 x 150 at least (1/300 inch).
        {"letter", 0, FALSE, 0, 0, 8.5, 11, 0, 0, 2550, 3300},
        {"wider than the bed from 1 inch", 0, FALSE, 1, 0, 9, 11, 300, 0, 2250, 3300},
        {"smaller than the minimum", 0, FALSE, 0.25, 0.25, 0.1, 0.2, 75, 75, 150, 150},
        {"starting below the bed", 0, FALSE, 0, 20, 1, 1, 0, 3358, 300, 150},
        {"rounded to the nearest unit", 0, FALSE, 0.0035, 0.0049, 1.0017, 1.0016, 1, 1, 301, 300},
        {"negative and undefined values", 0, FALSE, -2, nan, -1, 1e300, 0, 0, 150, 3508},
        // Feeder: 2550 x 4200 and 300 x 300; duplex 2400 x 3900 and 600 x 600.
        {"legal from the feeder", 1, FALSE, 0, 0, 8.5, 14, 0, 0, 2550, 4200},
        {"legal from the duplex feeder", 1, TRUE, 0, 0, 8.5, 14, 0, 0, 2400, 3900},
        {"small from the duplex feeder", 1, TRUE, 0, 0, 1, 1, 0, 0, 600, 600},
    };
    // Each case starts from Letter, so fields the case does not set keep the letter values; the
    // session stays open across cases.
    for (const Case& c : cases) {
        SCAN_REQUEST request = Letter(c.source);
        request.bDuplex = c.duplex;
        request.dXPos = c.x;
        request.dYPos = c.y;
        request.dXExtent = c.width;
        request.dYExtent = c.height;
        const SCANNER_PARAMETERS sent = Sent(request);
        EXPECT_EQ(sent.dwLeft, c.left) << c.what;
        EXPECT_EQ(sent.dwTop, c.top) << c.what;
        EXPECT_EQ(sent.dwWidth, c.sentWidth) << c.what;
        EXPECT_EQ(sent.dwLength, c.length) << c.what;
        EXPECT_EQ(sent.wScanMethod, c.source) << c.what;
    }
}

// The flatbed supports content type, threshold and tone parameters, while the feeder script
// advertises no content type, so only flatbed requests carry T_CONTENT_TYPE. Data type 4 gives
// colour at 8 bits, 2 grey on the green channel, 1 black and white at 1 bit, and 3 gives mode and
// bits 0. Content types 2 and 3 pass through, while 0 and 7 become 0. Compression 1 gives
// SetCompressionOption(1,0), and any other value gives SetCompressionType(1).
TEST_F(Bridge, RequestsChooseModeFeederFlowContentTypeAndCompression) {
    m_server.script.flatbed.dwScanOptionsSupported = T_CONTENT_TYPE | T_BW_THRESHOLD | T_TONEMAP_PARAMETERS;
    ASSERT_EQ(Open(), S_OK);
    struct Case {
        const char* what;
        LONG source, dataType;
        BOOL duplex, allPages;
        LONG contentType, compression;
        ULONG mode;
        BYTE bits;
        USHORT greyChannel;
        BYTE content;  // 0xFF: no content type sent
        const char* feederCall;   // the SetADFOptions call, or ""
        const char* compressionCall;
    } cases[] = {
        {"colour", 0, 4, FALSE, FALSE, 2, 1, SCAN_MODE_COLOR, 8, 0, 2, "", "SetCompressionOption(1,0)"},
        {"greyscale", 0, 2, FALSE, FALSE, 3, 0, SCAN_MODE_GREYSCALE, 8, GREY_CHANNEL_GREEN, 3, "",
         "SetCompressionType(1)"},
        {"black and white", 0, 1, FALSE, FALSE, 0, 0, SCAN_MODE_BW, 1, GREY_CHANNEL_GREEN, 0, "",
         "SetCompressionType(1)"},
        {"unknown data type, content and compression", 0, 3, FALSE, FALSE, 7, 2, 0, 0, 0, 0, "",
         "SetCompressionType(1)"},
        // The feeder offers single and multiple page flow but no content type.
        {"all pages", 1, 4, FALSE, TRUE, 2, 0, SCAN_MODE_COLOR, 8, 0, 0xFF, "SetADFOptions(4)",
         "SetCompressionType(1)"},
        {"one page, duplex", 1, 4, TRUE, FALSE, 2, 0, SCAN_MODE_COLOR, 8, 0, 0xFF, "SetADFOptions(3)",
         "SetCompressionType(1)"},
    };
    for (const Case& c : cases) {
        // The scanner's call log grows over the session, so only the calls made after this mark
        // are searched.
        const size_t before = Scanner().Calls().size();
        SCAN_REQUEST request = Letter(c.source);
        request.lDataType = c.dataType;
        request.bDuplex = c.duplex;
        request.bAllPages = c.allPages;
        request.lContentType = c.contentType;
        request.lCompression = c.compression;
        const SCANNER_PARAMETERS sent = Sent(request);
        EXPECT_EQ(sent.dwScanMode, c.mode) << c.what;
        EXPECT_EQ(sent.byBitsPerChannel, c.bits) << c.what;
        EXPECT_EQ(sent.wGreyChannel, c.greyChannel) << c.what;
        EXPECT_EQ(sent.wXResolution, 300) << c.what;
        EXPECT_EQ(sent.wYResolution, 300) << c.what;
        EXPECT_EQ((sent.dwScanOptions & T_CONTENT_TYPE) != 0, c.content != 0xFF) << c.what;
        if (c.content != 0xFF) {
            EXPECT_EQ(sent.byContentType, c.content) << c.what;
        }
        const std::vector<std::string> all = Scanner().Calls();
        const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
        auto has = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
        // An empty feeder call skips the check; it does not assert that SetADFOptions was absent.
        if (*c.feederCall) {
            EXPECT_TRUE(has(c.feederCall)) << c.what;
        }
        EXPECT_TRUE(has(c.compressionCall)) << c.what;
    }
}

// The device's maximum gamma entry is 1023 while requests use 0 to 255, so highlight, shadow and
// threshold defaults are scaled down on open and back up when sent, truncating each way. Shadow
// 100 x 255 / 1023 = 24.9 reads as 24 and goes back as 96, and highlight 900 comes back as 898.
TEST_F(Bridge, ToneDefaultsComeFromTheDeviceWithinTheirRanges) {
    ScannerScript& script = m_server.script;
    script.flatbed.dwScanOptionsSupported = T_TONEMAP_PARAMETERS | T_BW_THRESHOLD;
    script.flatbed.dwGammaMaxEntryValue = 1023;
    // Values read from the device by name when the session opens; the gamma and brightness
    // defaults pass through unchanged.
    script.hwValues = {{u"PROPVAL_DEFAULT_TM_GAMMA", 2200},   {u"PROPVAL_DEFAULT_TM_BRIGHTNESS", 100},
                       {u"PROPVAL_DEFAULT_TM_CONTRAST", 205}, {u"PROPVAL_DEFAULT_TM_HIGHLIGHT", 900},
                       {u"PROPVAL_DEFAULT_TM_SHADOW", 100},   {u"PROPVAL_DEFAULT_BW_THRESHOLD", 512}};
    ASSERT_EQ(Open(), S_OK);
    ZQWIA::TONE_DEFAULTS defaults;
    m_control->GetDefaultTonemap(&defaults);
    EXPECT_EQ(defaults.lGamma, 2200);
    EXPECT_EQ(defaults.lBrightness, 100);
    EXPECT_EQ(defaults.lContrast, 128);  // 205 is out of range
    EXPECT_EQ(defaults.lHighlight, 224);  // 900 x 255 / 1023
    EXPECT_EQ(defaults.lShadow, 24);
    ZQWIA::FLATBED_INFO flatbed;
    ASSERT_EQ(m_control->GetSourceInfo(&flatbed), S_OK);
    EXPECT_EQ(flatbed.caps.dwDefaultThreshold, 127u);  // 512 x 255 / 1023

    // The scanner applies them: brightness 500 around 100, contrast 500 around 128, the
    // threshold scaled to its range.
    SCAN_REQUEST request = Letter();
    // A request value of 500 moves half the way from the device default toward 255, and -1000 or
    // 1000 reach 0 or 255, as the black-and-white request below shows.
    request.lBrightness = 500;
    request.lContrast = 500;
    SCANNER_PARAMETERS sent = Sent(request);
    EXPECT_EQ(sent.dwScanOptions & T_TONEMAP_PARAMETERS, T_TONEMAP_PARAMETERS);
    EXPECT_EQ(sent.tonemap.byBrightness, 178);  // 100 + round(0.5 x 155)
    EXPECT_EQ(sent.tonemap.byContrast, 192);    // 128 + round(0.5 x 127)
    EXPECT_EQ(sent.tonemap.wGamma, 2200);
    EXPECT_EQ(sent.tonemap.wHighlight, 898);  // 224 x 1023 / 255
    EXPECT_EQ(sent.tonemap.wShadow, 96);
    request.lDataType = ZQWIA::kDataTypeBlackAndWhite;
    request.lBrightness = -1000;
    request.lContrast = 1000;
    request.lThreshold = 200;
    sent = Sent(request);
    EXPECT_EQ(sent.dwScanOptions & T_BW_THRESHOLD, T_BW_THRESHOLD);
    EXPECT_EQ(sent.dwBWThreshold, 802u);  // 200 x 1023 / 255
    EXPECT_EQ(sent.tonemap.byBrightness, 0);
    EXPECT_EQ(sent.tonemap.byContrast, 255);
    // With tone parameters supported, no gamma table is sent for either request.
    EXPECT_EQ(Scanner().Count("SetGammaTable"), 0u);
}

// A highlight default of 600 is refused: highlight falls back to 255 and shadow to 0, and the
// shadow's default is then never read from the device.
TEST_F(Bridge, HighlightOutOfRangeKeepsShadowAndNoMaximumReadsNoScaledDefaults) {
    m_server.script.flatbed.dwGammaMaxEntryValue = 1023;
    m_server.script.hwValues = {{u"PROPVAL_DEFAULT_TM_HIGHLIGHT", 600}, {u"PROPVAL_DEFAULT_TM_SHADOW", 100}};
    ASSERT_EQ(Open(), S_OK);
    ZQWIA::TONE_DEFAULTS defaults;
    m_control->GetDefaultTonemap(&defaults);
    EXPECT_EQ(defaults.lHighlight, 255);
    EXPECT_EQ(defaults.lShadow, 0);
    EXPECT_EQ(Scanner().Count("GetHWPropValue(PROPVAL_DEFAULT_TM_SHADOW)"), 0u);

    // Closing and reopening makes the control read the edited script; with no maximum gamma value,
    // only the gamma default is still read.
    m_control->CloseSession();
    m_server.script.flatbed.dwGammaMaxEntryValue = 0;
    ASSERT_EQ(Open(), S_OK);
    EXPECT_EQ(Scanner().Count("GetHWPropValue(PROPVAL_DEFAULT_TM_HIGHLIGHT)"), 0u);
    EXPECT_EQ(Scanner().Count("GetHWPropValue(PROPVAL_DEFAULT_BW_THRESHOLD)"), 0u);
    EXPECT_EQ(Scanner().Count("GetHWPropValue(PROPVAL_DEFAULT_TM_GAMMA)"), 1u);
}

// The bridge script's flatbed advertises no tone or threshold options, so tone reaches the scanner
// only as a 256-entry table. At default brightness and contrast it is the identity, and for black
// and white at threshold 128 entries 0 to 127 are 0 and the rest 255.
TEST_F(Bridge, WithoutToneParametersGammaTablesAreSent) {
    // No T_TONEMAP_PARAMETERS, no T_BW_THRESHOLD: 256 entries of one byte up to 255.
    ASSERT_EQ(Open(), S_OK);
    SCAN_REQUEST request = Letter();
    Sent(request);
    std::vector<BYTE> table = Scanner().LastGammaTable();
    ASSERT_EQ(table.size(), 256u);
    for (size_t i = 0; i < table.size(); ++i) ASSERT_EQ(table[i], i) << "identity at the defaults, entry " << i;
    EXPECT_EQ(Scanner().LastParameters().dwScanOptions & (T_TONEMAP_PARAMETERS | T_BW_THRESHOLD), 0u);

    request.lDataType = ZQWIA::kDataTypeBlackAndWhite;
    request.lThreshold = 128;
    Sent(request);
    table = Scanner().LastGammaTable();
    ASSERT_EQ(table.size(), 256u);
    for (size_t i = 0; i < table.size(); ++i) ASSERT_EQ(table[i], i < 128 ? 0 : 255) << "threshold entry " << i;
    EXPECT_EQ(Scanner().Count("SetGammaTable(256)"), 2u);
}

// Each shape the device claims is one the bridge cannot build: a curve whose length is not 256,
// two-byte entries, or a size such as 0x10000 x 0xFFFF bytes, near 4 GiB. The request fails with
// E_FAIL before any table is sent or buffer info is asked for.
TEST_F(Bridge, GammaTableShapesThatCannotBeBuiltFailTheRequest) {
    struct Case {
        const char* what;
        ULONG entries;
        USHORT bytesPerEntry;
        LONG dataType;
    } cases[] = {
        {"a curve of 300 entries", 300, 1, ZQWIA::kDataTypeColour},
        {"256 entries of two bytes", 256, 2, ZQWIA::kDataTypeGreyscale},
        {"a claimed 2^28 entries", 0x10000000u, 1, ZQWIA::kDataTypeColour},
        {"a claimed threshold table of 4 GiB", 0x10000u, 0xFFFF, ZQWIA::kDataTypeBlackAndWhite},
    };
    // The script is edited before each Open and the session closed at the end, so each case's
    // shape is read at its own open.
    for (const Case& c : cases) {
        m_server.script.flatbed.dwGammaEntriesPerChannel = c.entries;
        m_server.script.flatbed.dwGammaBytesPerEntry = c.bytesPerEntry;
        ASSERT_EQ(Open(), S_OK) << c.what;
        SCAN_REQUEST request = Letter();
        request.lDataType = c.dataType;
        ZQWIA::SCAN_IMAGE_INFO info;
        EXPECT_EQ(m_control->SetScanParameters(&request, &info), E_FAIL) << c.what;
        EXPECT_EQ(Scanner().Count("SetGammaTable"), 0u) << c.what;
        EXPECT_EQ(Scanner().Count("GetBufferInfo"), 0u) << c.what;
        m_control->CloseSession();
    }
}

// Extents come back in inches (the flatbed's 150-unit minimum height is 0.5), and byDataTypes is a
// bit set where the flatbed's 7 includes black and white and the feeder's 6 does not.
TEST_F(Bridge, SourcesDescribeExtentsResolutionsDataTypesAndRegistration) {
    m_server.script.adf2.dwScanOptionsSupported = T_CONTENT_TYPE;
    ASSERT_EQ(Open(), S_OK);
    ZQWIA::FLATBED_INFO flatbed;
    ASSERT_EQ(m_control->GetSourceInfo(&flatbed), S_OK);
    EXPECT_EQ(flatbed.byPresent, 1);
    EXPECT_DOUBLE_EQ(flatbed.caps.dMaxWidth, 8.5);
    EXPECT_DOUBLE_EQ(flatbed.caps.dMinHeight, 0.5);
    EXPECT_EQ(flatbed.caps.resolutions, (std::vector<DWORD>{150, 250, 400}));
    EXPECT_EQ(flatbed.caps.dwDefaultResolution, 150u);  // 150 and 250 are as near to 200: the first
    EXPECT_EQ(flatbed.caps.dwResolution300, 250u);
    EXPECT_EQ(flatbed.caps.dwOpticalResolution, 1200u);
    EXPECT_EQ(flatbed.caps.byDataTypes, 7);
    EXPECT_EQ(flatbed.caps.byThresholdAvailable, 1);
    EXPECT_EQ(flatbed.caps.byToneAvailable, 1);
    EXPECT_EQ(flatbed.caps.byContentTypeAvailable, 0);
    EXPECT_EQ(flatbed.caps.dwDefaultThreshold, 128u);

    ZQWIA::FEEDER_INFO feeder;
    ASSERT_EQ(m_control->GetSourceInfo(&feeder), S_OK);
    EXPECT_EQ(feeder.byPresent, 1);
    EXPECT_EQ(feeder.byDuplex, 0);
    EXPECT_EQ(feeder.dwMaxPages, 35u);
    EXPECT_EQ(feeder.dwRegistration, 1u);
    EXPECT_EQ(feeder.caps.byDataTypes, 6);  // no black and white: no threshold either
    EXPECT_EQ(feeder.caps.byThresholdAvailable, 0);
    EXPECT_EQ(feeder.caps.byContentTypeAvailable, 1);
    EXPECT_DOUBLE_EQ(feeder.caps.dMaxHeight, 14);
    m_control->CloseSession();

    // The registration follows the feeder's kind; kind 3 also moves the area by its left offset.
    m_server.script.offered.push_back(IID_IADF4);
    m_server.script.adf4Extended.dwMaximumWidth = 2550;
    m_server.script.adf4Extended.dwMaximumHeight = 4200;
    m_server.script.adf4Extended.wLeftOffset = 40;
    const std::pair<USHORT, DWORD> kinds[] = {{1, 0}, {2, 2}, {3, 0}, {4, 1}};
    for (const auto& [kind, registration] : kinds) {
        // The feeder flag is set again on every pass, before each Open reads the script.
        m_server.script.adf4.byHasADF = 1;
        m_server.script.adf4Extended.wFeederKind = kind;
        ASSERT_EQ(Open(), S_OK);
        ASSERT_EQ(m_control->GetSourceInfo(&feeder), S_OK);
        EXPECT_EQ(feeder.dwRegistration, registration) << kind;
        SCAN_REQUEST request = Letter(1);
        request.dXPos = 0.5;
        request.dXExtent = 1;
        EXPECT_EQ(Sent(request).dwLeft, kind == 3 ? 190u : 150u) << kind;
        m_control->CloseSession();
    }
}

// Without a session the page operations return E_UNEXPECTED, the property reads E_NOTIMPL, and
// ScanCancel is only required to return.
TEST_F(Bridge, PageOperationsNeedASessionAndMapTheScannersFailures) {
    // Closed: the page operations are unexpected; the property reads find no interface.
    ZQWIA::FLATBED_INFO flatbed;
    ZQWIA::FEEDER_INFO feeder;
    SCAN_REQUEST request = Letter();
    ZQWIA::SCAN_IMAGE_INFO info;
    BYTE ready = 0, buffer[64] = {};
    LONG more = 0, read = 0;
    DWORD value = 7;
    BSTR text = nullptr;
    EXPECT_EQ(m_control->GetSourceInfo(&flatbed), E_UNEXPECTED);
    EXPECT_EQ(m_control->GetSourceInfo(&feeder), E_UNEXPECTED);
    EXPECT_EQ(m_control->GetSourceReady(FALSE, &ready), E_UNEXPECTED);
    EXPECT_EQ(m_control->SetScanParameters(&request, &info), E_UNEXPECTED);
    EXPECT_EQ(m_control->ScanStart(), E_UNEXPECTED);
    EXPECT_EQ(m_control->ScanStop(&more), E_UNEXPECTED);
    EXPECT_EQ(m_control->ScanRead(buffer, sizeof(buffer), &read), E_UNEXPECTED);
    EXPECT_EQ(m_control->GetHWPropValue(1, &value), E_NOTIMPL);
    EXPECT_EQ(m_control->GetHWPropString(1, &text), E_NOTIMPL);
    m_control->ScanCancel();

    // A failed open leaves no session, so ScanStart is still unexpected afterwards.
    m_server.script.failures["OpenScannerSession"] = {E_FAIL, GERR_SCANNER_LOCK_FAILED};
    EXPECT_EQ(Open(), WIA_ERROR_DEVICE_LOCKED);
    EXPECT_EQ(m_control->ScanStart(), E_UNEXPECTED);
    m_control.reset(ZQWIA::CreateGlyxoDevControl());  // as the minidriver does after a failed open
    m_server.script.failures.clear();
    // The front panel's capability value and shortcut string are what the property reads below
    // return; with this script the control reports JPEG transfer support.
    m_server.script.hwValues = {{u"PROP_AIO_FRONTPANEL_SCAN_CAPS", 0x15}};
    m_server.script.hwStrings = {{u"PROPSTR_AIO_FRONTPANEL_SHORTCUT", u"Scan to PC"}};
    m_server.script.reads = {ReadAnswer()};
    ASSERT_EQ(Open(), S_OK);
    // A second Open on an open session succeeds without opening the scanner again.
    EXPECT_EQ(Open(), S_OK);  // already open
    EXPECT_EQ(Scanner().Count("OpenScannerSession"), 1u);
    EXPECT_TRUE(m_control->IsJpegTransferSupported());

    // Index 2 reads the front panel capabilities; an index the control does not know gives
    // E_INVALIDARG and zeroes the output.
    EXPECT_EQ(m_control->GetHWPropValue(2, &value), S_OK);
    EXPECT_EQ(value, 0x15u);
    EXPECT_EQ(m_control->GetHWPropValue(1, &value), WIA_ERROR_INVALID_DRIVER_RESPONSE);  // error 14
    EXPECT_EQ(m_control->GetHWPropValue(5, &value), E_INVALIDARG);
    EXPECT_EQ(value, 0u);
    // The string is a BSTR the caller owns and frees.
    ASSERT_EQ(m_control->GetHWPropString(1, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"Scan to PC");
    SysFreeString(text);
    EXPECT_EQ(m_control->GetHWPropString(2, &text), E_INVALIDARG);

    // An empty feeder reports not ready with S_OK, and only a device error during the check fails
    // the call.
    EXPECT_EQ(m_control->GetSourceReady(FALSE, &ready), S_OK);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(m_control->GetSourceReady(TRUE, &ready), S_OK);  // an empty feeder is no failure
    EXPECT_EQ(ready, 0);
    Scanner().Edit([](ScannerScript& s) { s.failures["ADFIsReady"] = {E_FAIL, GERR_ADF_JAMMED}; });
    EXPECT_EQ(m_control->GetSourceReady(TRUE, &ready), WIA_ERROR_PAPER_JAM);

    // A page of 50 lines of 300 bytes, then the end of the page.
    ASSERT_EQ(m_control->SetScanParameters(&request, &info), S_OK);
    // The sizes come from the scripted scanner's page, 100 pixels of 3 bytes by 50 lines, not from
    // the letter-sized request.
    EXPECT_EQ(info.PixelsPerLine, 100u);
    EXPECT_EQ(info.BytesPerLine, 300u);
    EXPECT_EQ(info.NumLines, 50u);
    ASSERT_EQ(m_control->ScanStart(), S_OK);
    // Each read takes up to 6000 bytes, 20 lines of 300, so the 15000-byte page takes several
    // calls. The loop goes on while a read returns data or no data yet, and stops at the end of
    // the page, at an error, or after 50 calls.
    std::vector<BYTE> rows(6000);
    HRESULT hr = S_OK;
    LONG total = 0;
    for (int call = 0; call < 50 && (hr == S_OK || hr == ZQWIA::kScanReadNoData); ++call) {
        hr = m_control->ScanRead(rows.data(), static_cast<LONG>(rows.size()), &read);
        total += read;
    }
    EXPECT_EQ(hr, ZQWIA::kScanReadEndOfPage);
    EXPECT_EQ(total, 15000);
    EXPECT_EQ(m_control->ScanStop(&more), S_OK);
    // The next page: nothing within the read's wait, then a jam.
    Scanner().Edit([](ScannerScript& s) {
        // The first answer blocks the scanner's read, so the bridge's read returns no data within
        // its wait; once unblocked, the jam follows.
        s.reads = {ReadAnswer{100, S_OK, 0, true}, ReadAnswer{0, E_FAIL, GERR_ADF_JAMMED}};
    });
    ASSERT_EQ(m_control->ScanStart(), S_OK);
    EXPECT_EQ(m_control->ScanRead(rows.data(), static_cast<LONG>(rows.size()), &read), ZQWIA::kScanReadNoData);
    EXPECT_EQ(read, 0);
    Scanner().Unblock();
    hr = ZQWIA::kScanReadNoData;
    for (int call = 0; call < 50 && (hr == S_OK || hr == ZQWIA::kScanReadNoData); ++call)
        hr = m_control->ScanRead(rows.data(), static_cast<LONG>(rows.size()), &read);
    EXPECT_EQ(hr, WIA_ERROR_PAPER_JAM);
    m_control->ScanStop(&more);
    // A failing StartScan is mapped as well: an open hatch reaches the caller as a cover open.
    Scanner().Edit([](ScannerScript& s) { s.failures["StartScan"] = {E_FAIL, GERR_ADF_HATCH_OPEN}; });
    EXPECT_EQ(m_control->ScanStart(), WIA_ERROR_COVER_OPEN);
}

}  // namespace
