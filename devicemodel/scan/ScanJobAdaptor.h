// What the scan job asks of the device's scan documents: the job, page, scanner and feeder
// states and the ScanSettings document. The job reaches the scan data adaptor through this seam,
// so that its waits and decisions can also be driven by a scripted device.
#pragma once

#include <windows.h>

#include "devicemodel/scan/ScanRecords.h"

#include <memory>
#include <string>

namespace QVIOStack {
class IHTTPClient;
}

namespace QVDeviceModel {

class IXmlDocument;
class IXmlDocumentCache;
class IXmlDocumentFactory;

// One job's own view of the scan documents (states are 1-based schema positions, 0 unknown).
// Owned by the job and used on its thread only.
class IScanJobAdaptor {
public:
    virtual ~IScanJobAdaptor() = default;
    // Opens the document cache's session; then Initialize registers the scan resources.
    virtual HRESULT OpenSession() = 0;
    virtual HRESULT CloseSession() = 0;
    virtual HRESULT Initialize() = 0;
    virtual HRESULT GetJobAndPageState(const std::u16string& jobUrl, LONG& jobState, LONG& pageState) = 0;
    virtual HRESULT GetPreScanInfo(const std::u16string& jobUrl, LONG& jobState, PreScanInfo& page) = 0;
    virtual HRESULT GetPostScanInfo(const std::u16string& jobUrl, LONG& jobState, PostScanInfo& page) = 0;
    virtual HRESULT GetScannerState(LONG& state) = 0;
    virtual HRESULT GetAdfState(LONG& state) = 0;
    // A new ScanSettings document with one reference for the caller.
    virtual HRESULT GetScanSettingsPayload(IXmlDocumentFactory* factory, const ScanJobSettings& settings,
                                           IXmlDocument** document) = 0;
};

// The scan data adaptor of the data model over the document cache and the HTTP client.
// E_OUTOFMEMORY when it cannot be allocated.
HRESULT CreateScanJobAdaptor(IXmlDocumentCache* cache, QVIOStack::IHTTPClient* client,
                             std::unique_ptr<IScanJobAdaptor>& adaptor);

}  // namespace QVDeviceModel
