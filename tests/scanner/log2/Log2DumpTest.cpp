// The structure dumps: labelled blocks of the scanner records, their level, and records whose
// text or counts cannot be trusted.
#include "scanner/log2/Log2.h"
#include "tests/scanner/log2/Log2TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>

namespace {

using log2test::Log2Test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Starts at the first line beginning with " << " or " <<< ". If no title is found, the result is
// empty.
std::vector<std::string> Block(const std::vector<std::string>& lines) {
    // Drops a banner in front of the block.
    auto title = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" << ") == 0 || l.find(" <<< ") == 0; });
    return std::vector<std::string>(title, lines.end());
}

TEST_F(Log2Test, BufferInfoBlock) {
    SeedWriting();
    CLog2 log(u"TestLog");
    BUFFER_INFO info = {};
    info.dwPixelWidth = 2550;
    info.dwPixelHeight = 3300;
    info.dwBytesPerLine = 7650;
    log.DumpBufferInfo(&info, 0);
    // ElementsAre fixes the order: bytes per line comes before width and height, whatever order
    // the fields were set in.
    EXPECT_THAT(Block(Lines()), ElementsAre(" << BUFFER_INFO >>> ", "Bytes Per Line = 7650", "Pixel Width = 2550",
                                            "Pixel Height = 3300"));
}

TEST_F(Log2Test, DumpsNeedTheDumpArea) {
    SeedWriting();
    // The settings key is cleared before Seed writes level 0x10000040. That level does not enable
    // the dumps, so the log file is never created.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Zantrel");
    Seed("\"LogEnabled\"=dword:1\n\"LogLevel\"=dword:10000040\n\"LogDestination\"=dword:1\n"
         "\"LogFile\"=\"C:\\\\logs\\\\driver.log\"\n");
    CLog2 log(u"TestLog");
    BUFFER_INFO info = {};
    log.DumpBufferInfo(&info, 0);
    EXPECT_FALSE(log2test::Exists(u"C:\\logs\\driver.log"));
}

TEST_F(Log2Test, ScannerCapabilitiesWithAnUnterminatedModel) {
    SeedWriting();
    CLog2 log(u"TestLog");
    SCANNER_CAPABILITIES caps;
    std::memset(&caps, 0, sizeof(caps));
    // The model fills all 16 bytes with no terminator. 0xFFFF follows at once, so the expected
    // model line shows the dump stops after 16 characters.
    std::memcpy(caps.byModelNumber, "ABCDEFGHIJKLMNOP", 16);  // no terminator
    caps.wLampWarmupTime = 0xFFFF;                             // the byte after the model text
    caps.wOpticalResolution = 1200;
    caps.wRawPixelOrder = 9;
    caps.wPixelPacking = 1;
    caps.dwScanModesSupported = SCAN_MODE_COLOR | SCAN_MODE_BW | SCAN_MODE_ACD_CGB;
    caps.dwScanOptionsSupported = T_PREVIEW | T_PIXELCOORDINATES | T_HW_ROTATE_90 | T_SHARPSMOOTH | T_AUTO_ORIENTATION;
    caps.wGreyChannelsSupported = GREY_CHANNEL_RED | GREY_CHANNEL_GREEN | GREY_CHANNEL_CCD;
    // The expected list "8, 16, " stops at the first zero entry, so the 4 after it is not shown.
    const BYTE colorBits[8] = {8, 16, 0, 4};
    std::memcpy(caps.byColorBitsPerChannel, colorBits, 8);
    caps.wMaxGreyCCDResolution = 600;
    caps.byCanSharpen = 1;
    caps.cSharpSmoothDefault = -2;
    caps.byACDsensitivityLevels = 5;
    caps.byACDsensitivityLevelsBW = 3;
    // The expected lines show bits 2 and 4 of the fill colours as WHITE and PAGE COLOR, and
    // language bits 1 and 4 as Latin and RUSSIAN.
    caps.bySupportedFillColors = 2 | 4;
    caps.dwAutoOrientSupportedLanguages = 1 | 4;
    log.DumpScannerCapabilities(&caps, 0);
    std::vector<std::string> lines = Block(Lines());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], " <<< SCANNER CAPABILITIES >>> ");
    EXPECT_EQ(lines[1], "ModelNumber = ABCDEFGHIJKLMNOP");
    EXPECT_EQ(lines[2], "Lamp Warmup Time = 65535");
    EXPECT_THAT(lines, Contains("OpticalResolution = 1200"));
    EXPECT_THAT(lines, Contains("Pixel Order = Unknown Type: 9"));
    EXPECT_THAT(lines, Contains("Pixel Packing = PACKED"));
    EXPECT_THAT(lines, Contains("Scan Modes Supported = COLOR | BW | AutoDetect Color/Greyscale/Binary"));
    EXPECT_THAT(lines, Contains("Scan Options Supported = T_PREVIEW | T_PIXELCOORDINATES | T_HW_ROTATE_90 (HW does "
                                "rotation 90 degrees CW) | T_SHARPSMOOTH | T_AUTO_ORIENTATION "));
    EXPECT_THAT(lines, Contains("Grey Channels Supported = GREEN | RED | Grey CCD "));
    EXPECT_THAT(lines, Contains("Supported Color Bits per pixel = 8, 16, "));
    EXPECT_THAT(lines, Contains("Maximum optical Grey CCD resolution = 600"));
    EXPECT_THAT(lines, Contains("Can Sharpen = TRUE"));
    EXPECT_THAT(lines, Contains("Can Smooth = FALSE"));
    EXPECT_THAT(lines, Contains("Sharp/Smooth default = -2"));
    EXPECT_THAT(lines, Contains("AutoColor Detect sensitivity levels BW = 3"));
    EXPECT_THAT(lines, Contains("Supported Fill Colors = | WHITE | PAGE COLOR"));
    EXPECT_THAT(lines, Contains("Supported Auto Orient Languages = Latin| RUSSIAN"));
    // No noise-removal option bit is set, so that line must not appear.
    EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("Noise Removal"))));
}

