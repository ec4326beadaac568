// CLog2's structure dumps: the records of the scanner interfaces as labelled blocks.
#include "scanner/log2/Log2.h"

QV_LOG2_BEGIN

namespace {

// Any nonzero byte counts as TRUE.
const WCHAR* Bool(BYTE value) { return value ? u"TRUE" : u"FALSE"; }

// A model number of at most 16 bytes, which need not be terminated.
std::u16string ModelText(const BYTE (&model)[16]) {
    // Stops at the first zero byte or after all 16. Each byte becomes one UTF-16 unit of the same
    // value.
    std::u16string text;
    for (BYTE b : model) {
        if (b == 0) break;
        text += static_cast<char16_t>(b);
    }
    return text;
}

// BitText pairs one mask with the text printed when it is set. Every entry after the first in a
// table carries its own leading "| " separator.
struct BitText {
    ULONG bit;
    const WCHAR* text;
};

template <size_t N>
void Bits(CLog2Line& line, ULONG value, const BitText (&texts)[N]) {
    // Bits walks the table in its own order, not in bit order, and bits the table does not list
    // are dropped. With the scan-options table, for example, 0x7 prints "T_PREVIEW | T_QUALITY |
    // T_PIXELCOORDINATES ", because 0x4 comes before 0x2 there.
    for (const BitText& entry : texts) {
        if (value & entry.bit) line << entry.text;
    }
}

// The uint64_t parameter takes every unsigned field of the records and prints it in decimal,
// followed by a line end.
void Item(CLog2Line& line, const WCHAR* label, uint64_t value) { line << label << value << u"\n"; }
void ItemText(CLog2Line& line, const WCHAR* label, const std::u16string& value) { line << label << value << u"\n"; }
void ItemBool(CLog2Line& line, const WCHAR* label, BYTE value) { line << label << Bool(value) << u"\n"; }

// Shared fallback for an enumerated field whose value has no name: the value is shown in
// hexadecimal.
std::u16string UnknownHex(ULONG value) { return plat::Format(u"unknown type: 0x%x", value); }

void ScanModesList(CLog2Line& line, ULONG modes) {
    static const BitText kTexts[] = {
        {0x1, u"COLOR "},
        {0x2, u"| GREYSCALE "},
        {0x4, u"| BW "},
        {0x8, u"| COLOR_S3L "},
        {0x10, u"| COLOR_S3L_RAW "},
        {0x20, u"| AutoDetect Color vs NonColor "},
        {0x40, u"| AutoDetect Color/Greyscale/Binary"},
    };
    line << u"Scan Modes Supported = ";
    Bits(line, modes, kTexts);
    line << u"\n";
}

void ScanOptionsList(CLog2Line& line, ULONG options) {
    static const BitText kTexts[] = {
        {0x1, u"T_PREVIEW "},
        {0x4, u"| T_QUALITY "},
        {0x2, u"| T_PIXELCOORDINATES "},
        {0x8, u"| T_BW_DITHER "},
        {0x10, u"| T_IR "},
        {0x20, u"| T_DEWARP "},
        {0x80, u"| T_HW_ROTATE_90 (HW does rotation 90 degrees CW) "},
        {0x100, u"| T_HW_ROTATE_270 (HW does rotation 270 degrees CW) "},
        {0x400, u"| T_HW_ROTATE_UPRIGHT (HW does upright rotation automatically) "},
        {0x200, u"| T_BW_THRESHOLD "},
        {0x800, u"| T_TONEMAP_PARAMETERS "},
        {0x1000, u"| T_NOISE_REMOVAL "},
        {0x2000, u"| T_SHARPSMOOTH "},
        {0x4000, u"| T_CONTENT_TYPE "},
        {0x8000, u"| T_PAGECOORDINATES "},
        {0x10000, u"| T_DESCREEN "},
        {0x20000, u"| T_BLANK_PAGE_DETECT "},
        {0x40000, u"| T_BW_DITHER_BAYER "},
        {0x80000, u"| T_BW_DITHER_ERROR_DIFFUSION "},
        {0x100000, u"| T_AUTO_DESKEW "},
        {0x200000, u"| T_AUTO_CROP "},
        {0x400000, u"| T_AUTO_ORIENTATION "},
        {0x800000, u"| T_BW_THRESHOLD_AUTO "},
        {0x1000000, u"| T_EDGE_ERASE "},
        {0x2000000, u"| T_AUTO_EXPOSURE "},
        {0x4000000, u"| T_AUTO_EXCLUSION_AREAS "},
    };
    line << u"Scan Options Supported = ";
    Bits(line, options, kTexts);
    line << u"\n";
}

void GreyChannelsList(CLog2Line& line, ULONG channels) {
    static const BitText kTexts[] = {
        {0x2, u"GREEN "},   {0x1, u"| RED "},       {0x4, u"| BLUE "},
        {0x8, u"| NTSC Grey "}, {0x10, u"| Grey CCD "}, {0x20, u"| Grey CCD Emulation"},
    };
    line << u"Grey Channels Supported = ";
    Bits(line, channels, kTexts);
    line << u"\n";
}

void AdfOptionsList(CLog2Line& line, ULONG options) {
    static const BitText kTexts[] = {
        {0x1, u"T_ADF_DUPLEX "},
        {0x2, u"| T_ADF_SINGLEPAGE_FLOW "},
        {0x4, u"| T_ADF_MULTIPAGE_FLOW "},
        {0x8, u"| T_ADF_FAST_DUPLEX_MODE "},
        {0x10, u"| T_ADF_FLIP_DUPLEX_PAGE_DATA "},
        {0x20, u"| T_ADF_FLIP_DUPLEX_PAGE_DATA_SHORTSIDE "},
        {0x40, u"| T_ADF_DPD_LENGTH (Double Pick Detect for Length) "},
        {0x80, u"| T_ADF_MPD (Multi-Pick Detect) "},
        {0x100, u"| T_ADF_LONGPAGE_MODE "},
        {0x200, u"| T_ADF_BLACK_BACKGROUND (use black background for ADF scan) "},
        {0x400, u"| T_ADF_DUPLEX_TABLET_LAYOUT (duplex pages are bound top/bottom) "},
        {0x800, u"| T_ADF_OVERSCAN (device can overscan page at top/bottom) "},
        {0x1000, u"| T_ADF_MPD_IGNORE_TOP (MultiPick Detect ignores top 1/3 of page) "},
        {0x2000, u"| T_ADF_MPD_IGNORE_MIDDLE (MultiPick Detect ignores middle 1/3 of page) "},
        {0x4000, u"| T_ADF_MPD_IGNORE_BOTTOM (MultiPick Detect ignores bottom 1/3 of page) "},
        {0x8000, u"| T_ADF_ELP_MODE (scan extra long pages at normal speed) "},
        {0x10000, u"| T_ADF_ELP_MODE_SLOW (scan extra long pages at slower 600dpi speed) "},
        {0x20000, u"| T_ADF_MPD_IGNORE_LENGTH (ignore custom length (must specify value with call to "
                  u"SetADFOptionValue() ))"},
    };
    line << u"ADF Options Supported = ";
    Bits(line, options, kTexts);
    line << u"\n";
}

// ResolutionAndSizeBlock is shared by every capability record with these eight fields: the
// scanner, ADF, ADF2 and ADF3 dumps.
template <class Caps>
void ResolutionAndSizeBlock(CLog2Line& line, const Caps& caps) {
    Item(line, u"OpticalResolution = ", caps.wOpticalResolution);
    Item(line, u"Maximum X Resolution = ", caps.wMaximumXResolution);
    Item(line, u"Maximum Y Resolution = ", caps.wMaximumYResolution);
    Item(line, u"Minimum Resolution = ", caps.wMinimumResolution);
    Item(line, u"Maximum Width = ", caps.dwMaximumWidth);
    Item(line, u"Minimum Width = ", caps.dwMinimumWidth);
    Item(line, u"Maximum Height = ", caps.dwMaximumHeight);
    Item(line, u"Minimum Height = ", caps.dwMinimumHeight);
}

// The list of up to eight depths ends at the first zero. Each depth is followed by ", ", so {8,
// 16, 0, ...} prints "8, 16, ".
void BitsPerPixelList(CLog2Line& line, const WCHAR* label, const BYTE (&list)[8]) {
    line << label;
    for (BYTE bits : list) {
        if (bits == 0) break;
        line << static_cast<unsigned>(bits) << u", ";
    }
    line << u"\n";
}

template <class Caps>
void BitDepthAndGammaBlock(CLog2Line& line, const Caps& caps) {
    BitsPerPixelList(line, u"Supported Color Bits per pixel = ", caps.byColorBitsPerChannel);
    BitsPerPixelList(line, u"Supported Grey Bits per pixel = ", caps.byGreyBitsPerChannel);
    Item(line, u"Gamma Entries Per Channel = ", caps.dwGammaEntriesPerChannel);
    Item(line, u"Gamma Maximum Entry Value = ", caps.dwGammaMaxEntryValue);
    Item(line, u"Gamma Bytes Per Entry = ", caps.dwGammaBytesPerEntry);
    // 0x10 is the "Grey CCD" bit of GreyChannelsList, so the CCD resolution appears only for
    // devices that report a grey CCD.
    if (caps.wGreyChannelsSupported & 0x10)
        Item(line, u"Maximum optical Grey CCD resolution = ", caps.wMaxGreyCCDResolution);
}

template <class Caps>
void SharpenNoiseBlock(CLog2Line& line, const Caps& caps) {
    // Each value is shown only when the matching option bit says the device supports it.
    if (caps.dwScanOptionsSupported & T_SHARPSMOOTH) {
        ItemBool(line, u"Can Sharpen = ", caps.byCanSharpen);
        ItemBool(line, u"Can Smooth = ", caps.byCanSmooth);
        // The cast to int makes the signed default print as a number, possibly negative, instead
        // of as a character.
        line << u"Sharp/Smooth default = " << static_cast<int>(caps.cSharpSmoothDefault) << u"\n";
    }
    if (caps.dwScanOptionsSupported & T_NOISE_REMOVAL)
        Item(line, u"Noise Removal default = ", caps.byNoiseRemovalDefault);
}

template <class Caps>
void SensitivityBlock(CLog2Line& line, const Caps& caps) {
    if (caps.dwScanOptionsSupported & T_BLANK_PAGE_DETECT)
        Item(line, u"Blank page sensitivity levels = ", caps.byBlankPageSensitivityLevels);
    // Either automatic colour-detect mode prints the sensitivity levels, but the BW levels belong
    // only to the three-way (CGB) mode.
    if (caps.dwScanModesSupported & (SCAN_MODE_ACD_COLOR | SCAN_MODE_ACD_CGB)) {
        Item(line, u"AutoColor Detect sensitivity levels = ", caps.byACDsensitivityLevels);
        if (caps.dwScanModesSupported & SCAN_MODE_ACD_CGB)
            Item(line, u"AutoColor Detect sensitivity levels BW = ", caps.byACDsensitivityLevelsBW);
    }
    // The fill-colour line is left out entirely when no fill colour bit is set.
    if (caps.bySupportedFillColors) {
        static const BitText kFill[] = {{1, u"BLACK "}, {2, u"| WHITE "}, {4, u"| PAGE COLOR"}};
        line << u"Supported Fill Colors = ";
        Bits(line, caps.bySupportedFillColors, kFill);
        line << u"\n";
    }
    if (caps.dwScanOptionsSupported & T_AUTO_CROP) {
        static const BitText kCrop[] = {{1, u"Page Crop "}, {2, u"| Content Crop"}};
        line << u"Supported Auto Crop Types = ";
        Bits(line, caps.bySupportedAutoCropTypes, kCrop);
        line << u"\n";
    }
    if (caps.dwScanOptionsSupported & T_AUTO_ORIENTATION) {
        static const BitText kLanguages[] = {
            {0x1, u"Latin"},     {0x2, u"| Greek"},         {0x4, u"| RUSSIAN"},     {0x8, u"| JAPANESE"},
            {0x10, u"| Simp Chinese"}, {0x20, u"| Korean"}, {0x40, u"| Trad Chinese"},
        };
        // The languages line opens with a line end, and the line end that closes this block then
        // ends it.
        line << u"\n" << u"Supported Auto Orient Languages = ";
        Bits(line, caps.dwAutoOrientSupportedLanguages, kLanguages);
    }
    line << u"\n";
}

// 0 and 1 are named; any other type is shown in hexadecimal.
std::u16string AdfTypeText(USHORT type) {
    if (type == 0) return u"Platen/Flatbed";
    if (type == 1) return u"Scroll Fed";
    return UnknownHex(type);
}

// AdfHead is the common opening of the ADF, ADF2 and ADF3 dumps.
template <class Caps>
void AdfHead(CLog2Line& line, const Caps& caps) {
    ItemBool(line, u"Has ADF = ", caps.byHasADF);
    ItemText(line, u"Model Number = ", ModelText(caps.byModelNumber));
    ItemText(line, u"ADF Type = ", AdfTypeText(caps.wADFType));
}

// The part of the ADF2 and ADF3 dumps after the head.
template <class Caps>
void Adf2Body(CLog2Line& line, const Caps& caps, const WCHAR* overscanLabel, bool adf3) {
    AdfOptionsList(line, caps.dwADFOptionsSupported);
    ResolutionAndSizeBlock(line, caps);
    Item(line, u"Maximum Width Duplex = ", caps.dwDuplexMaximumWidth);
    Item(line, u"Minimum Width Duplex = ", caps.dwDuplexMinimumWidth);
    Item(line, u"Maximum Height Duplex = ", caps.dwDuplexMaximumHeight);
    Item(line, u"Minimum Height Duplex = ", caps.dwDuplexMinimumHeight);
    if (caps.dwADFOptionsSupported & T_ADF_LONGPAGE_MODE) {
        Item(line, u"Long Page Maximum Height = ", caps.dwLongPageMaximumHeight);
        Item(line, u"Duplex Long Page Maximum Height = ", caps.dwDuplexLongPageMaximumHeight);
    }
    ScanModesList(line, caps.dwScanModesSupported);
    ScanOptionsList(line, caps.dwScanOptionsSupported);
    GreyChannelsList(line, caps.wGreyChannelsSupported);
    line << u"\n";
    BitDepthAndGammaBlock(line, caps);
    // The requires check lets this template compile for a Caps type without these members. For
    // such a type the block disappears; otherwise adf3 still decides.
    if constexpr (requires { caps.wMaxFeederCapacity; }) {
        if (adf3) {
            Item(line, u"Max Feeder Capacity = ", caps.wMaxFeederCapacity);
            Item(line, u"Rotation = ", caps.wRotation);
        }
    }
    if (caps.dwADFOptionsSupported & T_ADF_OVERSCAN) Item(line, overscanLabel, caps.dwOverscanYDelta);
    if (caps.dwADFOptionsSupported & (T_ADF_ELP_MODE | T_ADF_ELP_MODE_SLOW)) {
        Item(line, u"Extra Long Page Maximum Height = ", caps.dwELPMaximumHeight);
        Item(line, u"Extra Long Page Duplex Maximum Height = ", caps.dwDuplexELPMaximumHeight);
        Item(line, u"Extra Long Page Max Resolution= ", caps.wMaxELPResolution);
    }
    SharpenNoiseBlock(line, caps);
    SensitivityBlock(line, caps);
}

// With withNone, NONE is printed first and YCC gets a separator. Without it, YCC leads bare. JPEG
// and PNG always carry " | ". For example, YCC|JPEG with withNone false prints "T_COMPRESS_YCC |
// T_COMPRESS_JPEG".
void CompressionTypes(CLog2Line& line, ULONG types, bool withNone) {
    if (withNone && (types & T_COMPRESS_NONE)) line << u"T_COMPRESS_NONE";
    if (types & T_COMPRESS_YCC) line << (withNone ? u" | T_COMPRESS_YCC" : u"T_COMPRESS_YCC");
    if (types & T_COMPRESS_JPEG) line << u" | T_COMPRESS_JPEG";
    if (types & T_COMPRESS_PNG) line << u" | T_COMPRESS_PNG";
}

// Only codes 1 to 6, 9 and 10 are named. The trailing ")" of each text closes the parenthesis that
// DumpScannerParameters opens after "ACD_COLOR (". Null sends Mapping to its numeric fallback.
const WCHAR* AcdColorMapping(BYTE mapping) {
    switch (mapping) {
    case 1: return u"T_CB: Color->Color, NonColor->B/W)";
    case 2: return u"T_CH: Color->Color, NonColor->Halftone)";
    case 3: return u"T_GB: Color->Greyscale, NonColor->B/W)";
    case 4: return u"T_GH: Color->Greyscale, NonColor->Halftone)";
    case 5: return u"T_GG: Color->Greyscale, NonColor->Greyscale)";
    case 6: return u"T_CG: Color->Color, NonColor->Greyscale)";
    case 9: return u"T_CC: Color->Color, NonColor->Color)";
    case 10: return u"T_HB: Color->Halftone, NonColor->B/W)";
    default: return nullptr;
    }
}

// The code indexes an 18-entry table directly. Code 0 and codes of 18 or more give null, so only 1
// to 17 have names.
const WCHAR* AcdCgbMapping(BYTE mapping) {
    static const WCHAR* const kTexts[] = {
        nullptr,
        u"T_CBB: Color->Color, Greyscale->B/W, Binary->B/W)",
        u"T_CHB: Color->Color, Greyscale->Halftone, Binary->B/W)",
        u"T_GBB: Color->Greyscale, Greyscale->B/W, Binary->B/W)",
        u"T_GHB: Color->Greyscale, Greyscale->Halftone, Binary->B/W)",
        u"T_GGG: Color->Greyscale, Greyscale->Greyscale, Binary->Greyscale)",
        u"T_CGG: Color->Color, Greyscale->Greyscale, Binary->Greyscale)",
        u"T_CGB: Color->Color, Greyscale->Greyscale, Binary->B/W)",
        u"T_CCB: Color->Color, Greyscale->Color, Binary->B/W)",
        u"T_CCC: Color->Color, Greyscale->Color, Binary->Color)",
        u"T_HBB: Color->Halftone, Greyscale->B/W, Binary->B/W)",
        u"T_CCG: Color->Color, Greyscale->Color, Binary->Greyscale)",
        u"T_CHG: Color->Color, Greyscale->Halftone, Binary->Greyscale)",
        u"T_GGB: Color->Greyscale, Greyscale->Greyscale, Binary->B/W)",
        u"T_HHB: Color->Halftone, Greyscale->Halftone, Binary->B/W)",
        u"T_GHG: Color->Greyscale, Greyscale->Halftone, Binary->Greyscale)",
        u"T_HGG: Color->Haltfone, Greyscale->Greyscale, Binary->Greyscale)",
        u"T_HHG: Color->Haltfone, Greyscale->Halftone, Binary->Greyscale)",
    };
    return mapping < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[mapping] : nullptr;
}

// The unknown branch also writes ")", so the parenthesis opened before the mapping is closed in
// both cases.
void Mapping(CLog2Line& line, const WCHAR* text, BYTE mapping) {
    if (text) {
        line << text;
    } else {
        line << u"unknown mapping value " << static_cast<unsigned>(mapping) << u")";
    }
}

}  // namespace

