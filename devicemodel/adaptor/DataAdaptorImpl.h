// CDataAdaptorImpl: the data adaptor of a service. Its Initialize reads the device's discovery
// tree and teaches the document cache and the process-wide resource-type registry where the
// device serves each resource.
#pragma once

#include <windows.h>

#include "devicemodel/adaptor/IDataAdaptor.h"
#include "devicemodel/cache/IXmlDocumentCache.h"
#include "foundation/utils/IDisposableImpl.h"
#include "iostack/IHTTPClient.h"

namespace QVDeviceModel {

// Used by the thread that owns the service; the document cache serialises the fetch.
class CDataAdaptorImpl : public IDisposableImpl, public virtual IDataAdaptor {
public:
    QV_IMPLEMENT_IDISPOSABLE

    // Takes one reference on each that is not null.
    CDataAdaptorImpl(IXmlDocumentCache* cache, QVIOStack::IHTTPClient* client);
    ~CDataAdaptorImpl() override;
    CDataAdaptorImpl(const CDataAdaptorImpl&) = delete;
    CDataAdaptorImpl& operator=(const CDataAdaptorImpl&) = delete;

    // Registers each SupportedTree of the tree at its ResourceURI with the registry's cache mode
    // (0 for a type the registry lacks), and each SupportedIfc at its ManifestURI with cache mode
    // 2; the registry takes each announced URI. Elements lacking a child are skipped.
    HRESULT Initialize(QVUtils::IProgress* progress) override;
    HRESULT OpenSession(QVUtils::IProgress* progress, ULONG retryMs) override;
    HRESULT CloseSession() override;

protected:
    IXmlDocumentCache* m_pIXmlDocumentCache = nullptr;
    QVIOStack::IHTTPClient* m_pIHTTPClient = nullptr;
};

}  // namespace QVDeviceModel
