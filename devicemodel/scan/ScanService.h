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
    // A new scan job factory initialised with the service's document factory, document cache and
    // HTTP client, one reference for the caller; E_FAIL (no factory) for an uninitialised service.
    HRESULT GetJobFactory(IScanJobFactory** factory) override;
    // The walk-up object of a new job factory (released again in every case).
    HRESULT CreateWalkupScanInterface(IWalkupScan** walkup) override;
};

}  // namespace QVDeviceModel
