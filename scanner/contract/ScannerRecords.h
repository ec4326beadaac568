// The records passed through the Glyxo scanner interfaces, byte for byte as `imagelink` and its
// clients (the WIA driver `acqbridge`) share them, and the vocabulary of their fields.
//
// Every layout is fixed between two deliverables: little-endian, packed to 4-byte alignment, the
// nested TONEMAP_PARAMETERS to 2; the static_asserts below pin every size and offset. Plain data,
// no behaviour.
#pragma once

#include <windows.h>

#include <cstddef>

#pragma pack(push, 2)
// The alignment of 2, checked by the static_assert below, lets this 8-byte record sit at offset 42
// inside SCANNER_PARAMETERS, right after the 2-byte wFeedEdge, with no padding in front of it. Its
// last byte is at 49, and cSharpSmoothLevel follows at 50.
typedef struct TONEMAP_PARAMETERS {
    // A gamma of 2.2 is stored as 2200. As a USHORT the field tops out at 65535, which is 65.535.
    USHORT wGamma;  // thousandths, 1000 = 1.0
    BYTE byBrightness;
    BYTE byContrast;
    USHORT wHighlight;
    USHORT wShadow;
} TONEMAP_PARAMETERS;
#pragma pack(pop)

#pragma pack(push, 4)

// The scan request. Geometry in 1/300 inch unless T_PIXELCOORDINATES is set (then pixels at the
// requested resolution).
typedef struct SCANNER_PARAMETERS {
    // By default one unit is 1/300 inch, so dwLeft 300 starts the area one inch in. With
    // T_PIXELCOORDINATES set and wXResolution 600, the same inch is 600.
    ULONG dwLeft;
    ULONG dwTop;
    // An 8.5-inch-wide area is 2550 in 1/300-inch units. With T_PIXELCOORDINATES and wXResolution
    // 600, the same width is 5100 pixels.
    ULONG dwWidth;
    ULONG dwLength;
    // This holds one value, unlike the bit set in dwScanModesSupported, for example
    // SCAN_MODE_GREYSCALE (0x2). That single bit can be tested against the capability mask with
    // dwScanModesSupported & dwScanMode.
    ULONG dwScanMode;     // one scan mode (SCAN_MODE_*)
    // Options are OR'ed together. T_PREVIEW | T_AUTO_CROP gives 0x200001.
    ULONG dwScanOptions;  // T_* option bits
    // These two bytes fill offsets 24 and 25, so the USHORT resolutions start aligned at 26
    // without padding.
    BYTE byBitsPerChannel;
    BYTE byEdgeEraseTop;
    USHORT wXResolution;
    USHORT wYResolution;
    USHORT wGreyChannel;  // one grey channel (GREY_CHANNEL_*)
    USHORT wScanMethod;   // 0 flatbed, 1 ADF, 2 XPA positive, 3 XPA negative
    // wScanMethod ends at 33. The 4-byte packing puts two bytes of padding at 34–35, and that is
    // why the asserted offset here is 36 rather than 34.
    ULONG dwBWThreshold;
    USHORT wFeedEdge;  // 0 top (default), 1 left, 2 bottom, 3 right
    // Occupies offsets 42 to 49, laid out under its own 2-byte packing.
    TONEMAP_PARAMETERS tonemap;
    // Typed CHAR rather than BYTE, as are cSharpSmoothDefault and bXYSame elsewhere in these
    // records. Every other single-byte field is BYTE.
    CHAR cSharpSmoothLevel;
    BYTE byNoiseRemovalLevel;
    BYTE byContentType;
    BYTE byBlankPageSensitivity;
    BYTE byEdgeEraseBottom;
    // The three values are distinct bits: 0x1, 0x2 and 0x4.
    BYTE byFillColor;  // 1 black, 2 white, 4 page colour
    // The six bytes from 50 to 55 end exactly on a 4-byte boundary, so this ULONG lands at 56
    // without padding.
    ULONG dwPageWidth;
    ULONG dwPageHeight;
    BYTE byAutoCropType;  // 1 page crop, 2 content crop
    BYTE byACDmapping;
    BYTE byACDsensitivity;
    BYTE byEdgeEraseLeft;
    BYTE byEdgeEraseRight;
    BYTE byAutoOrientQualityMode;
    BYTE byACDsensitivityBW;
    // For example, value 3 maps to bit 2, which is mask 0x4, so support is tested with
    // dwAutoOrientSupportedLanguages & (1u << (3 - 1)). Zero lies outside the range 1..7 and has
    // no bit.
    BYTE byAutoOrientLanguage;  // 1..7, value n is bit n-1 of dwAutoOrientSupportedLanguages
    // The four exclusion bytes fill offsets 72 to 75, right before wReserved.
    BYTE byAutoXclusionTop;
    BYTE byAutoXclusionLeft;
    BYTE byAutoXclusionRight;
    BYTE byAutoXclusionBottom;
    // Four USHORTs, 8 bytes from offset 76, bring the record to its asserted 84 bytes.
    USHORT wReserved[4];
} SCANNER_PARAMETERS;

// Three ULONG fields plus ten reserved ULONGs give 12 + 40 = 52 bytes. dwBytesPerLine is carried
// apart from dwPixelWidth, so the line length is not derived from the width in this record.
typedef struct BUFFER_INFO {
    ULONG dwPixelWidth;
    ULONG dwPixelHeight;
    ULONG dwBytesPerLine;
    ULONG dwReserved[10];
} BUFFER_INFO;

// The flatbed's capabilities. Widths and heights in 1/300 inch, resolutions in dpi.
typedef struct SCANNER_CAPABILITIES {
    // At exactly 16 characters there is no terminator, so reads must be bounded by 16 bytes, for
    // example with strnlen(…, 16).
    BYTE byModelNumber[16];  // narrow text, zero-terminated when shorter than 16
    USHORT wLampWarmupTime;
    USHORT wOpticalResolution;
    USHORT wMaximumXResolution;
    USHORT wMaximumYResolution;
    // This field ends at 25. The 4-byte packing inserts padding at 26–27, so dwMaximumWidth starts
    // at 28.
    USHORT wMinimumResolution;
    // In 1/300 inch, so a maximum of 2550 is 8.5 inches.
    ULONG dwMaximumWidth;
    ULONG dwMinimumWidth;
    ULONG dwMaximumHeight;
    ULONG dwMinimumHeight;
    // Holds one PIXEL_ORDER_* value.
    USHORT wRawPixelOrder;
    USHORT wPixelPacking;  // 1 packed, otherwise planar
    // A bit set of SCAN_MODE_* values. Colour, greyscale and black-and-white together give 0x7.
    ULONG dwScanModesSupported;
    ULONG dwScanOptionsSupported;
    // A bit set of GREY_CHANNEL_* values. NTSC plus CCD gives 0x18.
    USHORT wGreyChannelsSupported;
    USHORT wPaperPath;  // 0 flatbed, otherwise scroll
    USHORT wGammaTableSize;
    // For example, {8, 16, 0, …} lists 8 and 16 bits. Reading stops at the first zero or after 8
    // bytes. This array spans 62–69, byGreyBitsPerChannel spans 70–77, and two bytes of padding at
    // 78–79 put dwGammaEntriesPerChannel at 80.
    BYTE byColorBitsPerChannel[8];  // 0-terminated list
    BYTE byGreyBitsPerChannel[8];
    ULONG dwGammaEntriesPerChannel;
    ULONG dwGammaMaxEntryValue;
    // Sits at offset 88 with wMaxGreyCCDResolution at 90. Reading it as a ULONG would take in that
    // next field as well.
    USHORT dwGammaBytesPerEntry;  // 16-bit despite its prefix
    USHORT wMaxGreyCCDResolution;
    ULONG dwMaxRotationBytes;
    // The nine single-byte fields from 96 to 104 pack without gaps.
    BYTE byCanSharpen;
    BYTE byCanSmooth;
    CHAR cSharpSmoothDefault;
    BYTE byNoiseRemovalDefault;
    BYTE byBlankPageSensitivityLevels;
    BYTE byACDsensitivityLevels;
    BYTE bySupportedFillColors;
    BYTE bySupportedAutoCropTypes;
    BYTE byACDsensitivityLevelsBW;
    // Byte 105 is padding. This USHORT at 106 then brings dwAutoOrientSupportedLanguages to the
    // 4-byte boundary at 108.
    USHORT wFiller;
    // Uses the same bit scheme as SCANNER_PARAMETERS.byAutoOrientLanguage, where language n is bit
    // n-1.
    ULONG dwAutoOrientSupportedLanguages;
    // Twelve bytes from offset 112 bring the record to its asserted 124 bytes.
    USHORT wReserved[6];
} SCANNER_CAPABILITIES;

