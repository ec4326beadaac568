// CScanService: the scan service of one device (service type 1), built on TServiceModelBase with
// the scan document factory aggregator and the scan data adaptor; it hands out capabilities
// objects, scan job factories and walk-up scan objects.
#pragma once

#include <windows.h>

#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"
#include "devicemodel/scan/IScanService.h"
#include "devicemodel/scan/ScanDataAdaptor.h"
#include "devicemodel/service/ServiceModelBase.h"
#include "foundation/utils/IDisposableImpl.h"

namespace QVDeviceModel {

// Reference counted. Driven by its client's scanning thread; CloseSession may come from the
// client's idle-session thread.
class CScanService
    : public TServiceModelBase<IScanService, CScanXmlDocumentFactoryAggregator, CScanDataAdaptor, 3>,
      public IDisposableImpl {
public:
    QV_IMPLEMENT_IDISPOSABLE

    CScanService();
    ~CScanService() override;

    // A new capabilities object over the service's scan data adaptor (so every one of them shares
    // the selected input source); E_INVALIDARG for no out pointer or an uninitialised service.
    HRESULT GetCapabilities(IScanCapabilities** capabilities) override;
    // Not offered by this build: E_NOTIMPL (E_INVALIDARG for no out pointer), *factory null.
    HRESULT GetJobFactory(IScanJobFactory** factory) override;
    // Not offered by this build: E_NOTIMPL (E_INVALIDARG for no out pointer), *walkup null.
    HRESULT CreateWalkupScanInterface(IWalkupScan** walkup) override;
};

}  // namespace QVDeviceModel