// Every dump follows the same pattern. A null record or a disabled level writes nothing. BeginLine
// adds the dump area to the caller's level. All items go into one CLog2Line, and a single
// CommitLine writes and deletes it, so the line must not be touched afterwards.
void CLog2::DumpBufferInfo(const BUFFER_INFO* info, DWORD level) {
    if (!info) return;
    CLog2Line* line = BeginLine(level | LOG2_AREA_DUMP);
    if (!line) return;
    *line << u" << BUFFER_INFO >>> \n";
    Item(*line, u"Bytes Per Line = ", info->dwBytesPerLine);
    Item(*line, u"Pixel Width = ", info->dwPixelWidth);
    Item(*line, u"Pixel Height = ", info->dwPixelHeight);
    CommitLine(line, false);
}

void CLog2::DumpScannerCapabilities(const SCANNER_CAPABILITIES* caps, DWORD level) {
    if (!caps) return;
    CLog2Line* line = BeginLine(level | LOG2_AREA_DUMP);
    if (!line) return;
    CLog2Line& l = *line;
    l << u" <<< SCANNER CAPABILITIES >>> \n";
    ItemText(l, u"ModelNumber = ", ModelText(caps->byModelNumber));
    Item(l, u"Lamp Warmup Time = ", caps->wLampWarmupTime);
    ResolutionAndSizeBlock(l, *caps);
    static const WCHAR* const kOrders[] = {u"RGB", u"BGR", u"RGBABC", u"BGRABC", u"RGB_CYBORG", u"BGR_CYBORG"};
    // Raw order codes 1 to 6 index the names from zero. 0 or anything above 6 is printed as a
    // plain number.
    if (caps->wRawPixelOrder >= 1 && caps->wRawPixelOrder <= 6) {
        ItemText(l, u"Pixel Order = ", kOrders[caps->wRawPixelOrder - 1]);
    } else {
        l << u"Pixel Order = " << u"Unknown Type: " << static_cast<unsigned>(caps->wRawPixelOrder) << u"\n";
    }
    // Only 1 means PACKED; every other value is shown as PLANAR.
    ItemText(l, u"Pixel Packing = ", caps->wPixelPacking == 1 ? u"PACKED" : u"PLANAR");
    ScanModesList(l, caps->dwScanModesSupported);
    ScanOptionsList(l, caps->dwScanOptionsSupported);
    GreyChannelsList(l, caps->wGreyChannelsSupported);
    // 0 is shown as Flatbed and any other value as Scroll.
    ItemText(l, u"Scanner Paper Path = ", caps->wPaperPath == 0 ? u"Flatbed" : u"Scroll");
    Item(l, u"Gamma Table Size (obsolete)= ", caps->wGammaTableSize);
    BitDepthAndGammaBlock(l, *caps);
    // The rotation limit is left out when it is zero.
    if (caps->dwMaxRotationBytes != 0) Item(l, u"Max flatbed HW rotation bytes = ", caps->dwMaxRotationBytes);
    SharpenNoiseBlock(l, *caps);
    SensitivityBlock(l, *caps);
    CommitLine(line, false);
}