// The feeder (IADF).
typedef struct ADF_CAPABILITIES {
    // Putting this flag first moves the model text to offsets 1–16. Byte 17 is padding, so
    // wADFType lands at 18.
    BYTE byHasADF;
    BYTE byModelNumber[16];
    USHORT wADFType;  // 0 platen/flatbed, 1 scroll fed
    USHORT wOpticalResolution;
    USHORT wMaximumXResolution;
    USHORT wMaximumYResolution;
    USHORT wMinimumResolution;
    ULONG dwMaximumWidth;
    ULONG dwMinimumWidth;
    ULONG dwMaximumHeight;
    ULONG dwMinimumHeight;
    ULONG dwScanModesSupported;
    ULONG dwScanOptionsSupported;
    USHORT wGreyChannelsSupported;
    // Present here but absent from the ADF2 and ADF3 records. That is part of why their shared
    // fields sit at different offsets.
    USHORT wGammaTableSize;
    BYTE byColorBitsPerChannel[8];
    BYTE byGreyBitsPerChannel[8];
    ULONG dwGammaEntriesPerChannel;
    ULONG dwGammaMaxEntryValue;
    // 16-bit, as in SCANNER_CAPABILITIES.
    USHORT dwGammaBytesPerEntry;
    USHORT wMaxGreyCCDResolution;
    BYTE byCanSharpen;
    BYTE byCanSmooth;
    CHAR cSharpSmoothDefault;
    BYTE byNoiseRemovalDefault;
    BYTE byBlankPageSensitivityLevels;
    BYTE byACDsensitivityLevels;
    BYTE bySupportedFillColors;
    BYTE bySupportedAutoCropTypes;
    BYTE byACDsensitivityLevelsBW;
    // Byte 93 is padding. This USHORT at 94 then puts dwAutoOrientSupportedLanguages at 96.
    USHORT wReserved1;
    ULONG dwAutoOrientSupportedLanguages;
    // Sixteen bytes from offset 100 bring the record to 116.
    USHORT wReserved[8];
} ADF_CAPABILITIES;

// The feeder (IADF2).
typedef struct ADF2_CAPABILITIES {
    // Matches ADF_CAPABILITIES up to wADFType at 18, then diverges: there is no wGammaTableSize,
    // and it adds detection flags, feeder options and duplex limits. As a result, fields with the
    // same names sit at different offsets, for example dwMaximumWidth is at 28 in ADF_CAPABILITIES
    // and at 36 here.
    BYTE byHasADF;
    BYTE byModelNumber[16];
    USHORT wADFType;
    BYTE byADFCanDetectEndOfPage;
    // The two flag bytes fill 20 and 21. Padding at 22–23 then aligns dwADFOptionsSupported at 24.
    BYTE byADFFeedCanDetectLengthOfPage;
    // Duplex plus multipage flow gives 0x5.
    ULONG dwADFOptionsSupported;  // T_ADF_* bits
    USHORT wOpticalResolution;
    USHORT wMaximumXResolution;
    USHORT wMaximumYResolution;
    USHORT wMinimumResolution;
    ULONG dwMaximumWidth;
    ULONG dwMinimumWidth;
    ULONG dwMaximumHeight;
    ULONG dwMinimumHeight;
    // Duplex size limits are kept apart from the simplex limits above.
    ULONG dwDuplexMaximumWidth;
    ULONG dwDuplexMinimumWidth;
    ULONG dwDuplexMaximumHeight;
    ULONG dwDuplexMinimumHeight;
    ULONG dwScanModesSupported;
    ULONG dwScanOptionsSupported;
    USHORT wGreyChannelsSupported;
    // Spans 78–85, and byGreyBitsPerChannel spans 86–93. Two padding bytes at 94–95 put
    // dwGammaEntriesPerChannel at 96.
    BYTE byColorBitsPerChannel[8];
    BYTE byGreyBitsPerChannel[8];
    ULONG dwGammaEntriesPerChannel;
    ULONG dwGammaMaxEntryValue;
    USHORT dwGammaBytesPerEntry;
    USHORT wMaxGreyCCDResolution;
    ULONG dwLongPageMaximumHeight;
    ULONG dwDuplexLongPageMaximumHeight;
    // In 1/300-inch units, so 30 is 0.1 inch.
    ULONG dwOverscanYDelta;  // at 300 dpi
    BYTE byCanSharpen;
    BYTE byCanSmooth;
    CHAR cSharpSmoothDefault;
    BYTE byNoiseRemovalDefault;
    BYTE byBlankPageSensitivityLevels;
    BYTE byACDsensitivityLevels;
    BYTE bySupportedFillColors;
    BYTE bySupportedAutoCropTypes;
    BYTE byACDsensitivityLevelsBW;
    // This byte at 129 keeps wMaxELPResolution 2-byte aligned at 130.
    BYTE byReserved1;
    USHORT wMaxELPResolution;
    ULONG dwELPMaximumHeight;
    ULONG dwDuplexELPMaximumHeight;
    ULONG dwAutoOrientSupportedLanguages;
    // Twenty-two USHORTs, 44 bytes from offset 144, bring the record to 188.
    USHORT wReserved[22];
} ADF2_CAPABILITIES;

