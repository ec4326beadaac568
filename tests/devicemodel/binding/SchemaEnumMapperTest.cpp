// Enumeration mappers: every table in schema order, the edge cases, and a binding with the wrong
// value count.
#include "devicemodel/binding/ScanEnumMappers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace QVDeviceModel;
using Values = std::vector<std::u16string>;

// Entry i (zero-based) must map to enum i + 1 in both directions. For example, CBitDepthMapper's
// "16" is the third entry and maps to 3. The value starts at -1, so a mapper that never writes it
// is caught.
template <class M>
void ExpectTable(const Values& expected) {
    M mapper;
    EXPECT_EQ(mapper.Values(), expected);
    for (size_t i = 0; i < expected.size(); ++i) {
        LONG value = -1;
        EXPECT_EQ(mapper.MapSchemaToEnum(expected[i], value), S_OK);
        EXPECT_EQ(value, static_cast<LONG>(i + 1));
        std::u16string text;
        EXPECT_EQ(mapper.MapEnumToSchema(static_cast<LONG>(i + 1), text), S_OK);
        EXPECT_EQ(text, expected[i]);
    }
}

// List order fixes the enum numbers, so each list must keep the schema's order exactly.
TEST(SchemaEnumMapper, EveryTableInSchemaOrder) {
    ExpectTable<CColorTypeMapper>({u"K1", u"Gray8", u"Gray16", u"Color8", u"Color16", u"Cyborg8", u"Cyborg16"});
    ExpectTable<CFormatMapper>({u"Raw", u"Jpeg", u"Pdf", u"Tiff", u"Png"});
    ExpectTable<CImageTransformMapper>(
        {u"ToneMap", u"Sharpening", u"NoiseRemoval", u"Intent", u"BwHardwareDiffusion", u"BwThreshold"});
    ExpectTable<CGrayRenderingMapper>({u"NTSC", u"GrayCcd", u"GrayCcdEmulated", u"Red", u"Green", u"Blue"});
    ExpectTable<CInputSourceOptionMapper>({u"Preview", u"VerticalRealignmentMayBeNeeded", u"HeightKnownAtEnd",
                                           u"HeightKnownAtStart", u"WidthKnownAtEnd", u"WidthKnownAtStart"});
    ExpectTable<CAdfOptionMapper>({u"DetectPaperLoaded", u"SelectSinglePage", u"Duplex"});
    ExpectTable<CColorSpaceMapper>({u"K", u"Gray", u"Color", u"Cyborg"});
    ExpectTable<CBitDepthMapper>({u"1", u"8", u"16"});
    ExpectTable<CInputSourceMapper>({u"Platen", u"Adf"});
    ExpectTable<CContentTypeMapper>({u"Photo", u"Document"});
    ExpectTable<CPageStateMapper>({u"CanceledByClient", u"CanceledByDevice", u"PreparingScan", u"ReadyToUpload",
                                   u"UploadCompleted", u"Uploading"});
    ExpectTable<CImageOrientationMapper>({u"Normal", u"Rotated180", u"RowMirror", u"VerticalInvert"});
    ExpectTable<CScannerStateMapper>({u"Idle", u"BusyWithScanJob", u"Calibrating", u"CalibrationFailure",
                                      u"MotorFailure", u"AdfError", u"BusyWithPrintJob", u"BusyWithCopyJob",
                                      u"BusyWithFaxJob", u"BusyWithNonScanJob"});
    ExpectTable<CAdfStateMapper>(
        {u"CoverOpen", u"Empty", u"Loaded", u"Jammed", u"FeedingPaper", u"PickFailure", u"Scanning"});
    ExpectTable<CWalkupScanToCompEventTypeMapper>(
        {u"HostSelected", u"ScanRequested", u"ScanNewPageRequested", u"ScanPagesComplete"});
    ExpectTable<CLinkTypeMapper>({u"USB", u"Network"});
    // The template used directly, with count 2 over the link-type values, must give the same table
    // as CLinkTypeMapper.
    ExpectTable<CSchemaEnumMapper<QVScanXml::wus2::CLinkType, 2>>({u"USB", u"Network"});
    ExpectTable<CPlexMapper>({u"Simplex", u"Duplex", u"manualDuplex"});
    ExpectTable<CEnableDisableMapper>({u"enabled", u"disabled"});
    ExpectTable<CUnqualifiedCategoryMapper>({u"AlertTableChanged", u"ConsumableEvent", u"DeviceCapabilitiesChanged",
                                             u"JobEvent", u"PoweringDownEvent", u"PowerUpEvent", u"ScanEvent"});
    ExpectTable<CJobStateMapper>(
        {u"Processing", u"ProcessingError", u"Blocked", u"Suspended", u"Canceled", u"Completed"});
    ExpectTable<CJobCategoryMapper>({u"Print", u"Scan", u"ScanPreview", u"Copy", u"CopyPreview", u"FaxUpload",
                                     u"FwUpgrade", u"FaxPCSend", u"FaxTest"});
}