void CLog2::DumpAdfCapabilities(const ADF_CAPABILITIES* caps, DWORD level) {
    if (!caps) return;
    CLog2Line* line = BeginLine(level | LOG2_AREA_DUMP);
    if (!line) return;
    CLog2Line& l = *line;
    l << u" << ADF CAPABILITIES >>> \n";
    AdfHead(l, *caps);
    ResolutionAndSizeBlock(l, *caps);
    ScanModesList(l, caps->dwScanModesSupported);
    ScanOptionsList(l, caps->dwScanOptionsSupported);
    GreyChannelsList(l, caps->wGreyChannelsSupported);
    l << u"\n";
    Item(l, u"Gamma Table Size (obsolete) = ", caps->wGammaTableSize);
    BitDepthAndGammaBlock(l, *caps);
    SharpenNoiseBlock(l, *caps);
    SensitivityBlock(l, *caps);
    CommitLine(line, false);
}

void CLog2::DumpAdf2Capabilities(const ADF2_CAPABILITIES* caps, DWORD level) {
    if (!caps) return;
    CLog2Line* line = BeginLine(level | LOG2_AREA_DUMP);
    if (!line) return;
    CLog2Line& l = *line;
    l << u" << ADF2_CAPABILITIES >>> \n";
    AdfHead(l, *caps);
    ItemBool(l, u"ADF can detect end of page = ", caps->byADFCanDetectEndOfPage);
    ItemBool(l, u"ADF can feed and detect page length = ", caps->byADFFeedCanDetectLengthOfPage);
    // This label ends in "= ", while the ADF3 dump passes one ending in ":".
    Adf2Body(l, *caps, u"Overscan Y Delta (300 dpi)= ", false);
    CommitLine(line, false);
}

