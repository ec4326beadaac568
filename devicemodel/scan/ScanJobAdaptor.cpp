// The scan job's way to the scan documents: the data model's scan data adaptor.
#include "devicemodel/scan/ScanJobAdaptor.h"

#include "devicemodel/scan/ScanDataAdaptor.h"

#include <new>

namespace QVDeviceModel {

namespace {

// Holds one reference of the job's own scan data adaptor.
class CScanJobDataLink : public IScanJobAdaptor {
public:
    // The link takes its own reference on the adaptor, and its destructor gives that reference
    // back through Dispose, so the link holds the adaptor for as long as the link exists.
    explicit CScanJobDataLink(CScanDataAdaptor* adaptor) : m_adaptor(adaptor) { m_adaptor->AddRef(); }
    ~CScanJobDataLink() override { m_adaptor->Dispose(); }
    CScanJobDataLink(const CScanJobDataLink&) = delete;
    CScanJobDataLink& operator=(const CScanJobDataLink&) = delete;

    HRESULT OpenSession() override { return m_adaptor->OpenSession(nullptr, 0); }
    HRESULT CloseSession() override { return m_adaptor->CloseSession(); }
    HRESULT Initialize() override { return m_adaptor->Initialize(nullptr); }
    // The state getters pass the caller's references on as pointers, so the adaptor writes
    // straight into the job's variables.
    HRESULT GetJobAndPageState(const std::u16string& jobUrl, LONG& jobState, LONG& pageState) override {
        return m_adaptor->GetJobAndPageState(jobUrl, &jobState, &pageState);
    }
    HRESULT GetPreScanInfo(const std::u16string& jobUrl, LONG& jobState, PreScanInfo& page) override {
        return m_adaptor->GetPreScanInfo(jobUrl, &jobState, &page);
    }
    HRESULT GetPostScanInfo(const std::u16string& jobUrl, LONG& jobState, PostScanInfo& page) override {
        return m_adaptor->GetPostScanInfo(jobUrl, &jobState, &page);
    }
    HRESULT GetScannerState(LONG& state) override { return m_adaptor->GetScannerState(&state); }
    HRESULT GetAdfState(LONG& state) override { return m_adaptor->GetAdfState(&state); }
    HRESULT GetScanSettingsPayload(IXmlDocumentFactory* factory, const ScanJobSettings& settings,
                                   IXmlDocument** document) override {
        return m_adaptor->GetScanSettingsPayload(factory, settings, document);
    }

private:
    CScanDataAdaptor* m_adaptor;
};

}  // namespace

HRESULT CreateScanJobAdaptor(IXmlDocumentCache* cache, QVIOStack::IHTTPClient* client,
                             std::unique_ptr<IScanJobAdaptor>& adaptor) {
    // Cleared first, so the caller's pointer stays empty on every failure path below.
    adaptor.reset();
    try {
        // This new throws: its bad_alloc lands in the catch below and becomes E_OUTOFMEMORY.
        CScanDataAdaptor* created = new CScanDataAdaptor(cache, client);
        // The creator's reference covers the adaptor while the link is built. It is given back
        // right after, whether or not the link was allocated, which leaves the link's reference as
        // the one the job keeps.
        created->AddRef();
        // The nothrow new yields null instead of throwing, and that null is turned into
        // E_OUTOFMEMORY below.
        std::unique_ptr<IScanJobAdaptor> link(new (std::nothrow) CScanJobDataLink(created));
        created->Dispose();
        if (!link) return E_OUTOFMEMORY;
        adaptor = std::move(link);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace QVDeviceModel