TEST_F(Log2Test, ResCCDListsStopAtTheRecordsThirtyEntries) {
    SeedWriting();
    CLog2 log(u"TestLog");
    RESCCD_CAPABILITIES caps;
    std::memset(&caps, 0, sizeof(caps));
    // The count claims 1000 entries, but the record has room for only 30. The count line prints
    // 1000 while the list stops at the record's size.
    caps.wDiscreteResCount = 1000;
    caps.wContinuousResCount = 1;
    for (auto& entry : caps.wDiscreteRes) entry = {300, 600, 1};
    caps.wContinuousRes[0] = {75, 1200, 75, 2400, 3, 1};
    caps.dwXMagCorrectDiscrete = 10050;
    log.DumpResCCDCapabilities(7, &caps, 0);
    std::vector<std::string> lines = Block(Lines());
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[1], "<< Scan Method = unknown type: 0x >>7");
    EXPECT_EQ(lines[2], "wDiscreteResCount = 1000");
    // 10050 is shown as a percentage with two decimals: 100.50.
    EXPECT_EQ(lines[4], "X Magnification % = 100.50");
    std::string discrete = lines[5];
    // One bracket belongs to the label, and one opens each of the 30 listed entries.
    EXPECT_EQ(std::count(discrete.begin(), discrete.end(), '['), 31);  // the label's own and 30 entries
    EXPECT_EQ(lines[6], "Continuous resolutions [minX - maxY, minY - maxY, CCD, XY Same] = [75 - 1200, 75 - 2400, 3, "
                        "TRUE], ");
    EXPECT_EQ(lines.back(), "");
}

TEST_F(Log2Test, ScannerParametersBlock) {
    SeedWriting();
    CLog2 log(u"TestLog");
    SCANNER_PARAMETERS p;
    std::memset(&p, 0, sizeof(p));
    p.dwWidth = 2550;
    p.dwScanMode = SCAN_MODE_ACD_CGB;
    p.byACDsensitivity = 4;
    p.byACDsensitivityBW = 2;
    p.byACDmapping = T_HGG;
    p.dwScanOptions = T_PREVIEW | T_TONEMAP_PARAMETERS | T_NOISE_REMOVAL | T_EDGE_ERASE | T_AUTO_ORIENTATION;
    p.tonemap.wGamma = 2200;
    p.byNoiseRemovalLevel = 3;
    p.byEdgeEraseTop = 5;
    p.byFillColor = 3;
    p.byAutoOrientLanguage = 9;
    p.byBitsPerChannel = 8;
    p.wXResolution = 300;
    p.wGreyChannel = GREY_CHANNEL_NTSC;
    p.wScanMethod = 1;
    p.wFeedEdge = 7;
    log.DumpScannerParameters(&p, 0);
    // The expected text shows the option details at fixed indents: gamma 2200 is shown as 2.200,
    // fill colour 3 as undefined, scan method 1 as ADF, and feed edge 7 as an unknown type in hex.
    EXPECT_THAT(Block(Lines()),
                ElementsAre(" << SCANNER PARAMETERS >>> ", "PixelLeft = 0", "PixelTop = 0", "PixelWidth = 2550",
                            "PixelLength = 0", "PageWidth = 0", "PageHeight = 0",
                            "Scan Mode = ACD_CGB (ACD sensitivity = 4, ACD sensitivity BW = 2, Mapping =  T_HGG: "
                            "Color->Haltfone, Greyscale->Greyscale, Binary->Greyscale)",
                            "Scan Options = ", "   T_PREVIEW", "   T_TONEMAP_PARAMETERS:", "      wGamma = 2.200",
                            "      byBrightness = 0", "      byContrast = 0", "      wHighlight = 0",
                            "      wShadow = 0   T_NOISE_REMOVAL (byNoizeRemovalLevel = 3)",
                            "   T_AUTO_ORIENTATION (speed (1/2 page) algorithm)",
                            "   T_AUTO_ORIENTATION language =    T_EDGE_ERASE (auto-orient is ON)",
                            "      Top Edge Erase (1/10 in) = 5", "      Fill Color = undefined: 3", "",
                            "Bits Per Channel = 8", "X Resolution = 300", "Y Resolution = 0", "Grey Channel = NTSC ",
                            "Scan Method = ADF", "unknown type: 0x7"));
}