void CLog2::DumpAdf3Capabilities(const ADF3_CAPABILITIES* caps, DWORD level) {
    if (!caps) return;
    CLog2Line* line = BeginLine(level | LOG2_AREA_DUMP);
    if (!line) return;
    CLog2Line& l = *line;
    l << u" << ADF3_CAPABILITIES >>> \n";
    AdfHead(l, *caps);
    ItemBool(l, u"ADF can detect end of page = ", caps->byADFCanDetectEndOfPage);
    ItemBool(l, u"ADF can feed and detect page length = ", caps->byADFFeedCanDetectLengthOfPage);
    ItemBool(l, u"ADF has Hardware Duplex toggle = ", caps->byHasHWDuplexToggle);
    ItemBool(l, u"ADF reverses page order = ", caps->byADFReverseOrder);
    // The toggle type is printed only when the device reports a hardware duplex toggle.
    if (caps->byHasHWDuplexToggle) {
        l << u"ADF Hardware Duplex toggle type: ";
        if (caps->wHWDuplexToggleType & T_STATE_CHANGEABLE) l << u"T_STATE_CHANGEABLE ";
        if (caps->wHWDuplexToggleType & T_SW_CONTROL) l << u"| T_SW_CONTROL";
        l << u"\n";
    }
    Adf2Body(l, *caps, u"Overscan Y Delta (300 dpi):", true);
    CommitLine(line, false);
}