// The feeder (IADF3).
typedef struct ADF3_CAPABILITIES {
    // Follows ADF2_CAPABILITIES but inserts three fields before dwADFOptionsSupported, moving it
    // from 24 to 28. It also inserts wMaxFeederCapacity and wRotation after wMaxGreyCCDResolution,
    // moving dwLongPageMaximumHeight from 108 to 116. wReserved shrinks from 22 to 20 entries, so
    // the total grows by only 4 bytes, to 192.
    BYTE byHasADF;
    BYTE byModelNumber[16];
    USHORT wADFType;
    BYTE byADFCanDetectEndOfPage;
    BYTE byADFFeedCanDetectLengthOfPage;
    // Byte 23 is padding before this USHORT at 24. byADFReverseOrder then takes 26, and byte 27 is
    // padding before dwADFOptionsSupported at 28.
    BYTE byHasHWDuplexToggle;
    // Both bits set give 0x3.
    USHORT wHWDuplexToggleType;  // T_STATE_CHANGEABLE, T_SW_CONTROL bits
    BYTE byADFReverseOrder;
    ULONG dwADFOptionsSupported;
    USHORT wOpticalResolution;
    USHORT wMaximumXResolution;
    USHORT wMaximumYResolution;
    USHORT wMinimumResolution;
    ULONG dwMaximumWidth;
    ULONG dwMinimumWidth;
    ULONG dwMaximumHeight;
    ULONG dwMinimumHeight;
    ULONG dwDuplexMaximumWidth;
    ULONG dwDuplexMinimumWidth;
    ULONG dwDuplexMaximumHeight;
    ULONG dwDuplexMinimumHeight;
    ULONG dwScanModesSupported;
    ULONG dwScanOptionsSupported;
    USHORT wGreyChannelsSupported;
    BYTE byColorBitsPerChannel[8];
    BYTE byGreyBitsPerChannel[8];
    ULONG dwGammaEntriesPerChannel;
    ULONG dwGammaMaxEntryValue;
    USHORT dwGammaBytesPerEntry;
    USHORT wMaxGreyCCDResolution;
    // Together with wRotation this fills 112–115, so the long-page heights start at 116.
    USHORT wMaxFeederCapacity;
    USHORT wRotation;
    ULONG dwLongPageMaximumHeight;
    ULONG dwDuplexLongPageMaximumHeight;
    ULONG dwOverscanYDelta;
    BYTE byCanSharpen;
    BYTE byCanSmooth;
    CHAR cSharpSmoothDefault;
    BYTE byNoiseRemovalDefault;
    BYTE byBlankPageSensitivityLevels;
    BYTE byACDsensitivityLevels;
    BYTE bySupportedFillColors;
    BYTE bySupportedAutoCropTypes;
    BYTE byACDsensitivityLevelsBW;
    BYTE byReserved1;
    USHORT wMaxELPResolution;
    ULONG dwELPMaximumHeight;
    ULONG dwDuplexELPMaximumHeight;
    ULONG dwAutoOrientSupportedLanguages;
    // Forty bytes from offset 152 bring the record to 192.
    USHORT wReserved[20];
} ADF3_CAPABILITIES;

typedef struct COMPRESSION_CAPABILITIES {
    // NONE plus JPEG gives 0x5.
    ULONG dwTypesOfCompression;      // T_COMPRESS_* type bits
    // A single type, for example T_COMPRESS_JPEG (0x4), not a mask.
    ULONG dwDefaultCompressionType;  // one type
    // The longevity bits reuse the numbers 0x1 and 0x2 of the type bits, so only the field tells
    // them apart.
    ULONG dwCompressionLongevity;    // longevity bits
    ULONG dwJPEGLevelMinimum;
    ULONG dwJPEGLevelMaximum;
    ULONG dwCompressionOptions;  // T_COMPRESS_OPT_* bits
    // Occupies 24–25. Padding at 26–27 puts the exclude masks at 28.
    USHORT wMaxHWCompressionResolution;  // 0 = none
    ULONG dwExcludeColorCompressionTypes;
    ULONG dwExcludeGreyscaleCompressionTypes;
    ULONG dwExcludeBWCompressionTypes;
    // Twenty-four bytes from offset 40 bring the record to 64.
    USHORT wReserved[12];
} COMPRESSION_CAPABILITIES;

// Holds 5 bytes of data but its sizeof is 6. The trailing padding byte keeps each array element's
// USHORTs 2-byte aligned, so 30 entries take 180 bytes.
typedef struct RESCCD_DISCRETE_ENTRY {
    USHORT wXRes;
    USHORT wYRes;
    BYTE byNumCCD;
} RESCCD_DISCRETE_ENTRY;

// Ten bytes with no padding, so 30 entries take 300 bytes.
typedef struct RESCCD_CONTINUOUS_ENTRY {
    USHORT wMinXRes;
    USHORT wMaxXRes;
    USHORT wMinYRes;
    USHORT wMaxYRes;
    BYTE byNumCCD;
    CHAR bXYSame;
} RESCCD_CONTINUOUS_ENTRY;

// Fixes both array lengths in RESCCD_CAPABILITIES. Changing it changes that record's 524 bytes and
// the asserted offset of every field after the first array.
constexpr size_t kResCCDEntries = 30;

typedef struct RESCCD_CAPABILITIES {
    // The counts sit apart from the arrays, which are always kResCCDEntries long whatever the
    // counts hold.
    USHORT wDiscreteResCount;
    USHORT wContinuousResCount;
    RESCCD_DISCRETE_ENTRY wDiscreteRes[kResCCDEntries];
    RESCCD_CONTINUOUS_ENTRY wContinuousRes[kResCCDEntries];
    // For example, 150 is 1.50 percent.
    ULONG dwXMagCorrectDiscrete;  // hundredths of a percent; 0 = none
    // Thirty-six bytes from offset 488 bring the record to 524.
    ULONG dwReserved[9];
} RESCCD_CAPABILITIES;

// A 16-byte GUID followed by 256 UTF-16 units (512 bytes) gives 528 bytes.
typedef struct STI_EVENT_INFO {
    GUID guid;
    // With the terminator, the name holds at most 255 characters.
    WCHAR szName[256];  // zero-terminated UTF-16 (USHORT in the type library)
} STI_EVENT_INFO;

// The struct tag and the typedef name differ. The layout checks below use EVENT_CAPABILITIES.
typedef struct GLYXO_EVENT_CAPABILITIES {
    // Scan plus lamp warmup gives 4 | 64 = 0x44.
    ULONG dwAppEventsSupported;     // GLYXO_EVENT bits
    ULONG dwDriverEventsSupported;  // GLYXO_EVENT bits
    ULONG dwReserved[10];
} EVENT_CAPABILITIES;

#pragma pack(pop)

// Events, as single values and as bit sets (32-bit).
typedef enum GLYXO_EVENT_VALUES : LONG {
    // Each value is a single bit from 1 to 128, so the values fit the event bit sets. The LONG
    // underlying type keeps the enum at 4 bytes, as the assert at the end checks.
    T_EVENT_SW_CANCEL = 1,
    T_EVENT_PERCENT_COMPLETE = 2,
    T_EVENT_SCAN = 4,
    T_EVENT_SCAN_S3L = 8,
    T_EVENT_SCAN_IR = 16,
    T_EVENT_CALIBRATION = 32,
    T_EVENT_LAMP_WARMUP = 64,
    T_EVENT_SW_PAUSE = 128,
} GLYXO_EVENT;