TEST_F(Log2Test, CompressionAndFeederBlocks) {
    SeedWriting();
    CLog2 log(u"TestLog");
    COMPRESSION_CAPABILITIES compression;
    std::memset(&compression, 0, sizeof(compression));
    compression.dwTypesOfCompression = T_COMPRESS_NONE | T_COMPRESS_JPEG;
    // Default type 8 has no name and prints "<unknown type>". Zero fields print "None" or "none".
    compression.dwDefaultCompressionType = 8;
    compression.dwCompressionOptions = T_COMPRESS_OPT_JPEG_CT;
    compression.dwExcludeBWCompressionTypes = T_COMPRESS_JPEG;
    log.DumpCompressionCapabilities(&compression, 0);
    std::vector<std::string> lines = Block(Lines());
    EXPECT_THAT(lines, Contains("Types of Compression = T_COMPRESS_NONE | T_COMPRESS_JPEG"));
    EXPECT_THAT(lines, Contains("Default Compression Type = <unknown type> "));
    EXPECT_THAT(lines, Contains("Compression Options =  | T_COMPRESS_OPT_JPEG_CT (cleartext)"));
    EXPECT_THAT(lines, Contains("Maximum Hardware Compression Resolution = None"));
    EXPECT_THAT(lines, Contains("Compression methods not supported for Color Scan = none"));
    EXPECT_THAT(lines, Contains("Compression methods not supported for B/W scan =  | T_COMPRESS_JPEG"));
    // The file is deleted between the dumps so that Block finds the ADF title, not the compression
    // block's title.
    DeleteFileW(u"C:\\logs\\driver.log");

    ADF3_CAPABILITIES adf;
    std::memset(&adf, 0, sizeof(adf));
    adf.byHasADF = 1;
    // The 8 copied bytes include the terminator of the 7-character model text.
    std::memcpy(adf.byModelNumber, "Model X", 8);
    adf.wADFType = 5;
    adf.byHasHWDuplexToggle = 1;
    adf.wHWDuplexToggleType = T_STATE_CHANGEABLE | T_SW_CONTROL;
    adf.dwADFOptionsSupported = T_ADF_DUPLEX | T_ADF_OVERSCAN | T_ADF_ELP_MODE_SLOW;
    adf.wMaxFeederCapacity = 50;
    adf.dwOverscanYDelta = 12;
    adf.dwELPMaximumHeight = 30000;
    log.DumpAdf3Capabilities(&adf, 0);
    lines = Block(Lines());
    EXPECT_EQ(lines[0], " << ADF3_CAPABILITIES >>> ");
    EXPECT_THAT(lines, Contains("Has ADF = TRUE"));
    EXPECT_THAT(lines, Contains("Model Number = Model X"));
    EXPECT_THAT(lines, Contains("ADF Type = unknown type: 0x5"));
    EXPECT_THAT(lines, Contains("ADF Hardware Duplex toggle type: T_STATE_CHANGEABLE | T_SW_CONTROL"));
    EXPECT_THAT(lines, Contains("ADF Options Supported = T_ADF_DUPLEX | T_ADF_OVERSCAN (device can overscan page at "
                                "top/bottom) | T_ADF_ELP_MODE_SLOW (scan extra long pages at slower 600dpi speed) "));
    EXPECT_THAT(lines, Contains("Max Feeder Capacity = 50"));
    EXPECT_THAT(lines, Contains("Overscan Y Delta (300 dpi):12"));
    EXPECT_THAT(lines, Contains("Extra Long Page Maximum Height = 30000"));
    // A nonzero extra long page height is printed with its value, and the zero form of that line
    // must not appear.
    EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("Long Page Maximum Height = 0"))));
}

}  // namespace
