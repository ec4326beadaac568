// The WIA property-name table and the decoding of WIA property values into their names.
#include "wia/WiaNames.h"

#include "platform/format.h"

namespace ZQWIA {

namespace {

struct Name {
    PROPID id;
    const WCHAR* name;
};

// The macro turns the constant's own spelling into a wide literal, so every name is exactly how
// the identifier is written in the SDK header.
#define WIA_NAME(id) {id, u"" #id}

// Lookups scan this array in order. If two constants share a value, the earlier entry's name is
// the one reported.
const Name kPropertyNames[] = {
    WIA_NAME(WIA_DPA_CONNECT_STATUS),
    WIA_NAME(WIA_DPA_DEVICE_TIME),
    WIA_NAME(WIA_IPA_ITEM_NAME),
    WIA_NAME(WIA_IPA_FULL_ITEM_NAME),
    WIA_NAME(WIA_IPA_ITEM_TIME),
    WIA_NAME(WIA_IPA_ITEM_FLAGS),
    WIA_NAME(WIA_IPA_ACCESS_RIGHTS),
    WIA_NAME(WIA_IPA_DATATYPE),
    WIA_NAME(WIA_IPA_DEPTH),
    WIA_NAME(WIA_IPA_PREFERRED_FORMAT),
    WIA_NAME(WIA_IPA_FORMAT),
    WIA_NAME(WIA_IPA_COMPRESSION),
    WIA_NAME(WIA_IPA_TYMED),
    WIA_NAME(WIA_IPA_CHANNELS_PER_PIXEL),
    WIA_NAME(WIA_IPA_BITS_PER_CHANNEL),
    WIA_NAME(WIA_IPA_PLANAR),
    WIA_NAME(WIA_IPA_PIXELS_PER_LINE),
    WIA_NAME(WIA_IPA_BYTES_PER_LINE),
    WIA_NAME(WIA_IPA_NUMBER_OF_LINES),
    WIA_NAME(WIA_IPA_GAMMA_CURVES),
    WIA_NAME(WIA_IPA_ITEM_SIZE),
    WIA_NAME(WIA_IPA_COLOR_PROFILE),
    WIA_NAME(WIA_IPA_BUFFER_SIZE),
    WIA_NAME(WIA_IPA_REGION_TYPE),
    WIA_NAME(WIA_IPA_ICM_PROFILE_NAME),
    WIA_NAME(WIA_IPA_APP_COLOR_MAPPING),
    WIA_NAME(WIA_IPA_PROP_STREAM_COMPAT_ID),
    WIA_NAME(WIA_IPA_FILENAME_EXTENSION),
    WIA_NAME(WIA_IPA_SUPPRESS_PROPERTY_PAGE),
    WIA_NAME(WIA_DPA_FIRMWARE_VERSION),
    WIA_NAME(WIA_DPS_HORIZONTAL_BED_SIZE),
    WIA_NAME(WIA_DPS_VERTICAL_BED_SIZE),
    WIA_NAME(WIA_DPS_HORIZONTAL_SHEET_FEED_SIZE),
    WIA_NAME(WIA_DPS_VERTICAL_SHEET_FEED_SIZE),
    WIA_NAME(WIA_DPS_SHEET_FEEDER_REGISTRATION),
    WIA_NAME(WIA_DPS_HORIZONTAL_BED_REGISTRATION),
    WIA_NAME(WIA_DPS_VERTICAL_BED_REGISTRATION),
    WIA_NAME(WIA_DPS_PLATEN_COLOR),
    WIA_NAME(WIA_DPS_PAD_COLOR),
    WIA_NAME(WIA_DPS_FILTER_SELECT),
    WIA_NAME(WIA_DPS_DITHER_SELECT),
    WIA_NAME(WIA_DPS_DITHER_PATTERN_DATA),
    WIA_NAME(WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES),
    WIA_NAME(WIA_DPS_DOCUMENT_HANDLING_STATUS),
    WIA_NAME(WIA_DPS_DOCUMENT_HANDLING_SELECT),
    WIA_NAME(WIA_DPS_DOCUMENT_HANDLING_CAPACITY),
    WIA_NAME(WIA_DPS_OPTICAL_XRES),
    WIA_NAME(WIA_DPS_OPTICAL_YRES),
    WIA_NAME(WIA_DPS_ENDORSER_CHARACTERS),
    WIA_NAME(WIA_DPS_ENDORSER_STRING),
    WIA_NAME(WIA_DPS_SCAN_AHEAD_PAGES),
    WIA_NAME(WIA_DPS_MAX_SCAN_TIME),
    WIA_NAME(WIA_DPS_PAGES),
    WIA_NAME(WIA_DPS_PAGE_SIZE),
    WIA_NAME(WIA_DPS_PAGE_WIDTH),
    WIA_NAME(WIA_DPS_PAGE_HEIGHT),
    WIA_NAME(WIA_DPS_PREVIEW),
    WIA_NAME(WIA_DPS_TRANSPARENCY),
    WIA_NAME(WIA_DPS_TRANSPARENCY_SELECT),
    WIA_NAME(WIA_DPS_SHOW_PREVIEW_CONTROL),
    WIA_NAME(WIA_DPS_MIN_HORIZONTAL_SHEET_FEED_SIZE),
    WIA_NAME(WIA_DPS_MIN_VERTICAL_SHEET_FEED_SIZE),
    WIA_NAME(WIA_IPS_CUR_INTENT),
    WIA_NAME(WIA_IPS_XRES),
    WIA_NAME(WIA_IPS_YRES),
    WIA_NAME(WIA_IPS_XPOS),
    WIA_NAME(WIA_IPS_YPOS),
    WIA_NAME(WIA_IPS_XEXTENT),
    WIA_NAME(WIA_IPS_YEXTENT),
    WIA_NAME(WIA_IPS_PHOTOMETRIC_INTERP),
    WIA_NAME(WIA_IPS_BRIGHTNESS),
    WIA_NAME(WIA_IPS_CONTRAST),
    WIA_NAME(WIA_IPS_ORIENTATION),
    WIA_NAME(WIA_IPS_ROTATION),
    WIA_NAME(WIA_IPS_MIRROR),
    WIA_NAME(WIA_IPS_THRESHOLD),
    WIA_NAME(WIA_IPS_INVERT),
    WIA_NAME(WIA_IPS_WARM_UP_TIME),
    WIA_NAME(WIA_DPS_USER_NAME),
    WIA_NAME(WIA_DPS_SERVICE_ID),
    WIA_NAME(WIA_DPS_DEVICE_ID),
    WIA_NAME(WIA_DPS_GLOBAL_IDENTITY),
    WIA_NAME(WIA_IPS_DESKEW_X),
    WIA_NAME(WIA_IPS_DESKEW_Y),
    WIA_NAME(WIA_IPS_SEGMENTATION),
    WIA_NAME(WIA_IPS_MAX_HORIZONTAL_SIZE),
    WIA_NAME(WIA_IPS_MAX_VERTICAL_SIZE),
    WIA_NAME(WIA_IPS_MIN_HORIZONTAL_SIZE),
    WIA_NAME(WIA_IPS_MIN_VERTICAL_SIZE),
    WIA_NAME(WIA_IPS_TRANSFER_CAPABILITIES),
    WIA_NAME(WIA_IPS_FILM_SCAN_MODE),
    WIA_NAME(WIA_IPS_LAMP),
    WIA_NAME(WIA_IPS_LAMP_AUTO_OFF),
    WIA_NAME(WIA_IPS_AUTO_DESKEW),
    WIA_NAME(WIA_IPS_SUPPORTS_CHILD_ITEM_CREATION),
    WIA_NAME(WIA_IPS_XSCALING),
    WIA_NAME(WIA_IPS_YSCALING),
    WIA_NAME(WIA_IPS_PREVIEW_TYPE),
    WIA_NAME(WIA_IPA_ITEM_CATEGORY),
    WIA_NAME(WIA_IPA_UPLOAD_ITEM_SIZE),
    WIA_NAME(WIA_IPA_ITEMS_STORED),
    WIA_NAME(WIA_IPA_RAW_BITS_PER_CHANNEL),
    WIA_NAME(WIA_IPS_FILM_NODE_NAME),
};
// Every name the table is known to hold, in its order.
static_assert(sizeof(kPropertyNames) / sizeof(kPropertyNames[0]) == 103);

struct ValueName {
    LONG value;
    const WCHAR* name;
};

// A property's value names: flags (each bit named, the names joined) or an enumeration.
struct ValueTable {
    // Selects bit tests, which join every matching name, or exact equality, which gives one name.
    PROPID id;
    bool flags;
    const ValueName* names;
    size_t count;
};

// Each flag name ends with a blank so that joined names form a list. For example, capabilities 0x6
// decode in table order to "FLAT DUP ".
const ValueName kHandlingCaps[] = {{0x2, u"FLAT "}, {0x1, u"FEED "}, {0x4, u"DUP "}, {0x20, u"DETECT_FEED "}};
const ValueName kHandlingStatus[] = {
    {0x2, u"FLAT_READY "}, {0x1, u"FEED_READY "}, {0x4, u"DUP_READY "}, {0x20, u"PAPER_JAM "}, {0x10, u"PATH_COVER_UP "}};
const ValueName kHandlingSelect[] = {{0x2, u"FLATBED "},    {0x1, u"FEEDER "},     {0x4, u"DUPLEX "},
                                     {0x8, u"FRONT_FIRST "}, {0x10, u"BACK_FIRST "}, {0x20, u"FRONT_ONLY "},
                                     {0x40, u"BACK_ONLY "}};
// Enumeration names carry no trailing blank because at most one of them is ever produced.
const ValueName kPageSize[] = {
    {0, u"WIA_PAGE_A4"}, {1, u"WIA_PAGE_LETTER"}, {2, u"WIA_PAGE_CUSTOM"}, {100, u"WIA_PAGE_AUTO"}};
const ValueName kPreview[] = {{0, u"WIA_FINAL_SCAN"}, {1, u"WIA_PREVIEW_SCAN"}};
const ValueName kPreviewControl[] = {{0, u"WIA_SHOW_PREVIEW_CONTROL"}, {1, u"WIA_DONT_SHOW_PREVIEW_CONTROL"}};
const ValueName kDataType[] = {{0, u"WIA_DATA_THRESHOLD"}, {1, u"WIA_DATA_DITHER"},
                               {2, u"WIA_DATA_GRAYSCALE"}, {3, u"WIA_DATA_COLOR"},
                               {4, u"WIA_DATA_COLOR_THRESHOLD"}, {5, u"WIA_DATA_COLOR_DITHER"}};
const ValueName kCompression[] = {{0, u"WIA_COMPRESSION_NONE"}, {1, u"WIA_COMPRESSION_BI_RLE4"},
                                  {2, u"WIA_COMPRESSION_BI_RLE8"}, {3, u"WIA_COMPRESSION_G3"},
                                  {4, u"WIA_COMPRESSION_G4"},     {5, u"WIA_COMPRESSION_JPEG"}};
const ValueName kTymed[] = {
    {2, u"TYMED_FILE"}, {128, u"TYMED_CALLBACK"}, {256, u"TYMED_MULTIPAGE_FILE"}, {512, u"TYMED_MULTIPAGE_CALLBACK"}};
// Zero, WIA_INTENT_NONE, has no bit to match, so ValueNames handles it before the bit loop.
const ValueName kIntent[] = {{0x1, u"WIA_INTENT_IMAGE_TYPE_COLOR "},     {0x2, u"WIA_INTENT_IMAGE_TYPE_GRAYSCALE "},
                             {0x4, u"WIA_INTENT_IMAGE_TYPE_TEXT "},      {0x10000, u"WIA_INTENT_MINIMIZE_SIZE "},
                             {0x20000, u"WIA_INTENT_MAXIMIZE_QUALITY "}, {0x40000, u"WIA_INTENT_BEST_PREVIEW "}};

// The count comes from the array size, so adding a name to a table needs no separate count update.
#define VALUE_TABLE(id, flags, names) {id, flags, names, sizeof(names) / sizeof(names[0])}

// Only these ten properties have value names; every other property falls through to plain decimal
// logging.
const ValueTable kValueTables[] = {
    VALUE_TABLE(WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES, true, kHandlingCaps),
    VALUE_TABLE(WIA_DPS_DOCUMENT_HANDLING_STATUS, true, kHandlingStatus),
    VALUE_TABLE(WIA_DPS_DOCUMENT_HANDLING_SELECT, true, kHandlingSelect),
    VALUE_TABLE(WIA_DPS_PAGE_SIZE, false, kPageSize),
    VALUE_TABLE(WIA_DPS_PREVIEW, false, kPreview),
    VALUE_TABLE(WIA_DPS_SHOW_PREVIEW_CONTROL, false, kPreviewControl),
    VALUE_TABLE(WIA_IPA_DATATYPE, false, kDataType),
    VALUE_TABLE(WIA_IPA_COMPRESSION, false, kCompression),
    VALUE_TABLE(WIA_IPA_TYMED, false, kTymed),
    VALUE_TABLE(WIA_IPS_CUR_INTENT, true, kIntent),
};

// A linear scan that returns the first table for the id, or null when the property has none.
const ValueTable* FindValueTable(PROPID id) {
    for (const ValueTable& table : kValueTables)
        if (table.id == id) return &table;
    return nullptr;
}

}  // namespace

std::u16string PropertyName(PROPID id) {
    for (const Name& entry : kPropertyNames)
        if (entry.id == id) return entry.name;
    // Ids missing from the table are formatted in decimal, for example "Unknown Property(4999)".
    return plat::Format(u"Unknown Property(%d)", static_cast<int>(id));
}

bool HasValueNames(PROPID id) { return FindValueTable(id) != nullptr; }

std::u16string ValueNames(PROPID id, LONG value) {
    const ValueTable* table = FindValueTable(id);
    // Properties without a value table decode to an empty string, not "unknown".
    if (!table) return std::u16string();
    // Without this check, an intent of 0 would match no bit and be reported as "unknown".
    if (id == WIA_IPS_CUR_INTENT && value == WIA_INTENT_NONE) return u"WIA_INTENT_NONE";
    std::u16string names;
    for (size_t i = 0; i < table->count; ++i) {
        const ValueName& entry = table->names[i];
        // For flags, any overlapping bit appends its name and the scan continues. For
        // enumerations, only an exact match counts and the scan stops there. For example, media
        // type 128 gives "TYMED_CALLBACK" and media type 3 gives nothing.
        if (table->flags ? (value & entry.value) != 0 : value == entry.value) {
            names += entry.name;
            if (!table->flags) break;
        }
    }
    // When no entry matched, as with document handling select 0 or media type 3, the result is
    // "unknown" rather than empty.
    return names.empty() ? std::u16string(u"unknown") : names;
}

}  // namespace ZQWIA
