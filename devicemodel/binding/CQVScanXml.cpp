// Metadata tables and the document class of the scan schema binding.
#include "devicemodel/binding/CQVScanXml.h"

#include "devicemodel/binding/SchemaNamespaces.h"

#include <iterator>

namespace QVScanXml {
namespace {

using namespace QVDeviceModel::SchemaNamespaces;

// Declared ahead of the tables because each of their rows stores &kBinding while kBinding points
// back at the tables; the definition follows them.
extern const altova::Binding kBinding;

// Each row gives a namespace URI and a prefix, then a half-open range of kTypes rows in that
// namespace. dd spans 2 to 4 (Plex, EnableDisable); scan spans 4 to 22, its four elements and
// fourteen simple types; wus spans 22 to 25; wus2 spans 25 to 31, the end of the table. A type's
// second field is its row here, so rows keep this order.
const altova::NamespaceInfo kNamespaces[] = {
    {&kBinding, u"", u"", 0, 1},
    {&kBinding, kXmlSchema, u"xs", 1, 2},
    {&kBinding, kDictionaries, u"dd", 2, 4},
    {&kBinding, kScan, u"scan", 4, 22},
    {&kBinding, kWalkupScan, u"wus", 22, 25},
    {&kBinding, kWalkupScanToComp, u"wus2", 25, 31},
};

// After the name comes 1 (the string row) for each simple type and -1 for elements, then the
// type's first value in kFacets, or -1. For example ColorType has namespace 3 (scan) and start 7,
// so it reads K1 through Cyborg16 up to the empty row at 14, seven values in all. The document
// type's 0 and 10 span the ten kMembers rows.
const altova::TypeInfo kTypes[] = {
    {&kBinding, 0, u"QVScanXml", -1, 0, 10, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 1, u"string", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 2, u"Plex", 1, 0, 0, 0, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 2, u"EnableDisable", 1, 0, 0, 4, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"ScanCaps", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 3, u"ScanSettings", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 3, u"BufferInfo", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 3, u"ScanStatus", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 3, u"ColorType", 1, 0, 0, 7, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"Format", 1, 0, 0, 15, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"ImageTransform", 1, 0, 0, 21, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"GrayRendering", 1, 0, 0, 28, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"InputSourceOption", 1, 0, 0, 35, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"AdfOption", 1, 0, 0, 42, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"ColorSpace", 1, 0, 0, 46, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"BitDepth", 1, 0, 0, 51, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"InputSource", 1, 0, 0, 55, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"ContentType", 1, 0, 0, 58, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"PageState", 1, 0, 0, 61, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"ImageOrientation", 1, 0, 0, 68, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"ScannerState", 1, 0, 0, 73, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"AdfState", 1, 0, 0, 84, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 4, u"WalkupScanDestinations", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 4, u"WalkupScanDestination", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 4, u"LinkType", 1, 0, 0, 92, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 5, u"WalkupScanToCompCaps", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 5, u"WalkupScanToCompDestinations", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 5, u"WalkupScanToCompDestination", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 5, u"WalkupScanToCompEvent", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 5, u"LinkType", 1, 0, 0, 95, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 5, u"WalkupScanToCompEventType", 1, 0, 0, 98, altova::kWhitespacePreserve, altova::kFormatString},
};

// The global elements: the members of the document type.
const altova::MemberInfo kMembers[] = {
    {&kBinding, kScan, u"ScanCaps", 0, 4, altova::kMemberElement, 1, 1},
    {&kBinding, kScan, u"ScanSettings", 0, 5, altova::kMemberElement, 1, 1},
    {&kBinding, kScan, u"BufferInfo", 0, 6, altova::kMemberElement, 1, 1},
    {&kBinding, kScan, u"ScanStatus", 0, 7, altova::kMemberElement, 1, 1},
    {&kBinding, kWalkupScan, u"WalkupScanDestinations", 0, 22, altova::kMemberElement, 1, 1},
    {&kBinding, kWalkupScan, u"WalkupScanDestination", 0, 23, altova::kMemberElement, 1, 1},
    {&kBinding, kWalkupScanToComp, u"WalkupScanToCompCaps", 0, 25, altova::kMemberElement, 1, 1},
    {&kBinding, kWalkupScanToComp, u"WalkupScanToCompDestinations", 0, 26, altova::kMemberElement, 1, 1},
    {&kBinding, kWalkupScanToComp, u"WalkupScanToCompDestination", 0, 27, altova::kMemberElement, 1, 1},
    {&kBinding, kWalkupScanToComp, u"WalkupScanToCompEvent", 0, 28, altova::kMemberElement, 1, 1},
};

// Enumeration values in runs, each ended by an empty row. Values may repeat across runs, as Duplex
// does under Plex and AdfOption, and USB and Network do under both LinkType types, because each
// type reads only its own run. Adding or removing a value shifts the start index of every later
// type in kTypes.
const altova::FacetInfo kFacets[] = {
    {u"enumeration", u"Simplex"},
    {u"enumeration", u"Duplex"},
    {u"enumeration", u"manualDuplex"},
    {u"", u""},
    {u"enumeration", u"enabled"},
    {u"enumeration", u"disabled"},
    {u"", u""},
    {u"enumeration", u"K1"},
    {u"enumeration", u"Gray8"},
    {u"enumeration", u"Gray16"},
    {u"enumeration", u"Color8"},
    {u"enumeration", u"Color16"},
    {u"enumeration", u"Cyborg8"},
    {u"enumeration", u"Cyborg16"},
    {u"", u""},
    {u"enumeration", u"Raw"},
    {u"enumeration", u"Jpeg"},
    {u"enumeration", u"Pdf"},
    {u"enumeration", u"Tiff"},
    {u"enumeration", u"Png"},
    {u"", u""},
    {u"enumeration", u"ToneMap"},
    {u"enumeration", u"Sharpening"},
    {u"enumeration", u"NoiseRemoval"},
    {u"enumeration", u"Intent"},
    {u"enumeration", u"BwHardwareDiffusion"},
    {u"enumeration", u"BwThreshold"},
    {u"", u""},
    {u"enumeration", u"NTSC"},
    {u"enumeration", u"GrayCcd"},
    {u"enumeration", u"GrayCcdEmulated"},
    {u"enumeration", u"Red"},
    {u"enumeration", u"Green"},
    {u"enumeration", u"Blue"},
    {u"", u""},
    {u"enumeration", u"Preview"},
    {u"enumeration", u"VerticalRealignmentMayBeNeeded"},
    {u"enumeration", u"HeightKnownAtEnd"},
    {u"enumeration", u"HeightKnownAtStart"},
    {u"enumeration", u"WidthKnownAtEnd"},
    {u"enumeration", u"WidthKnownAtStart"},
    {u"", u""},
    {u"enumeration", u"DetectPaperLoaded"},
    {u"enumeration", u"SelectSinglePage"},
    {u"enumeration", u"Duplex"},
    {u"", u""},
    {u"enumeration", u"K"},
    {u"enumeration", u"Gray"},
    {u"enumeration", u"Color"},
    {u"enumeration", u"Cyborg"},
    {u"", u""},
    {u"enumeration", u"1"},
    {u"enumeration", u"8"},
    {u"enumeration", u"16"},
    {u"", u""},
    {u"enumeration", u"Platen"},
    {u"enumeration", u"Adf"},
    {u"", u""},
    {u"enumeration", u"Photo"},
    {u"enumeration", u"Document"},
    {u"", u""},
    {u"enumeration", u"CanceledByClient"},
    {u"enumeration", u"CanceledByDevice"},
    {u"enumeration", u"PreparingScan"},
    {u"enumeration", u"ReadyToUpload"},
    {u"enumeration", u"UploadCompleted"},
    {u"enumeration", u"Uploading"},
    {u"", u""},
    {u"enumeration", u"Normal"},
    {u"enumeration", u"Rotated180"},
    {u"enumeration", u"RowMirror"},
    {u"enumeration", u"VerticalInvert"},
    {u"", u""},
    {u"enumeration", u"Idle"},
    {u"enumeration", u"BusyWithScanJob"},
    {u"enumeration", u"Calibrating"},
    {u"enumeration", u"CalibrationFailure"},
    {u"enumeration", u"MotorFailure"},
    {u"enumeration", u"AdfError"},
    {u"enumeration", u"BusyWithPrintJob"},
    {u"enumeration", u"BusyWithCopyJob"},
    {u"enumeration", u"BusyWithFaxJob"},
    {u"enumeration", u"BusyWithNonScanJob"},
    {u"", u""},
    {u"enumeration", u"CoverOpen"},
    {u"enumeration", u"Empty"},
    {u"enumeration", u"Loaded"},
    {u"enumeration", u"Jammed"},
    {u"enumeration", u"FeedingPaper"},
    {u"enumeration", u"PickFailure"},
    {u"enumeration", u"Scanning"},
    {u"", u""},
    {u"enumeration", u"USB"},
    {u"enumeration", u"Network"},
    {u"", u""},
    {u"enumeration", u"USB"},
    {u"enumeration", u"Network"},
    {u"", u""},
    {u"enumeration", u"HostSelected"},
    {u"enumeration", u"ScanRequested"},
    {u"enumeration", u"ScanNewPageRequested"},
    {u"enumeration", u"ScanPagesComplete"},
    {u"", u""},
};

// std::size keeps each count in step with its table.
const altova::Binding kBinding = {u"QVScanXml", kNamespaces, std::size(kNamespaces), kTypes, std::size(kTypes), kMembers,
                                    std::size(kMembers), kFacets, std::size(kFacets)};

}  // namespace

// Returns the file-local kBinding, through which the tables below are reached.
const altova::Binding& Binding() { return kBinding; }

// Each index is the row of that type in kTypes, e.g. kTypes[2] is Plex, whose run starts at facet
// 0 with Simplex; inserting a row above it shifts every index below.
const altova::TypeInfo& dd::CPlex::Info() { return kTypes[2]; }
const altova::TypeInfo& dd::CEnableDisable::Info() { return kTypes[3]; }
// ColorType (row 8) and ColorSpace (row 14) are separate types with separate runs: K1 to Cyborg16
// and K to Cyborg.
const altova::TypeInfo& scan::CColorType::Info() { return kTypes[8]; }
const altova::TypeInfo& scan::CFormat::Info() { return kTypes[9]; }
const altova::TypeInfo& scan::CImageTransform::Info() { return kTypes[10]; }
const altova::TypeInfo& scan::CGrayRendering::Info() { return kTypes[11]; }
const altova::TypeInfo& scan::CInputSourceOption::Info() { return kTypes[12]; }
const altova::TypeInfo& scan::CAdfOption::Info() { return kTypes[13]; }
const altova::TypeInfo& scan::CColorSpace::Info() { return kTypes[14]; }
// BitDepth's row uses kFormatString like the other simple types, so its values 1, 8 and 16 are
// held as strings in kFacets.
const altova::TypeInfo& scan::CBitDepth::Info() { return kTypes[15]; }
const altova::TypeInfo& scan::CInputSource::Info() { return kTypes[16]; }
const altova::TypeInfo& scan::CContentType::Info() { return kTypes[17]; }
const altova::TypeInfo& scan::CPageState::Info() { return kTypes[18]; }
const altova::TypeInfo& scan::CImageOrientation::Info() { return kTypes[19]; }
// ScannerState's run starts at 73 and holds ten values, Idle through BusyWithNonScanJob, before
// the empty row at 83.
const altova::TypeInfo& scan::CScannerState::Info() { return kTypes[20]; }
const altova::TypeInfo& scan::CAdfState::Info() { return kTypes[21]; }
// The two LinkType types are separate rows, 24 in wus and 29 in wus2, with namespace indices 4 and
// 5; their runs at 92 and 95 hold the same two values.
const altova::TypeInfo& wus::CLinkType::Info() { return kTypes[24]; }
const altova::TypeInfo& wus2::CLinkType::Info() { return kTypes[29]; }
// The last row of kTypes; its run at 98 ends at the final empty row of kFacets.
const altova::TypeInfo& wus2::CWalkupScanToCompEventType::Info() { return kTypes[30]; }

// Initialisers follow the order of the member declarations and of kMembers. Each row's type index
// names the element's kTypes row, e.g. kMembers[4] refers to 22, WalkupScanDestinations, and
// kMembers[6] skips LinkType at 24 to reach 25, WalkupScanToCompCaps.
CQVScanXml::CQVScanXml(IXMLDOMNode* node)
    : Document(node),
      ScanCaps(*this, kMembers[0]),
      ScanSettings(*this, kMembers[1]),
      BufferInfo(*this, kMembers[2]),
      ScanStatus(*this, kMembers[3]),
      WalkupScanDestinations(*this, kMembers[4]),
      WalkupScanDestination(*this, kMembers[5]),
      WalkupScanToCompCaps(*this, kMembers[6]),
      WalkupScanToCompDestinations(*this, kMembers[7]),
      WalkupScanToCompDestination(*this, kMembers[8]),
      WalkupScanToCompEvent(*this, kMembers[9]) {}

}  // namespace QVScanXml