// Scan modes: one value in dwScanMode, bits in dwScanModesSupported.
constexpr ULONG SCAN_MODE_COLOR = 0x1;
// Each mode is a distinct bit, so the values can be OR'ed into dwScanModesSupported. A request
// still carries just one of them.
constexpr ULONG SCAN_MODE_GREYSCALE = 0x2;
constexpr ULONG SCAN_MODE_BW = 0x4;
constexpr ULONG SCAN_MODE_COLOR_S3L = 0x8;
constexpr ULONG SCAN_MODE_COLOR_S3L_RAW = 0x10;
constexpr ULONG SCAN_MODE_ACD_COLOR = 0x20;  // automatic detection colour / non-colour
constexpr ULONG SCAN_MODE_ACD_CGB = 0x40;    // automatic detection colour / greyscale / binary

// Scan options (dwScanOptions, dwScanOptionsSupported); bit 0x40 is not assigned.
constexpr ULONG T_PREVIEW = 0x1;
constexpr ULONG T_PIXELCOORDINATES = 0x2;
constexpr ULONG T_QUALITY = 0x4;
constexpr ULONG T_BW_DITHER = 0x8;
constexpr ULONG T_IR = 0x10;
constexpr ULONG T_DEWARP = 0x20;
constexpr ULONG T_HW_ROTATE_90 = 0x80;
constexpr ULONG T_HW_ROTATE_270 = 0x100;
constexpr ULONG T_BW_THRESHOLD = 0x200;
constexpr ULONG T_HW_ROTATE_UPRIGHT = 0x400;
constexpr ULONG T_TONEMAP_PARAMETERS = 0x800;
constexpr ULONG T_NOISE_REMOVAL = 0x1000;
constexpr ULONG T_SHARPSMOOTH = 0x2000;
constexpr ULONG T_CONTENT_TYPE = 0x4000;
constexpr ULONG T_PAGECOORDINATES = 0x8000;
constexpr ULONG T_DESCREEN = 0x10000;
constexpr ULONG T_BLANK_PAGE_DETECT = 0x20000;
// These dither bits are separate from T_BW_DITHER (0x8) and can appear alongside it in a mask.
constexpr ULONG T_BW_DITHER_BAYER = 0x40000;
constexpr ULONG T_BW_DITHER_ERROR_DIFFUSION = 0x80000;
constexpr ULONG T_AUTO_DESKEW = 0x100000;
constexpr ULONG T_AUTO_CROP = 0x200000;
constexpr ULONG T_AUTO_ORIENTATION = 0x400000;
constexpr ULONG T_BW_THRESHOLD_AUTO = 0x800000;
constexpr ULONG T_EDGE_ERASE = 0x1000000;
constexpr ULONG T_AUTO_EXPOSURE = 0x2000000;
// This is the highest assigned option bit, bit 26. Bits 27 to 31 have no name in this list.
constexpr ULONG T_AUTO_EXCLUSION_AREAS = 0x4000000;

// Content types (byContentType).
constexpr BYTE T_CONTENT_ANY = 0;
// Plain values, not bits. T_CONTENT_ANY is zero, so a zero-filled SCANNER_PARAMETERS carries it.
constexpr BYTE T_CONTENT_PHOTO = 1;
constexpr BYTE T_CONTENT_DOCUMENT = 2;

// ADF options (SetADFOptions, dwADFOptionsSupported).
constexpr ULONG T_ADF_DUPLEX = 0x1;
// Each ADF option is a distinct bit, up to 0x20000 (bit 17).
constexpr ULONG T_ADF_SINGLEPAGE_FLOW = 0x2;
constexpr ULONG T_ADF_MULTIPAGE_FLOW = 0x4;
constexpr ULONG T_ADF_FAST_DUPLEX_MODE = 0x8;
constexpr ULONG T_ADF_FLIP_DUPLEX_PAGE_DATA = 0x10;
constexpr ULONG T_ADF_FLIP_DUPLEX_PAGE_DATA_SHORTSIDE = 0x20;
constexpr ULONG T_ADF_DPD_LENGTH = 0x40;
constexpr ULONG T_ADF_MPD = 0x80;
constexpr ULONG T_ADF_LONGPAGE_MODE = 0x100;
constexpr ULONG T_ADF_BLACK_BACKGROUND = 0x200;
constexpr ULONG T_ADF_DUPLEX_TABLET_LAYOUT = 0x400;
constexpr ULONG T_ADF_OVERSCAN = 0x800;
constexpr ULONG T_ADF_MPD_IGNORE_TOP = 0x1000;
constexpr ULONG T_ADF_MPD_IGNORE_MIDDLE = 0x2000;
constexpr ULONG T_ADF_MPD_IGNORE_BOTTOM = 0x4000;
constexpr ULONG T_ADF_ELP_MODE = 0x8000;
constexpr ULONG T_ADF_ELP_MODE_SLOW = 0x10000;
constexpr ULONG T_ADF_MPD_IGNORE_LENGTH = 0x20000;

// Hardware duplex toggle types (wHWDuplexToggleType bits).
constexpr USHORT T_STATE_CHANGEABLE = 0x1;
constexpr USHORT T_SW_CONTROL = 0x2;

// Grey channels: one value in wGreyChannel, bits in wGreyChannelsSupported.
constexpr USHORT GREY_CHANNEL_RED = 0x1;
// Each grey channel is a distinct bit, so a request's wGreyChannel can be tested with
// wGreyChannelsSupported & wGreyChannel.
constexpr USHORT GREY_CHANNEL_GREEN = 0x2;
constexpr USHORT GREY_CHANNEL_BLUE = 0x4;
constexpr USHORT GREY_CHANNEL_NTSC = 0x8;
constexpr USHORT GREY_CHANNEL_CCD = 0x10;
constexpr USHORT GREY_CHANNEL_CCD_EMULATION = 0x20;

// Colour-detection mappings (byACDmapping) for ACD_COLOR ...
constexpr BYTE T_CB = 1;
// These are plain numbers, not bits. The values 5, 7 and 8 have no name in this first list.
constexpr BYTE T_CH = 2;
constexpr BYTE T_GB = 3;
constexpr BYTE T_GH = 4;
constexpr BYTE T_CG = 6;
constexpr BYTE T_CC = 9;
constexpr BYTE T_HB = 10;
// ... and for ACD_CGB (colour, greyscale, binary pages).
constexpr BYTE T_CBB = 1;
// This list reuses the numbers of the list above, for example T_CB and T_CBB are both 1, and T_HB
// and T_HBB are both 10. A byACDmapping value is therefore read against the detection mode chosen
// in dwScanMode.
constexpr BYTE T_CHB = 2;
constexpr BYTE T_GBB = 3;
constexpr BYTE T_GHB = 4;
constexpr BYTE T_GGG = 5;
constexpr BYTE T_CGG = 6;
constexpr BYTE T_CGB = 7;
constexpr BYTE T_CCB = 8;
constexpr BYTE T_CCC = 9;
constexpr BYTE T_HBB = 10;
constexpr BYTE T_CCG = 11;
constexpr BYTE T_CHG = 12;
constexpr BYTE T_GGB = 13;
constexpr BYTE T_HHB = 14;
constexpr BYTE T_GHG = 15;
constexpr BYTE T_HGG = 16;
constexpr BYTE T_HHG = 17;

