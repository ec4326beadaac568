// Metadata tables and the document class of the device-management schema binding.
#include "devicemodel/binding/CQVBrixXml.h"

#include "devicemodel/binding/SchemaNamespaces.h"

#include <iterator>

namespace QVBrixXml {
namespace {

using namespace QVDeviceModel::SchemaNamespaces;

// Declared ahead of the tables because each of their rows stores &kBinding while kBinding points
// back at the tables; the definition follows them.
extern const altova::Binding kBinding;

// Each row gives a namespace URI and a prefix, then a half-open range of kTypes rows in that
// namespace; for example jobs covers 5 to 9: Job, JobList, JobState and JobCategory. A type's
// second field is its row here, so rows keep this order.
const altova::NamespaceInfo kNamespaces[] = {
    {&kBinding, u"", u"", 0, 1},
    {&kBinding, kXmlSchema, u"xs", 1, 2},
    {&kBinding, kDictionaries, u"dd", 2, 3},
    {&kBinding, kBrix, u"brix", 3, 4},
    {&kBinding, kEvents, u"ev", 4, 5},
    {&kBinding, kJobs, u"jobs", 5, 9},
    {&kBinding, kManifest, u"man", 9, 10},
};

// After the name comes 1 (the string row) for each simple type and -1 for the others, then the
// index in kFacets where the type's enumeration values start, or -1. For example JobState starts
// at 8 and reads Processing through Completed up to the empty row at 14. The document type's 0 and
// 5 span the five kMembers rows.
const altova::TypeInfo kTypes[] = {
    {&kBinding, 0, u"QVBrixXml", -1, 0, 5, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 1, u"string", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 2, u"UnqualifiedCategory", 1, 0, 0, 0, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 3, u"DiscoveryTree", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 4, u"EventTable", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 5, u"Job", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 5, u"JobList", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
    {&kBinding, 5, u"JobState", 1, 0, 0, 8, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 5, u"JobCategory", 1, 0, 0, 15, altova::kWhitespacePreserve, altova::kFormatString},
    {&kBinding, 6, u"Manifest", -1, 0, 0, -1, altova::kWhitespacePreserve, altova::kFormatNone},
};

// The global elements: the members of the document type.
const altova::MemberInfo kMembers[] = {
    {&kBinding, kBrix, u"DiscoveryTree", 0, 3, altova::kMemberElement, 1, 1},
    {&kBinding, kEvents, u"EventTable", 0, 4, altova::kMemberElement, 1, 1},
    {&kBinding, kJobs, u"Job", 0, 5, altova::kMemberElement, 1, 1},
    {&kBinding, kJobs, u"JobList", 0, 6, altova::kMemberElement, 1, 1},
    {&kBinding, kManifest, u"Manifest", 0, 9, altova::kMemberElement, 1, 1},
};

// Enumeration values in runs, each ended by an empty row. Adding or removing a value shifts the
// start index of every later type in kTypes.
const altova::FacetInfo kFacets[] = {
    {u"enumeration", u"AlertTableChanged"},
    {u"enumeration", u"ConsumableEvent"},
    {u"enumeration", u"DeviceCapabilitiesChanged"},
    {u"enumeration", u"JobEvent"},
    {u"enumeration", u"PoweringDownEvent"},
    {u"enumeration", u"PowerUpEvent"},
    {u"enumeration", u"ScanEvent"},
    {u"", u""},
    {u"enumeration", u"Processing"},
    {u"enumeration", u"ProcessingError"},
    {u"enumeration", u"Blocked"},
    {u"enumeration", u"Suspended"},
    {u"enumeration", u"Canceled"},
    {u"enumeration", u"Completed"},
    {u"", u""},
    {u"enumeration", u"Print"},
    {u"enumeration", u"Scan"},
    {u"enumeration", u"ScanPreview"},
    {u"enumeration", u"Copy"},
    {u"enumeration", u"CopyPreview"},
    {u"enumeration", u"FaxUpload"},
    {u"enumeration", u"FwUpgrade"},
    {u"enumeration", u"FaxPCSend"},
    {u"enumeration", u"FaxTest"},
    {u"", u""},
};

// std::size keeps each count in step with its table.
const altova::Binding kBinding = {u"QVBrixXml", kNamespaces, std::size(kNamespaces), kTypes, std::size(kTypes), kMembers,
                                    std::size(kMembers), kFacets, std::size(kFacets)};

}  // namespace

const altova::Binding& Binding() { return kBinding; }

// Each index is the row of that type in kTypes; inserting a row above it shifts these.
const altova::TypeInfo& dd::CUnqualifiedCategory::Info() { return kTypes[2]; }
const altova::TypeInfo& jobs::CJobState::Info() { return kTypes[7]; }
const altova::TypeInfo& jobs::CJobCategory::Info() { return kTypes[8]; }

// Each accessor gets the kMembers row whose type index names its element, e.g. kMembers[0] refers
// to kTypes[3], DiscoveryTree.
CQVBrixXml::CQVBrixXml(IXMLDOMNode* node)
    : Document(node),
      DiscoveryTree(*this, kMembers[0]),
      EventTable(*this, kMembers[1]),
      Job(*this, kMembers[2]),
      JobList(*this, kMembers[3]),
      Manifest(*this, kMembers[4]) {}

}  // namespace QVBrixXml