TEST(SchemaEnumMapper, TextsThatDoNotMapGiveInvalidArgAndZero) {
    CInputSourceMapper source;
    LONG value = -1;
    EXPECT_EQ(source.MapSchemaToEnum(u"Adf", value), S_OK);
    EXPECT_EQ(value, 2);
    // Matching is exact: a change of case, surrounding spaces, a prefix, or an extra embedded null
    // character each gives E_INVALIDARG. The value is still written, as 0.
    for (const std::u16string& text : Values{u"adf", u"", u" Adf", u"Adf ", u"Ad", std::u16string(u"Adf\0", 4)}) {
        value = -1;
        EXPECT_EQ(source.MapSchemaToEnum(text, value), E_INVALIDARG);
        EXPECT_EQ(value, 0);
    }
    CColorTypeMapper color;
    EXPECT_EQ(color.MapSchemaToEnum(u"color8", value), E_INVALIDARG);
    EXPECT_EQ(value, 0);
    CAdfOptionMapper adf;
    EXPECT_EQ(adf.MapSchemaToEnum(u" Duplex", value), E_INVALIDARG);
    CBitDepthMapper depth;
    EXPECT_EQ(depth.MapSchemaToEnum(u"8", value), S_OK);
    EXPECT_EQ(value, 2);
    // For the three-entry table, 0, 4 and -1 are out of range, and a refused number leaves the
    // text untouched. Only 1 to 3 map.
    std::u16string text = u"keep";
    EXPECT_EQ(depth.MapEnumToSchema(0, text), E_INVALIDARG);
    EXPECT_EQ(depth.MapEnumToSchema(4, text), E_INVALIDARG);
    EXPECT_EQ(depth.MapEnumToSchema(-1, text), E_INVALIDARG);
    EXPECT_EQ(text, u"keep");
    EXPECT_EQ(depth.MapEnumToSchema(3, text), S_OK);
    EXPECT_EQ(text, u"16");
}

// A binding of its own whose AdfOption type has four values (with another facet between them,
// which the walk skips), and one whose type has no facets.
extern const altova::Binding kTestBinding;
// One namespace record covering types 0 up to 2, both test types.
const altova::NamespaceInfo kTestNamespaces[] = {{&kTestBinding, u"", u"", 0, 2}};
// The two types differ only in the seventh field, 0 against -1; the test expects "Empty" to have
// no values.
const altova::TypeInfo kTestTypes[] = {
    {&kTestBinding, 0, u"AdfOption", -1, 0, 0, 0, altova::kWhitespacePreserve, altova::kFormatString},
    {&kTestBinding, 0, u"Empty", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatString},
};
// The walk for AdfOption keeps the enumeration facets and skips "maxLength". The expected values
// below exclude "NotThisType", which follows the {u"", u""} entry.
const altova::FacetInfo kTestFacets[] = {{u"enumeration", u"DetectPaperLoaded"}, {u"maxLength", u"32"},
                                         {u"enumeration", u"SelectSinglePage"},  {u"enumeration", u"Duplex"},
                                         {u"enumeration", u"Extra"},             {u"", u""},
                                         {u"enumeration", u"NotThisType"}};
// No member table; the facet count is std::size(kTestFacets), 7.
const altova::Binding kTestBinding = {u"Test", kTestNamespaces, 1, kTestTypes, 2, nullptr, 0, kTestFacets,
                                      std::size(kTestFacets)};

TEST(SchemaEnumMapper, WrongValueCountFailsEveryCall) {
    // Built with 3 while the type holds four values. Every call then fails with E_FAIL, even for
    // "Duplex", which is in the table; the value is set to 0 and the text is kept.
    CSchemaEnumMapperBase four(kTestTypes[0], 3);
    EXPECT_EQ(four.Values(), (Values{u"DetectPaperLoaded", u"SelectSinglePage", u"Duplex", u"Extra"}));
    for (const char16_t* text : {u"Duplex", u"", u"nothing"}) {
        LONG value = -1;
        EXPECT_EQ(four.MapSchemaToEnum(text, value), E_FAIL);
        EXPECT_EQ(value, 0);
    }
    std::u16string text = u"keep";
    EXPECT_EQ(four.MapEnumToSchema(1, text), E_FAIL);
    EXPECT_EQ(text, u"keep");
    // The same table with the count it holds works.
    CSchemaEnumMapperBase right(kTestTypes[0], 4);
    LONG value = 0;
    EXPECT_EQ(right.MapSchemaToEnum(u"Extra", value), S_OK);
    EXPECT_EQ(value, 4);
    // No values: a mapper expecting none refuses every text with E_INVALIDARG.
    CSchemaEnumMapperBase none(kTestTypes[1], 0);
    EXPECT_EQ(none.MapSchemaToEnum(u"x", value), E_INVALIDARG);
}

}  // namespace