// Raw pixel orders (wRawPixelOrder).
constexpr USHORT PIXEL_ORDER_RGB = 1;
// Plain values from 1 to 6. Zero has no name here.
constexpr USHORT PIXEL_ORDER_BGR = 2;
constexpr USHORT PIXEL_ORDER_RGBABC = 3;
constexpr USHORT PIXEL_ORDER_BGRABC = 4;
constexpr USHORT PIXEL_ORDER_RGB_CYBORG = 5;
constexpr USHORT PIXEL_ORDER_BGR_CYBORG = 6;

// Compression types (bits, or one value), longevity bits and options.
constexpr ULONG T_COMPRESS_NONE = 0x1;
// The type bits, longevity bits and option bits all restart at 0x1, so each is only meaningful in
// its own field.
constexpr ULONG T_COMPRESS_YCC = 0x2;
constexpr ULONG T_COMPRESS_JPEG = 0x4;
constexpr ULONG T_COMPRESS_PNG = 0x8;
// The same number as T_COMPRESS_NONE, but used only in dwCompressionLongevity.
constexpr ULONG T_COMPRESS_WIRE_ONLY = 0x1;
constexpr ULONG T_COMPRESS_PASS_THRU = 0x2;
// Again restarts at 0x1, for dwCompressionOptions only.
constexpr ULONG T_COMPRESS_OPT_JPEG_LEVEL = 0x1;
constexpr ULONG T_COMPRESS_OPT_JPEG_PROGRESSIVE = 0x2;
constexpr ULONG T_COMPRESS_OPT_JPEG_CT = 0x4;
constexpr ULONG T_COMPRESS_OPT_JPEG_THUMBNAILS = 0x8;
constexpr ULONG T_COMPRESS_OPT_JPEG_422 = 0x10;
constexpr ULONG T_COMPRESS_OPT_JPEG_420 = 0x20;

// Lock types (LockScanner's wLockType).
constexpr USHORT PROCESS = 0;
// Plain values. PROCESS is zero, so a zero-initialised wLockType means PROCESS.
constexpr USHORT THREAD = 1;

// Front-panel property tags (IHWProperty; exact, case-sensitive).
inline constexpr const WCHAR* PROPSTR_AIO_FRONTPANEL_SHORTCUT = u"PROPSTR_AIO_FRONTPANEL_SHORTCUT";
// Each tag spells its own identifier. Since tags are matched exactly, changing a single character
// or its case gives a different tag.
inline constexpr const WCHAR* PROPVAL_AIO_FRONTPANEL_DUPLEX = u"PROPVAL_AIO_FRONTPANEL_DUPLEX";
inline constexpr const WCHAR* PROP_AIO_FRONTPANEL_SCAN_CAPS = u"PROP_AIO_FRONTPANEL_SCAN_CAPS";
inline constexpr const WCHAR* PROP_AIO_FRONTPANEL_USER_TIMEOUT = u"PROP_AIO_FRONTPANEL_USER_TIMEOUT";
inline constexpr const WCHAR* PROP_AIO_FRONTPANEL_FLOW_STATE = u"PROP_AIO_FRONTPANEL_FLOW_STATE";

// ---- the byte layouts, checked ----
#define QV_FIELD_AT(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)

// The alignment check confirms the pack(2) block took effect. The offset checks then pin each
// field.
static_assert(sizeof(TONEMAP_PARAMETERS) == 8 && alignof(TONEMAP_PARAMETERS) == 2);
// Each QV_FIELD_AT expands to a static_assert whose message is the stringized "record.field", so a
// layout change fails the build and names the field.
QV_FIELD_AT(TONEMAP_PARAMETERS, wGamma, 0);
QV_FIELD_AT(TONEMAP_PARAMETERS, byBrightness, 2);
QV_FIELD_AT(TONEMAP_PARAMETERS, byContrast, 3);
QV_FIELD_AT(TONEMAP_PARAMETERS, wHighlight, 4);
QV_FIELD_AT(TONEMAP_PARAMETERS, wShadow, 6);

// Eighty-four bytes: wReserved at 76 plus 8.
static_assert(sizeof(SCANNER_PARAMETERS) == 84);
QV_FIELD_AT(SCANNER_PARAMETERS, dwLeft, 0);
QV_FIELD_AT(SCANNER_PARAMETERS, dwTop, 4);
QV_FIELD_AT(SCANNER_PARAMETERS, dwWidth, 8);
QV_FIELD_AT(SCANNER_PARAMETERS, dwLength, 12);
QV_FIELD_AT(SCANNER_PARAMETERS, dwScanMode, 16);
QV_FIELD_AT(SCANNER_PARAMETERS, dwScanOptions, 20);
QV_FIELD_AT(SCANNER_PARAMETERS, byBitsPerChannel, 24);
QV_FIELD_AT(SCANNER_PARAMETERS, byEdgeEraseTop, 25);
QV_FIELD_AT(SCANNER_PARAMETERS, wXResolution, 26);
QV_FIELD_AT(SCANNER_PARAMETERS, wYResolution, 28);
QV_FIELD_AT(SCANNER_PARAMETERS, wGreyChannel, 30);
QV_FIELD_AT(SCANNER_PARAMETERS, wScanMethod, 32);
// Pinning 36 rather than 34 checks the two padding bytes after wScanMethod.
QV_FIELD_AT(SCANNER_PARAMETERS, dwBWThreshold, 36);
QV_FIELD_AT(SCANNER_PARAMETERS, wFeedEdge, 40);
// Confirms the nested 2-aligned record starts right after wFeedEdge.
QV_FIELD_AT(SCANNER_PARAMETERS, tonemap, 42);
QV_FIELD_AT(SCANNER_PARAMETERS, cSharpSmoothLevel, 50);
QV_FIELD_AT(SCANNER_PARAMETERS, byNoiseRemovalLevel, 51);
QV_FIELD_AT(SCANNER_PARAMETERS, byContentType, 52);
QV_FIELD_AT(SCANNER_PARAMETERS, byBlankPageSensitivity, 53);
QV_FIELD_AT(SCANNER_PARAMETERS, byEdgeEraseBottom, 54);
QV_FIELD_AT(SCANNER_PARAMETERS, byFillColor, 55);
QV_FIELD_AT(SCANNER_PARAMETERS, dwPageWidth, 56);
QV_FIELD_AT(SCANNER_PARAMETERS, dwPageHeight, 60);
QV_FIELD_AT(SCANNER_PARAMETERS, byAutoCropType, 64);
QV_FIELD_AT(SCANNER_PARAMETERS, byACDmapping, 65);
QV_FIELD_AT(SCANNER_PARAMETERS, byACDsensitivity, 66);
QV_FIELD_AT(SCANNER_PARAMETERS, byEdgeEraseLeft, 67);
QV_FIELD_AT(SCANNER_PARAMETERS, byEdgeEraseRight, 68);
QV_FIELD_AT(SCANNER_PARAMETERS, byAutoOrientQualityMode, 69);
QV_FIELD_AT(SCANNER_PARAMETERS, byACDsensitivityBW, 70);
QV_FIELD_AT(SCANNER_PARAMETERS, byAutoOrientLanguage, 71);
QV_FIELD_AT(SCANNER_PARAMETERS, byAutoXclusionTop, 72);
QV_FIELD_AT(SCANNER_PARAMETERS, byAutoXclusionLeft, 73);
QV_FIELD_AT(SCANNER_PARAMETERS, byAutoXclusionRight, 74);
QV_FIELD_AT(SCANNER_PARAMETERS, byAutoXclusionBottom, 75);
QV_FIELD_AT(SCANNER_PARAMETERS, wReserved, 76);