void CLog2::DumpCompressionCapabilities(const COMPRESSION_CAPABILITIES* caps, DWORD level) {
    if (!caps) return;
    CLog2Line* line = BeginLine(level | LOG2_AREA_DUMP);
    if (!line) return;
    CLog2Line& l = *line;
    l << u" << COMPRESSION_CAPABILITIES >>> \n";
    l << u"Types of Compression = ";
    CompressionTypes(l, caps->dwTypesOfCompression, true);
    l << u"\n" << u"Default Compression Type = ";
    // Only NONE, YCC and JPEG are named here. Any other default, including PNG, prints "<unknown
    // type> ".
    switch (caps->dwDefaultCompressionType) {
    case T_COMPRESS_NONE: l << u"T_COMPRESS_NONE"; break;
    case T_COMPRESS_YCC: l << u"T_COMPRESS_YCC"; break;
    case T_COMPRESS_JPEG: l << u"T_COMPRESS_JPEG"; break;
    default: l << u"<unknown type> "; break;
    }
    l << u"\n" << u"Compression Longevity = ";
    if (caps->dwCompressionLongevity & T_COMPRESS_WIRE_ONLY) l << u"T_COMPRESS_WIRE_ONLY";
    if (caps->dwCompressionLongevity & T_COMPRESS_PASS_THRU) l << u" | T_COMPRESS_PASS_THRU";
    l << u"\n";
    Item(l, u"JPEG Minimum Level = ", caps->dwJPEGLevelMinimum);
    Item(l, u"JPEG Maximum Level = ", caps->dwJPEGLevelMaximum);
    static const BitText kOptions[] = {
        {0x1, u"T_COMPRESS_OPT_JPEG_LEVEL"},
        {0x2, u" | T_COMPRESS_OPT_JPEG_PROGRESSIVE"},
        {0x4, u" | T_COMPRESS_OPT_JPEG_CT (cleartext)"},
        {0x8, u" | T_COMPRESS_OPT_JPEG_THUMBNAILS"},
        {0x10, u" | T_COMPRESS_OPT_JPEG_422"},
        {0x20, u" | T_COMPRESS_OPT_JPEG_420"},
    };
    l << u"Compression Options = ";
    Bits(l, caps->dwCompressionOptions, kOptions);
    l << u"\n";
    // A zero resolution is printed as "None" instead of the number 0.
    if (caps->wMaxHWCompressionResolution == 0) {
        ItemText(l, u"Maximum Hardware Compression Resolution = ", u"None");
    } else {
        Item(l, u"Maximum Hardware Compression Resolution = ", caps->wMaxHWCompressionResolution);
    }
    // Each exclusion mask is printed as "none" when zero, and otherwise as a list that leaves out
    // NONE.
    const std::pair<const WCHAR*, ULONG> excluded[] = {
        {u"Compression methods not supported for Color Scan = ", caps->dwExcludeColorCompressionTypes},
        {u"Compression methods not supported for Greyscale scan = ", caps->dwExcludeGreyscaleCompressionTypes},
        {u"Compression methods not supported for B/W scan = ", caps->dwExcludeBWCompressionTypes},
    };
    for (const auto& [label, types] : excluded) {
        l << label;
        if (types == 0) {
            l << u"none";
        } else {
            CompressionTypes(l, types, false);
        }
        l << u"\n";
    }
    CommitLine(line, false);
}

