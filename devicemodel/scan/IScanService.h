// The scan service: the service object of service type 1, everything a client needs to scan on
// one device.
#pragma once

#include <windows.h>

#include "devicemodel/service/IServiceModelBase.h"

namespace QVDeviceModel {

class IScanCapabilities;
class IScanJobFactory;  // IScanJobFactory.h
class IWalkupScan;      // IWalkupScan.h

// Reached from IServiceModelBase by dynamic_cast. Driven by its client's scanning thread;
// CloseSession may also come from the client's idle-session thread.
class IScanService : public IServiceModelBase {
public:
    // A new capabilities object over the service's scan data adaptor, one reference for the
    // caller; E_INVALIDARG for no out pointer or a service that is not initialised.
    virtual HRESULT GetCapabilities(IScanCapabilities** capabilities) = 0;
    // A new job factory, initialised with the service's document factory, document cache and HTTP
    // client, one reference for the caller; E_FAIL when the service is not initialised.
    virtual HRESULT GetJobFactory(IScanJobFactory** factory) = 0;
    // A new walk-up scan object made through a fresh job factory.
    virtual HRESULT CreateWalkupScanInterface(IWalkupScan** walkup) = 0;

protected:
    ~IScanService() override = default;
};

// True once the scan service's factory is registered in the service registry under service type
// 1; set during the data model library's start-up.
extern bool s_bScanServiceFactoryRegistered;

// Registers the scan service's factory under service type 1 (a factory registered before is
// released); *registered becomes true only when the registration happened.
void RegisterScanServiceFactory(bool* registered);

}  // namespace QVDeviceModel