// Three ULONGs and ten reserved ULONGs: 12 + 40.
static_assert(sizeof(BUFFER_INFO) == 52);
QV_FIELD_AT(BUFFER_INFO, dwPixelWidth, 0);
QV_FIELD_AT(BUFFER_INFO, dwPixelHeight, 4);
QV_FIELD_AT(BUFFER_INFO, dwBytesPerLine, 8);
QV_FIELD_AT(BUFFER_INFO, dwReserved, 12);

// 124 bytes: wReserved at 112 plus 12.
static_assert(sizeof(SCANNER_CAPABILITIES) == 124);
QV_FIELD_AT(SCANNER_CAPABILITIES, byModelNumber, 0);
QV_FIELD_AT(SCANNER_CAPABILITIES, wLampWarmupTime, 16);
QV_FIELD_AT(SCANNER_CAPABILITIES, wOpticalResolution, 18);
QV_FIELD_AT(SCANNER_CAPABILITIES, wMaximumXResolution, 20);
QV_FIELD_AT(SCANNER_CAPABILITIES, wMaximumYResolution, 22);
QV_FIELD_AT(SCANNER_CAPABILITIES, wMinimumResolution, 24);
QV_FIELD_AT(SCANNER_CAPABILITIES, dwMaximumWidth, 28);
QV_FIELD_AT(SCANNER_CAPABILITIES, dwMinimumWidth, 32);
QV_FIELD_AT(SCANNER_CAPABILITIES, dwMaximumHeight, 36);
QV_FIELD_AT(SCANNER_CAPABILITIES, dwMinimumHeight, 40);
QV_FIELD_AT(SCANNER_CAPABILITIES, wRawPixelOrder, 44);
QV_FIELD_AT(SCANNER_CAPABILITIES, wPixelPacking, 46);
QV_FIELD_AT(SCANNER_CAPABILITIES, dwScanModesSupported, 48);
QV_FIELD_AT(SCANNER_CAPABILITIES, dwScanOptionsSupported, 52);
QV_FIELD_AT(SCANNER_CAPABILITIES, wGreyChannelsSupported, 56);
QV_FIELD_AT(SCANNER_CAPABILITIES, wPaperPath, 58);
QV_FIELD_AT(SCANNER_CAPABILITIES, wGammaTableSize, 60);
QV_FIELD_AT(SCANNER_CAPABILITIES, byColorBitsPerChannel, 62);
QV_FIELD_AT(SCANNER_CAPABILITIES, byGreyBitsPerChannel, 70);
// Offset 80, not 78, confirms the padding after the bit-depth lists.
QV_FIELD_AT(SCANNER_CAPABILITIES, dwGammaEntriesPerChannel, 80);
QV_FIELD_AT(SCANNER_CAPABILITIES, dwGammaMaxEntryValue, 84);
QV_FIELD_AT(SCANNER_CAPABILITIES, dwGammaBytesPerEntry, 88);
QV_FIELD_AT(SCANNER_CAPABILITIES, wMaxGreyCCDResolution, 90);
QV_FIELD_AT(SCANNER_CAPABILITIES, dwMaxRotationBytes, 92);
QV_FIELD_AT(SCANNER_CAPABILITIES, byCanSharpen, 96);
QV_FIELD_AT(SCANNER_CAPABILITIES, byCanSmooth, 97);
QV_FIELD_AT(SCANNER_CAPABILITIES, cSharpSmoothDefault, 98);
QV_FIELD_AT(SCANNER_CAPABILITIES, byNoiseRemovalDefault, 99);
QV_FIELD_AT(SCANNER_CAPABILITIES, byBlankPageSensitivityLevels, 100);
QV_FIELD_AT(SCANNER_CAPABILITIES, byACDsensitivityLevels, 101);
QV_FIELD_AT(SCANNER_CAPABILITIES, bySupportedFillColors, 102);
QV_FIELD_AT(SCANNER_CAPABILITIES, bySupportedAutoCropTypes, 103);
QV_FIELD_AT(SCANNER_CAPABILITIES, byACDsensitivityLevelsBW, 104);
QV_FIELD_AT(SCANNER_CAPABILITIES, wFiller, 106);
QV_FIELD_AT(SCANNER_CAPABILITIES, dwAutoOrientSupportedLanguages, 108);
QV_FIELD_AT(SCANNER_CAPABILITIES, wReserved, 112);

// 116 bytes: wReserved at 100 plus 16.
static_assert(sizeof(ADF_CAPABILITIES) == 116);
QV_FIELD_AT(ADF_CAPABILITIES, byHasADF, 0);
QV_FIELD_AT(ADF_CAPABILITIES, byModelNumber, 1);
QV_FIELD_AT(ADF_CAPABILITIES, wADFType, 18);
QV_FIELD_AT(ADF_CAPABILITIES, wOpticalResolution, 20);
QV_FIELD_AT(ADF_CAPABILITIES, wMaximumXResolution, 22);
QV_FIELD_AT(ADF_CAPABILITIES, wMaximumYResolution, 24);
QV_FIELD_AT(ADF_CAPABILITIES, wMinimumResolution, 26);
QV_FIELD_AT(ADF_CAPABILITIES, dwMaximumWidth, 28);
QV_FIELD_AT(ADF_CAPABILITIES, dwMinimumWidth, 32);
QV_FIELD_AT(ADF_CAPABILITIES, dwMaximumHeight, 36);
QV_FIELD_AT(ADF_CAPABILITIES, dwMinimumHeight, 40);
QV_FIELD_AT(ADF_CAPABILITIES, dwScanModesSupported, 44);
QV_FIELD_AT(ADF_CAPABILITIES, dwScanOptionsSupported, 48);
QV_FIELD_AT(ADF_CAPABILITIES, wGreyChannelsSupported, 52);
QV_FIELD_AT(ADF_CAPABILITIES, wGammaTableSize, 54);
QV_FIELD_AT(ADF_CAPABILITIES, byColorBitsPerChannel, 56);
QV_FIELD_AT(ADF_CAPABILITIES, byGreyBitsPerChannel, 64);
QV_FIELD_AT(ADF_CAPABILITIES, dwGammaEntriesPerChannel, 72);
QV_FIELD_AT(ADF_CAPABILITIES, dwGammaMaxEntryValue, 76);
QV_FIELD_AT(ADF_CAPABILITIES, dwGammaBytesPerEntry, 80);
QV_FIELD_AT(ADF_CAPABILITIES, wMaxGreyCCDResolution, 82);
QV_FIELD_AT(ADF_CAPABILITIES, byCanSharpen, 84);
QV_FIELD_AT(ADF_CAPABILITIES, byCanSmooth, 85);
QV_FIELD_AT(ADF_CAPABILITIES, cSharpSmoothDefault, 86);
QV_FIELD_AT(ADF_CAPABILITIES, byNoiseRemovalDefault, 87);
QV_FIELD_AT(ADF_CAPABILITIES, byBlankPageSensitivityLevels, 88);
QV_FIELD_AT(ADF_CAPABILITIES, byACDsensitivityLevels, 89);
QV_FIELD_AT(ADF_CAPABILITIES, bySupportedFillColors, 90);
QV_FIELD_AT(ADF_CAPABILITIES, bySupportedAutoCropTypes, 91);
QV_FIELD_AT(ADF_CAPABILITIES, byACDsensitivityLevelsBW, 92);
QV_FIELD_AT(ADF_CAPABILITIES, wReserved1, 94);
QV_FIELD_AT(ADF_CAPABILITIES, dwAutoOrientSupportedLanguages, 96);
QV_FIELD_AT(ADF_CAPABILITIES, wReserved, 100);