void CLog2::DumpResCCDCapabilities(USHORT scanMethod, const RESCCD_CAPABILITIES* caps, DWORD level) {
    if (!caps) return;
    CLog2Line* line = BeginLine(level | LOG2_AREA_DUMP);
    if (!line) return;
    CLog2Line& l = *line;
    l << u" << RESCCD_CAPABILITIES >>> \n";
    static const WCHAR* const kMethods[] = {u"Flatbed >>", u"ADF >>", u"XPA Positive >>", u"XPA Negative >>"};
    l << u"<< Scan Method = ";
    // Methods 0 to 3 index the table. A larger value is printed in hexadecimal after the literal
    // "0x >>", so 5 gives "unknown type: 0x >>5".
    if (scanMethod <= 3) {
        l << kMethods[scanMethod];
    } else {
        l.Printf(u"unknown type: 0x >>%x", static_cast<unsigned>(scanMethod));
    }
    l << u"\n";
    Item(l, u"wDiscreteResCount = ", caps->wDiscreteResCount);
    Item(l, u"wContinuousResCount = ", caps->wContinuousResCount);
    l << u"X Magnification % = ";
    if (caps->dwXMagCorrectDiscrete == 0) {
        l << u"none";
    } else {
        // The value is in hundredths: 10050 prints "100.50", and 5 prints "0.05" because of the
        // zero-padded fraction.
        l.Printf(u"%u.%02u", caps->dwXMagCorrectDiscrete / 100, caps->dwXMagCorrectDiscrete % 100);
    }
    l << u"\n";
    // At most the entries the record holds, whatever the counts claim.
    size_t discrete = caps->wDiscreteResCount < kResCCDEntries ? caps->wDiscreteResCount : kResCCDEntries;
    if (discrete) {
        l << u"Discrete resolutions [x,y,CCD] = ";
        for (size_t i = 0; i < discrete; ++i) {
            const RESCCD_DISCRETE_ENTRY& e = caps->wDiscreteRes[i];
            l.Printf(u"[%u,%u,%u], ", e.wXRes, e.wYRes, e.byNumCCD);
        }
        l << u"\n";
    }
    // Same cap as for the discrete list, applied to the continuous entries.
    size_t continuous = caps->wContinuousResCount < kResCCDEntries ? caps->wContinuousResCount : kResCCDEntries;
    if (continuous) {
        l << u"Continuous resolutions [minX - maxY, minY - maxY, CCD, XY Same] = ";
        for (size_t i = 0; i < continuous; ++i) {
            const RESCCD_CONTINUOUS_ENTRY& e = caps->wContinuousRes[i];
            // bXYSame is shown as TRUE for any nonzero value.
            l.Printf(u"[%u - %u, %u - %u, %u, %s], ", e.wMinXRes, e.wMaxXRes, e.wMinYRes, e.wMaxYRes, e.byNumCCD,
                     e.bXYSame ? u"TRUE" : u"FALSE");
        }
        l << u"\n";
    }
    l << u"\n";
    CommitLine(line, false);
}

