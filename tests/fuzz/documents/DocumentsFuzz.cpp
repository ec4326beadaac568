// Fuzz target of the document parsers: the bytes go through the scan service's aggregator under
// every resource type it serves; a document that parses is written out and parsed again under
// the same type, and must give the same text. Every document that parses is then read by the scan
// documents' readers (capabilities, job and page, status), which may only answer with a result or
// the not-accessible exception of a document of another kind. The same bytes are loaded by the DOM
// with tight bounds of nodes and text.
#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/cache/IXmlDocumentCache.h"
#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"
#include "devicemodel/scan/ScanDataAdaptorScanCapsHelper.h"
#include "devicemodel/scan/ScanJobDataAdaptorHelper.h"
#include "devicemodel/scan/ScanStatusDataAdaptorHelper.h"
#include "foundation/utils/IDisposableImpl.h"

#include "altova/Exception.h"
#include "altova/XmlRuntime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// A document cache that serves one document for every resource type.
class OneDocumentCache : public IDisposableImpl, public IXmlDocumentCache {
public:
    QV_IMPLEMENT_IDISPOSABLE
    explicit OneDocumentCache(IXmlDocument* document) : m_document(document) {}
    HRESULT RegisterResource(const std::u16string&, const std::u16string&, LONG, const std::u16string&) override {
        return S_OK;
    }
    HRESULT OpenSession(QVUtils::IProgress*, ULONG) override { return S_OK; }
    HRESULT CloseSession() override { return S_OK; }
    HRESULT GetDocument(const std::u16string&, const std::u16string&, std::u16string&, IXmlDocument** out,
                        QVUtils::IProgress*) override {
        return Serve(out);
    }
    HRESULT GetDocument(const std::u16string&, const std::u16string&, IXmlDocument** out, QVUtils::IProgress*) override {
        return Serve(out);
    }
    HRESULT GetDocumentByETag(const std::u16string&, std::u16string&, IXmlDocument** out, QVUtils::IProgress*) override {
        return Serve(out);
    }
    HRESULT GetDocument(const std::u16string&, IXmlDocument** out, QVUtils::IProgress*) override { return Serve(out); }
    HRESULT CreateEmptyDocument(const std::u16string&, IXmlDocument** out) override {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT PurgeDocument(const std::u16string&) override { return S_OK; }

private:
    HRESULT Serve(IXmlDocument** out) {
        m_document->AddRef();
        *out = m_document;
        return S_OK;
    }
    IXmlDocument* m_document;
};

void ReadAsScanDocuments(IXmlDocument* document) {
    auto* cache = new OneDocumentCache(document);
    cache->AddRef();
    {
        CScanDataAdaptorScanCapsHelper caps(cache);
        std::vector<ColorEntryInfo> entries;
        caps.GetColorEntries(entries);
        std::u16string model;
        caps.GetModelName(model);
        LONG value = 0;
        bool flag = false;
        caps.GetMaxAdfPages(value);
        caps.GetDuplexInfo(flag, value, value);
        caps.IsSinglePageSupported(flag);
        for (LONG source = 0; source <= 2; ++source) {
            std::vector<ResolutionInfo> resolutions;
            caps.GetResolutions(source, resolutions);
            std::vector<LONG> options;
            caps.GetInputSourceOptions(source, options);
            caps.GetMaxXRes(source, value);
            caps.GetMaxYRes(source, value);
            caps.GetMinXRes(source, value);
            caps.GetMaxWidth(source, value);
            caps.GetMinWidth(source, value);
            caps.GetMaxHeight(source, value);
            caps.GetMinHeight(source, value);
        }
    }
    cache->Dispose();
    CScanJobDataAdaptorHelper pages;
    PreScanInfo pre;
    pages.GetPreScanInfo(document, pre);
    PostScanInfo post;
    pages.GetPostScanInfo(document, post);
    try {
        ScanStatusInfo status;
        CScanStatusDataAdaptorHelper().GetScanStatus(document, status);
    } catch (const CXmlNotAccessibleException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    // The DOM's node and text bounds stop a parse wherever they are reached: with tight ones (from
    // the input's size) a load gives a document or fails, nothing else.
    const XMLDOM_LOAD_LIMITS tight{0, static_cast<ULONG>(1 + size % 97), static_cast<ULONG>(1 + size % 257)};
    try {
        altova::xml::LoadDocument(data, size, &tight);
    } catch (const altova::Exception&) {
    }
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
        ReadAsScanDocuments(document);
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