// 188 bytes: wReserved at 144 plus 44.
static_assert(sizeof(ADF2_CAPABILITIES) == 188);
QV_FIELD_AT(ADF2_CAPABILITIES, byHasADF, 0);
QV_FIELD_AT(ADF2_CAPABILITIES, byModelNumber, 1);
QV_FIELD_AT(ADF2_CAPABILITIES, wADFType, 18);
QV_FIELD_AT(ADF2_CAPABILITIES, byADFCanDetectEndOfPage, 20);
QV_FIELD_AT(ADF2_CAPABILITIES, byADFFeedCanDetectLengthOfPage, 21);
QV_FIELD_AT(ADF2_CAPABILITIES, dwADFOptionsSupported, 24);
QV_FIELD_AT(ADF2_CAPABILITIES, wOpticalResolution, 28);
QV_FIELD_AT(ADF2_CAPABILITIES, wMaximumXResolution, 30);
QV_FIELD_AT(ADF2_CAPABILITIES, wMaximumYResolution, 32);
QV_FIELD_AT(ADF2_CAPABILITIES, wMinimumResolution, 34);
QV_FIELD_AT(ADF2_CAPABILITIES, dwMaximumWidth, 36);
QV_FIELD_AT(ADF2_CAPABILITIES, dwMinimumWidth, 40);
QV_FIELD_AT(ADF2_CAPABILITIES, dwMaximumHeight, 44);
QV_FIELD_AT(ADF2_CAPABILITIES, dwMinimumHeight, 48);
QV_FIELD_AT(ADF2_CAPABILITIES, dwDuplexMaximumWidth, 52);
QV_FIELD_AT(ADF2_CAPABILITIES, dwDuplexMinimumWidth, 56);
QV_FIELD_AT(ADF2_CAPABILITIES, dwDuplexMaximumHeight, 60);
QV_FIELD_AT(ADF2_CAPABILITIES, dwDuplexMinimumHeight, 64);
QV_FIELD_AT(ADF2_CAPABILITIES, dwScanModesSupported, 68);
QV_FIELD_AT(ADF2_CAPABILITIES, dwScanOptionsSupported, 72);
QV_FIELD_AT(ADF2_CAPABILITIES, wGreyChannelsSupported, 76);
QV_FIELD_AT(ADF2_CAPABILITIES, byColorBitsPerChannel, 78);
QV_FIELD_AT(ADF2_CAPABILITIES, byGreyBitsPerChannel, 86);
QV_FIELD_AT(ADF2_CAPABILITIES, dwGammaEntriesPerChannel, 96);
QV_FIELD_AT(ADF2_CAPABILITIES, dwGammaMaxEntryValue, 100);
QV_FIELD_AT(ADF2_CAPABILITIES, dwGammaBytesPerEntry, 104);
QV_FIELD_AT(ADF2_CAPABILITIES, wMaxGreyCCDResolution, 106);
QV_FIELD_AT(ADF2_CAPABILITIES, dwLongPageMaximumHeight, 108);
QV_FIELD_AT(ADF2_CAPABILITIES, dwDuplexLongPageMaximumHeight, 112);
QV_FIELD_AT(ADF2_CAPABILITIES, dwOverscanYDelta, 116);
QV_FIELD_AT(ADF2_CAPABILITIES, byCanSharpen, 120);
QV_FIELD_AT(ADF2_CAPABILITIES, byCanSmooth, 121);
QV_FIELD_AT(ADF2_CAPABILITIES, cSharpSmoothDefault, 122);
QV_FIELD_AT(ADF2_CAPABILITIES, byNoiseRemovalDefault, 123);
QV_FIELD_AT(ADF2_CAPABILITIES, byBlankPageSensitivityLevels, 124);
QV_FIELD_AT(ADF2_CAPABILITIES, byACDsensitivityLevels, 125);
QV_FIELD_AT(ADF2_CAPABILITIES, bySupportedFillColors, 126);
QV_FIELD_AT(ADF2_CAPABILITIES, bySupportedAutoCropTypes, 127);
QV_FIELD_AT(ADF2_CAPABILITIES, byACDsensitivityLevelsBW, 128);
QV_FIELD_AT(ADF2_CAPABILITIES, byReserved1, 129);
QV_FIELD_AT(ADF2_CAPABILITIES, wMaxELPResolution, 130);
QV_FIELD_AT(ADF2_CAPABILITIES, dwELPMaximumHeight, 132);
QV_FIELD_AT(ADF2_CAPABILITIES, dwDuplexELPMaximumHeight, 136);
QV_FIELD_AT(ADF2_CAPABILITIES, dwAutoOrientSupportedLanguages, 140);
QV_FIELD_AT(ADF2_CAPABILITIES, wReserved, 144);

