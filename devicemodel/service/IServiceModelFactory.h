// The entry object of the device data model: service access, a ready service object of one
// service type for one device.
#pragma once

#include <windows.h>

#include "devicemanager/DeviceTypes.h"
#include "foundation/utils/Disposable.h"
#include "foundation/utils/Progress.h"

namespace QVDeviceManager {
class IDevice;
}

namespace QVDeviceModel {

class IServiceModelBase;

// Reference counted through the virtual base IDisposable. Thread-bound: its owner serialises the
// calls. Every service obtained must be released before the last reference to the factory, whose
// device manager owns the services' devices.
class IServiceModelFactory : public virtual IDisposable {
public:
    // For a device the caller holds: creates and initialises a service of the type; an empty list
    // makes the service use its own function types.
    virtual HRESULT CreateServiceAccess(LONG serviceType, QVDeviceManager::IDevice* device,
                                        QVUtils::IProgress* progress, IServiceModelBase** service,
                                        QVIOStack::FunctionTypeList functionTypes) = 0;
    // For the installed device whose function of the type has the friendly name;
    // E_SM_DEVICENOTFOUND when there is none, 0x83E8FFFE when cancelled.
    virtual HRESULT CreateServiceAccess(LONG serviceType, DWORD functionType, LPCWSTR friendlyName,
                                        QVUtils::IProgress* progress, IServiceModelBase** service,
                                        bool secure) = 0;
    // For the device of that name and connection type.
    virtual HRESULT CreateServiceAccess(LONG serviceType, LPCWSTR name, DWORD connectionType,
                                        QVUtils::IProgress* progress, IServiceModelBase** service,
                                        bool secure) = 0;
    // Releases one reference of a service obtained above; E_FAIL for null.
    virtual HRESULT DestroyServiceAccess(IServiceModelBase* service) = 0;

protected:
    virtual ~IServiceModelFactory() = default;
};

}  // namespace QVDeviceModel