// The order of the dump is geometry, mode, options, then depth, resolutions, grey channel, method
// and feed edge. Like the other dumps, it is one entry.
void CLog2::DumpScannerParameters(const SCANNER_PARAMETERS* p, DWORD level) {
    if (!p) return;
    CLog2Line* line = BeginLine(level | LOG2_AREA_DUMP);
    if (!line) return;
    CLog2Line& l = *line;
    l << u" << SCANNER PARAMETERS >>> \n";
    Item(l, u"PixelLeft = ", p->dwLeft);
    Item(l, u"PixelTop = ", p->dwTop);
    Item(l, u"PixelWidth = ", p->dwWidth);
    Item(l, u"PixelLength = ", p->dwLength);
    Item(l, u"PageWidth = ", p->dwPageWidth);
    Item(l, u"PageHeight = ", p->dwPageHeight);

    l << u"Scan Mode = ";
    // Each of the two auto-detect modes opens a parenthesis after its name, and the mapping text
    // then closes it.
    switch (p->dwScanMode) {
    case SCAN_MODE_COLOR: l << u"COLOR"; break;
    case SCAN_MODE_GREYSCALE: l << u"GREYSCALE"; break;
    case SCAN_MODE_BW: l << u"BW"; break;
    case SCAN_MODE_COLOR_S3L: l << u"COLOR_S3L"; break;
    case SCAN_MODE_COLOR_S3L_RAW: l << u"COLOR_S3L_RAW"; break;
    case SCAN_MODE_ACD_COLOR:
        l << u"ACD_COLOR (ACD sensitivity = " << static_cast<unsigned>(p->byACDsensitivity) << u", Mapping =  ";
        Mapping(l, AcdColorMapping(p->byACDmapping), p->byACDmapping);
        break;
    case SCAN_MODE_ACD_CGB:
        l << u"ACD_CGB (ACD sensitivity = " << static_cast<unsigned>(p->byACDsensitivity) << u", "
          << u"ACD sensitivity BW = " << static_cast<unsigned>(p->byACDsensitivityBW) << u", Mapping =  ";
        Mapping(l, AcdCgbMapping(p->byACDmapping), p->byACDmapping);
        break;
    default: l << UnknownHex(p->dwScanMode); break;
    }
    l << u"\n";

    // Option items appear only for bits set in the request. Several of them also print the
    // parameter that goes with the option.
    const ULONG o = p->dwScanOptions;
    l << u"Scan Options = ";
    // These items begin with a line end ...
    static const BitText kLeading[] = {
        {T_PREVIEW, u"\n   T_PREVIEW"},
        {T_PIXELCOORDINATES, u"\n   T_PIXELCOORDINATES"},
        {T_QUALITY, u"\n   T_QUALITY"},
        {T_BW_DITHER, u"\n   T_BW_DITHER"},
        {T_IR, u"\n   T_IR"},
        {T_DEWARP, u"\n   T_DEWARP"},
        {T_HW_ROTATE_90, u"\n   T_HW_ROTATE_90 (HW does rotation 90 degrees CW)"},
        {T_HW_ROTATE_270, u"\n   T_HW_ROTATE_270 (HW does rotation 270 degrees CW)"},
        {T_HW_ROTATE_UPRIGHT, u"\n   T_HW_ROTATE_UPRIGHT (rotate upright automatically)"},
    };
    // This table, too, is walked in its own order, and these texts have no "| " separators because
    // each item stands on its own line.
    Bits(l, o, kLeading);
    if (o & T_BW_THRESHOLD) l << u"\n   T_BW_THRESHOLD (dwBWThreshold = " << p->dwBWThreshold << u")";
    if (o & T_TONEMAP_PARAMETERS) {
        const TONEMAP_PARAMETERS& t = p->tonemap;
        l << u"\n   T_TONEMAP_PARAMETERS:";
        // wGamma is in thousandths: 2200 prints "2.200", and 1000 prints "1.000".
        l.Printf(u"\n      wGamma = %u.%03u", t.wGamma / 1000u, t.wGamma % 1000u);
        l << u"\n      byBrightness = " << static_cast<unsigned>(t.byBrightness);
        l << u"\n      byContrast = " << static_cast<unsigned>(t.byContrast);
        l << u"\n      wHighlight = " << static_cast<unsigned>(t.wHighlight);
        l << u"\n      wShadow = " << static_cast<unsigned>(t.wShadow);
    }
    // ... the rest end with one.
    if (o & T_NOISE_REMOVAL)
        l << u"   T_NOISE_REMOVAL (byNoizeRemovalLevel = " << static_cast<unsigned>(p->byNoiseRemovalLevel) << u")\n";
    if (o & T_SHARPSMOOTH)
        l << u"   T_SHARPSMOOTH (cSharpSmoothLevel = " << static_cast<int>(p->cSharpSmoothLevel) << u")\n";
    if (o & T_CONTENT_TYPE) {
        static const WCHAR* const kContent[] = {u"T_CONTENT_ANY", u"T_CONTENT_PHOTO", u"T_CONTENT_DOCUMENT"};
        l << u"   T_CONTENT_TYPE (byContentType = ";
        // Content types 0 to 2 index the names; a larger value is printed as a number.
        if (p->byContentType <= 2) {
            l << kContent[p->byContentType];
        } else {
            l << u"unknown type " << static_cast<unsigned>(p->byContentType);
        }
        l << u"\n";
    }
    if (o & T_PAGECOORDINATES) l << u"   T_PAGECOORDINATES\n";
    if (o & T_DESCREEN) l << u"   T_DESCREEN\n";
    if (o & T_BLANK_PAGE_DETECT)
        l << u"   T_BLANK_PAGE_DETECT (byBlankPageSensitivity = " << static_cast<unsigned>(p->byBlankPageSensitivity)
          << u")\n";
    if (o & T_BW_DITHER_BAYER) l << u"   T_BW_DITHER_BAYER\n";
    if (o & T_BW_DITHER_ERROR_DIFFUSION) l << u"   T_BW_DITHER_ERROR_DIFFUSION\n";
    if (o & T_AUTO_DESKEW) l << u"   T_AUTO_DESKEW\n";
    if (o & T_AUTO_CROP) {
        l << u"   T_AUTO_CROP (Auto Crop Type = ";
        // Crop types 1 and 2 are named, matching the two bits of the Supported Auto Crop Types
        // list.
        if (p->byAutoCropType == 1) {
            l << u"Page Crop";
        } else if (p->byAutoCropType == 2) {
            l << u"Content Crop";
        } else {
            l << u"unknown type " << static_cast<unsigned>(p->byAutoCropType);
        }
        l << u"\n";
    }
    if (o & T_AUTO_ORIENTATION) {
        // A nonzero quality mode selects the full-page text; zero selects the half-page one.
        l << u"   T_AUTO_ORIENTATION ("
          << (p->byAutoOrientQualityMode ? u"quality (full page) algorithm)" : u"speed (1/2 page) algorithm)") << u"\n";
        static const WCHAR* const kLanguages[] = {u"Latin",        u"Greek",  u"Russian",     u"Japanese",
                                                  u"Simp Chinese", u"Korean", u"Trad Chinese"};
        l << u"   T_AUTO_ORIENTATION language = ";
        // Languages 1 to 7 index the names from zero, in the same order as the bit list in the
        // capability dump.
        if (p->byAutoOrientLanguage >= 1 && p->byAutoOrientLanguage <= 7)
            l << kLanguages[p->byAutoOrientLanguage - 1] << u"\n";
    }
    if (o & T_BW_THRESHOLD_AUTO) l << u"   T_BW_THRESHOLD_AUTO\n";
    if (o & T_EDGE_ERASE) {
        // With auto-orientation on, only the top edge is printed; the other three edges are
        // printed only when it is off.
        l << u"   T_EDGE_ERASE (auto-orient is " << ((o & T_AUTO_ORIENTATION) ? u"ON)" : u"OFF)") << u"\n";
        l << u"      Top Edge Erase (1/10 in) = " << static_cast<unsigned>(p->byEdgeEraseTop) << u"\n";
        if (!(o & T_AUTO_ORIENTATION)) {
            l << u"      Bottom Edge Erase (1/10 in) = " << static_cast<unsigned>(p->byEdgeEraseBottom) << u"\n";
            l << u"      Left Edge Erase (1/10 in) = " << static_cast<unsigned>(p->byEdgeEraseLeft) << u"\n";
            l << u"      Right Edge Erase (1/10 in) = " << static_cast<unsigned>(p->byEdgeEraseRight) << u"\n";
        }
        l << u"      Fill Color = ";
        // Codes 1, 2 and 4 are the same values as the bits of the Supported Fill Colors list.
        switch (p->byFillColor) {
        case 1: l << u"Black"; break;
        case 2: l << u"White"; break;
        case 4: l << u"Page Color"; break;
        default: l << u"undefined: " << static_cast<unsigned>(p->byFillColor); break;
        }
        l << u"\n";
    }
    if (o & T_AUTO_EXPOSURE) l << u"   T_AUTO_EXPOSURE\n";
    if (o & T_AUTO_EXCLUSION_AREAS) {
        l << u"   T_AUTO_EXCLUSION_AREAS\n";
        l << u"      Top Exclusion (1/10 in) = " << static_cast<unsigned>(p->byAutoXclusionTop) << u"\n";
        l << u"      Bottom Exclusion (1/10 in) = " << static_cast<unsigned>(p->byAutoXclusionBottom) << u"\n";
        l << u"      Left Exclusion (1/10 in) = " << static_cast<unsigned>(p->byAutoXclusionLeft) << u"\n";
        l << u"      Right Exclusion (1/10 in) = " << static_cast<unsigned>(p->byAutoXclusionRight) << u"\n";
    }

    l << u"\n";
    // From here on each item has its own line and needs no option bit.
    Item(l, u"Bits Per Channel = ", p->byBitsPerChannel);
    Item(l, u"X Resolution = ", p->wXResolution);
    Item(l, u"Y Resolution = ", p->wYResolution);
    l << u"Grey Channel = ";
    // Each named channel is printed; any other value is shown in hexadecimal.
    switch (p->wGreyChannel) {
    case GREY_CHANNEL_RED: l << u"RED "; break;
    case GREY_CHANNEL_GREEN: l << u"GREEN"; break;
    case GREY_CHANNEL_BLUE: l << u"BLUE "; break;
    case GREY_CHANNEL_NTSC: l << u"NTSC "; break;
    case GREY_CHANNEL_CCD: l << u"Grey CCD "; break;
    case GREY_CHANNEL_CCD_EMULATION: l << u"Grey CCD Emulation"; break;
    default: l << UnknownHex(p->wGreyChannel); break;
    }
    l << u"\n" << u"Scan Method = ";
    static const WCHAR* const kMethods[] = {u"Flatbed", u"ADF", u"XPA Positive", u"XPA Negative"};
    // Methods 0 to 3 index the names; any other value is shown in hexadecimal.
    if (p->wScanMethod <= 3) {
        l << kMethods[p->wScanMethod];
    } else {
        l << UnknownHex(p->wScanMethod);
    }
    l << u"\n";
    static const WCHAR* const kEdges[] = {u"Top Edge Feed (default)", u"Left Edge Feed", u"Bottom Edge Feed",
                                          u"Right Edge Feed"};
    // The feed edge is printed with no label: edges 0 to 3 index the names, and any other value is
    // shown in hexadecimal.
    if (p->wFeedEdge <= 3) {
        l << kEdges[p->wFeedEdge];
    } else {
        l << UnknownHex(p->wFeedEdge);
    }
    l << u"\n";
    // One commit writes the whole parameter block as a single log entry.
    CommitLine(line, false);
}

QV_LOG2_END