// 192 bytes: wReserved at 152 plus 40.
static_assert(sizeof(ADF3_CAPABILITIES) == 192);
QV_FIELD_AT(ADF3_CAPABILITIES, byHasADF, 0);
QV_FIELD_AT(ADF3_CAPABILITIES, byModelNumber, 1);
QV_FIELD_AT(ADF3_CAPABILITIES, wADFType, 18);
QV_FIELD_AT(ADF3_CAPABILITIES, byADFCanDetectEndOfPage, 20);
QV_FIELD_AT(ADF3_CAPABILITIES, byADFFeedCanDetectLengthOfPage, 21);
QV_FIELD_AT(ADF3_CAPABILITIES, byHasHWDuplexToggle, 22);
QV_FIELD_AT(ADF3_CAPABILITIES, wHWDuplexToggleType, 24);
QV_FIELD_AT(ADF3_CAPABILITIES, byADFReverseOrder, 26);
QV_FIELD_AT(ADF3_CAPABILITIES, dwADFOptionsSupported, 28);
QV_FIELD_AT(ADF3_CAPABILITIES, wOpticalResolution, 32);
QV_FIELD_AT(ADF3_CAPABILITIES, wMaximumXResolution, 34);
QV_FIELD_AT(ADF3_CAPABILITIES, wMaximumYResolution, 36);
QV_FIELD_AT(ADF3_CAPABILITIES, wMinimumResolution, 38);
QV_FIELD_AT(ADF3_CAPABILITIES, dwMaximumWidth, 40);
QV_FIELD_AT(ADF3_CAPABILITIES, dwMinimumWidth, 44);
QV_FIELD_AT(ADF3_CAPABILITIES, dwMaximumHeight, 48);
QV_FIELD_AT(ADF3_CAPABILITIES, dwMinimumHeight, 52);
QV_FIELD_AT(ADF3_CAPABILITIES, dwDuplexMaximumWidth, 56);
QV_FIELD_AT(ADF3_CAPABILITIES, dwDuplexMinimumWidth, 60);
QV_FIELD_AT(ADF3_CAPABILITIES, dwDuplexMaximumHeight, 64);
QV_FIELD_AT(ADF3_CAPABILITIES, dwDuplexMinimumHeight, 68);
QV_FIELD_AT(ADF3_CAPABILITIES, dwScanModesSupported, 72);
QV_FIELD_AT(ADF3_CAPABILITIES, dwScanOptionsSupported, 76);
QV_FIELD_AT(ADF3_CAPABILITIES, wGreyChannelsSupported, 80);
QV_FIELD_AT(ADF3_CAPABILITIES, byColorBitsPerChannel, 82);
QV_FIELD_AT(ADF3_CAPABILITIES, byGreyBitsPerChannel, 90);
QV_FIELD_AT(ADF3_CAPABILITIES, dwGammaEntriesPerChannel, 100);
QV_FIELD_AT(ADF3_CAPABILITIES, dwGammaMaxEntryValue, 104);
QV_FIELD_AT(ADF3_CAPABILITIES, dwGammaBytesPerEntry, 108);
QV_FIELD_AT(ADF3_CAPABILITIES, wMaxGreyCCDResolution, 110);
QV_FIELD_AT(ADF3_CAPABILITIES, wMaxFeederCapacity, 112);
QV_FIELD_AT(ADF3_CAPABILITIES, wRotation, 114);
QV_FIELD_AT(ADF3_CAPABILITIES, dwLongPageMaximumHeight, 116);
QV_FIELD_AT(ADF3_CAPABILITIES, dwDuplexLongPageMaximumHeight, 120);
QV_FIELD_AT(ADF3_CAPABILITIES, dwOverscanYDelta, 124);
QV_FIELD_AT(ADF3_CAPABILITIES, byCanSharpen, 128);
QV_FIELD_AT(ADF3_CAPABILITIES, byCanSmooth, 129);
QV_FIELD_AT(ADF3_CAPABILITIES, cSharpSmoothDefault, 130);
QV_FIELD_AT(ADF3_CAPABILITIES, byNoiseRemovalDefault, 131);
QV_FIELD_AT(ADF3_CAPABILITIES, byBlankPageSensitivityLevels, 132);
QV_FIELD_AT(ADF3_CAPABILITIES, byACDsensitivityLevels, 133);
QV_FIELD_AT(ADF3_CAPABILITIES, bySupportedFillColors, 134);
QV_FIELD_AT(ADF3_CAPABILITIES, bySupportedAutoCropTypes, 135);
QV_FIELD_AT(ADF3_CAPABILITIES, byACDsensitivityLevelsBW, 136);
QV_FIELD_AT(ADF3_CAPABILITIES, byReserved1, 137);
QV_FIELD_AT(ADF3_CAPABILITIES, wMaxELPResolution, 138);
QV_FIELD_AT(ADF3_CAPABILITIES, dwELPMaximumHeight, 140);
QV_FIELD_AT(ADF3_CAPABILITIES, dwDuplexELPMaximumHeight, 144);
QV_FIELD_AT(ADF3_CAPABILITIES, dwAutoOrientSupportedLanguages, 148);
QV_FIELD_AT(ADF3_CAPABILITIES, wReserved, 152);

// 64 bytes: wReserved at 40 plus 24.
static_assert(sizeof(COMPRESSION_CAPABILITIES) == 64);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, dwTypesOfCompression, 0);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, dwDefaultCompressionType, 4);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, dwCompressionLongevity, 8);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, dwJPEGLevelMinimum, 12);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, dwJPEGLevelMaximum, 16);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, dwCompressionOptions, 20);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, wMaxHWCompressionResolution, 24);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, dwExcludeColorCompressionTypes, 28);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, dwExcludeGreyscaleCompressionTypes, 32);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, dwExcludeBWCompressionTypes, 36);
QV_FIELD_AT(COMPRESSION_CAPABILITIES, wReserved, 40);

// 6 rather than 5, which includes the trailing padding byte.
static_assert(sizeof(RESCCD_DISCRETE_ENTRY) == 6);
QV_FIELD_AT(RESCCD_DISCRETE_ENTRY, wXRes, 0);
QV_FIELD_AT(RESCCD_DISCRETE_ENTRY, wYRes, 2);
QV_FIELD_AT(RESCCD_DISCRETE_ENTRY, byNumCCD, 4);
static_assert(sizeof(RESCCD_CONTINUOUS_ENTRY) == 10);
QV_FIELD_AT(RESCCD_CONTINUOUS_ENTRY, wMinXRes, 0);
QV_FIELD_AT(RESCCD_CONTINUOUS_ENTRY, wMaxXRes, 2);
QV_FIELD_AT(RESCCD_CONTINUOUS_ENTRY, wMinYRes, 4);
QV_FIELD_AT(RESCCD_CONTINUOUS_ENTRY, wMaxYRes, 6);
QV_FIELD_AT(RESCCD_CONTINUOUS_ENTRY, byNumCCD, 8);
QV_FIELD_AT(RESCCD_CONTINUOUS_ENTRY, bXYSame, 9);
// 4 + 30×6 + 30×10 + 4 + 36 = 524.
static_assert(sizeof(RESCCD_CAPABILITIES) == 524);
QV_FIELD_AT(RESCCD_CAPABILITIES, wDiscreteResCount, 0);
QV_FIELD_AT(RESCCD_CAPABILITIES, wContinuousResCount, 2);
// The discrete array starts at 4. The continuous array starts at 4 + 180 = 184, and
// dwXMagCorrectDiscrete at 184 + 300 = 484.
QV_FIELD_AT(RESCCD_CAPABILITIES, wDiscreteRes, 4);
QV_FIELD_AT(RESCCD_CAPABILITIES, wContinuousRes, 184);
QV_FIELD_AT(RESCCD_CAPABILITIES, dwXMagCorrectDiscrete, 484);
QV_FIELD_AT(RESCCD_CAPABILITIES, dwReserved, 488);

// 16 + 256×2 = 528.
static_assert(sizeof(STI_EVENT_INFO) == 528);
QV_FIELD_AT(STI_EVENT_INFO, guid, 0);
QV_FIELD_AT(STI_EVENT_INFO, szName, 16);

// Two ULONGs and ten reserved ULONGs: 8 + 40 = 48.
static_assert(sizeof(EVENT_CAPABILITIES) == 48);
QV_FIELD_AT(EVENT_CAPABILITIES, dwAppEventsSupported, 0);
QV_FIELD_AT(EVENT_CAPABILITIES, dwDriverEventsSupported, 4);
QV_FIELD_AT(EVENT_CAPABILITIES, dwReserved, 8);

// Holds because the enum's underlying type is LONG.
static_assert(sizeof(GLYXO_EVENT) == 4);

#undef QV_FIELD_AT
