// Fuzz target of the document parsers: the bytes go through the scan service's aggregator under
// every resource type it serves; a document that parses is written out and parsed again under
// the same type, and must give the same text.
#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace QVDeviceModel;

namespace {

const char16_t* const kTypes[] = {
    u"brix:zqBrixDiscoveryTree",   u"brix:zqBrixScanJobIfc",           u"scan:ScanCaps",
    u"scan:ScanSettings",          u"scan:BufferInfo",                 u"job:Job",
    u"scan:ScanStatus",            u"wus:WalkupScanDestinations",      u"wus:WalkupScanDestination",
    u"wus:WalkupScanToCompCaps",   u"wus:WalkupScanToCompDestinations", u"wus:WalkupScanToCompDestination",
    u"wus:WalkupScanToCompEvent",  u"brix:zqBrixEventTable",
};

CScanXmlDocumentFactoryAggregator* Aggregator() {
    static CScanXmlDocumentFactoryAggregator* aggregator = [] {
        auto* made = new CScanXmlDocumentFactoryAggregator();
        made->AddRef();
        if (made->Initialize() != S_OK) __builtin_trap();
        return made;
    }();
    return aggregator;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const char16_t* type : kTypes) {
        IXmlDocument* document = nullptr;
        HRESULT hr = Aggregator()->DeserializeFromText(type, text, &document);
        if (hr != S_OK) {
            if (document) __builtin_trap();
            continue;
        }
        std::u16string name;
        document->GetXsdName(name);
        if (name != type) __builtin_trap();
        std::string written;
        if (document->Serialize(written) == S_OK) {
            IXmlDocument* again = nullptr;
            if (Aggregator()->DeserializeFromText(type, written, &again) != S_OK) __builtin_trap();
            std::string rewritten;
            if (again->Serialize(rewritten) != S_OK || rewritten != written) __builtin_trap();
            again->Dispose();
        }
        // Reaching the document through the other binding is refused, never undefined.
        try {
            (void)document->GetDocument<QVScanXml::CQVScanXml>();
        } catch (const CXmlNotAccessibleException&) {
        }
        try {
            (void)document->GetDocument<QVBrixXml::CQVBrixXml>();
        } catch (const CXmlNotAccessibleException&) {
        }
        document->Dispose();
    }
    return 0;
}
