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
    // A new job factory for the device (Create_BRIX_Scan_JobFactory) initialised with the
    // service's document layer; E_FAIL (and no factory) for an uninitialised service,
    // E_OUTOFMEMORY when none could be made, E_INVALIDARG for no out pointer.
    HRESULT GetJobFactory(IScanJobFactory** factory) override;
    // A new walk-up object from a fresh job factory (released in every case); E_INVALIDARG for
    // no out pointer, else the factory's or the object's result.
    HRESULT CreateWalkupScanInterface(IWalkupScan** walkup) override;
};

}  // namespace QVDeviceModel
