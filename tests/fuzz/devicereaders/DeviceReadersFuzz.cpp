// Fuzz target of the readers of device documents: the bytes, parsed as a discovery tree, go
// through the data adaptor's walk (over a document cache that hands out that document and
// records the registrations); parsed as a job, through the job reader; and, as text, through
// MakeRelativeJobUri.
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/adaptor/DataAdaptorImpl.h"
#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"
#include "devicemodel/jobs/FWJobsHelper.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace QVDeviceModel;

namespace {

// Built on the first call only and shared by every later input; the extra reference is never
// released, and an Initialize failure traps, since no input could parse without it.
CScanXmlDocumentFactoryAggregator* Aggregator() {
    static CScanXmlDocumentFactoryAggregator* aggregator = [] {
        auto* made = new CScanXmlDocumentFactoryAggregator();
        made->AddRef();
        if (made->Initialize() != S_OK) __builtin_trap();
        return made;
    }();
    return aggregator;
}

// Hands out one document for every request; registrations are only counted.
class OneDocumentCache : public IDisposableImpl, public IXmlDocumentCache {
public:
    QV_IMPLEMENT_IDISPOSABLE

    explicit OneDocumentCache(IXmlDocument* document) : m_document(document) {}
    // Traps only when the type and URI are both empty and the mode is neither 0 nor 2; every other
    // registration is counted in registered and accepted.
    HRESULT RegisterResource(const std::u16string& type, const std::u16string& uri, LONG mode,
                             const std::u16string&) override {
        if (type.empty() && uri.empty() && mode != 0 && mode != 2) __builtin_trap();
        ++registered;
        return S_OK;
    }
    HRESULT OpenSession(QVUtils::IProgress*, ULONG) override { return S_OK; }
    HRESULT CloseSession() override { return S_OK; }
    // Each GetDocument overload ignores its URI, ETag and progress and hands out the one fuzzed
    // document.
    HRESULT GetDocument(const std::u16string&, const std::u16string&, std::u16string&, IXmlDocument** document,
                        QVUtils::IProgress*) override {
        return Give(document);
    }
    HRESULT GetDocument(const std::u16string&, const std::u16string&, IXmlDocument** document,
                        QVUtils::IProgress*) override {
        return Give(document);
    }
    HRESULT GetDocumentByETag(const std::u16string&, std::u16string&, IXmlDocument** document,
                              QVUtils::IProgress*) override {
        return Give(document);
    }
    HRESULT GetDocument(const std::u16string&, IXmlDocument** document, QVUtils::IProgress*) override {
        return Give(document);
    }
    HRESULT CreateEmptyDocument(const std::u16string& type, IXmlDocument** document) override {
        return Aggregator()->CreateEmptyDocument(type, document);
    }
    HRESULT PurgeDocument(const std::u16string&) override { return S_OK; }

    size_t registered = 0;

private:
    // Adds a reference for each caller, which then owns it and must dispose it. The cache itself
    // took no reference in its constructor, so the document lives on through the caller's own
    // reference.
    HRESULT Give(IXmlDocument** document) {
        m_document->AddRef();
        *document = m_document;
        return S_OK;
    }
    IXmlDocument* m_document;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);

    IXmlDocument* tree = nullptr;
    if (Aggregator()->DeserializeFromText(u"brix:zqBrixDiscoveryTree", text, &tree) == S_OK) {
        auto* cache = new OneDocumentCache(tree);
        cache->AddRef();
        auto* adaptor = new CDataAdaptorImpl(cache, nullptr);
        adaptor->AddRef();
        // The walk over the parsed tree may fail only with a missing tree, an inaccessible
        // document or out of memory; any other result traps.
        HRESULT hr = adaptor->Initialize(nullptr);
        if (hr != S_OK && hr != E_BCM_NO_DISCOVERY_TREE && hr != E_BCM_NOT_ACCESSIBLE && hr != E_OUTOFMEMORY)
            __builtin_trap();
        // The adaptor, handed the cache at construction, is disposed first. The tree goes last,
        // releasing the reference from DeserializeFromText.
        adaptor->Dispose();
        cache->Dispose();
        tree->Dispose();
    }

    IXmlDocument* job = nullptr;
    if (Aggregator()->DeserializeFromText(u"job:Job", text, &job) == S_OK) {
        CFWJobsDataAdaptorHelper reader(nullptr);
        FWJobInfo record;
        HRESULT hr = reader.GetJob(job, record);
        if (hr != S_OK && hr != E_INVALIDARG && hr != E_ACCESSDENIED && hr != E_BCM_NOT_ACCESSIBLE &&
            hr != E_OUTOFMEMORY)
            __builtin_trap();
        // Checked whatever GetJob returned, so a record left partly filled after a failure must
        // still hold a state in 0..6 and a category in 0..9.
        if (record.JobState < 0 || record.JobState > 6 || record.JobCategory < 0 || record.JobCategory > 9)
            __builtin_trap();
        job->Dispose();
    }

    // Widens each byte to one UTF-16 unit, so bytes 0x80 to 0xFF become U+0080 to U+00FF.
    std::u16string url(text.begin(), text.end());
    const std::u16string before = url;
    HRESULT hr = MakeRelativeJobUri(url);
    if (hr == S_OK ? (url.empty() || url[0] != u'/' || before.size() < url.size() ||
                      before.compare(before.size() - url.size(), url.size(), url) != 0)
                   : url != before)
        __builtin_trap();
    return 0;
}
