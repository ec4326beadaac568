// The generic service of the device data model: one service object of one service type for one
// device, with its device stack (connection, HTTP client, caches, data adaptor).
#pragma once

#include <windows.h>

#include "devicemanager/DeviceTypes.h"
#include "foundation/utils/Disposable.h"
#include "foundation/utils/Progress.h"

#include <string>

namespace QVIOStack {
class IHTTPClient;
}

namespace QVDeviceManager {
class IDevice;
}

namespace QVDeviceModel {

// Service types of the service registry.
enum ServiceType : LONG {
    ServiceType_Scan = 1,
};

// Reference counted through the virtual base IDisposable. A concrete service is reached from this
// interface by a down-cast through the run-time type information (dynamic_cast). Driven by its
// owner's thread; CloseSession may come from the owner's idle-session thread.
class IServiceModelBase : public virtual IDisposable {
public:
    // Builds the device stack for the device (borrowed: it stays the device manager's). An empty
    // list keeps the service's own function types. A failure leaves the service holding nothing.
    virtual HRESULT Initialize(QVDeviceManager::IDevice* device, QVUtils::IProgress* progress,
                               QVIOStack::FunctionTypeList functionTypes) = 0;
    // Opens and closes the service's I/O session (down to the HTTP client's session);
    // E_UNEXPECTED when the service is not initialised.
    virtual HRESULT OpenSession(QVUtils::IProgress* progress, ULONG retryMs) = 0;
    virtual HRESULT CloseSession() = 0;
    // The stored device, no reference added; E_INVALIDARG for a null out pointer.
    virtual HRESULT GetDevice(QVDeviceManager::IDevice** device) = 0;
    // The service's HTTP client, borrowed (no reference added); E_INVALIDARG for a null out
    // pointer.
    virtual HRESULT GetHTTPClient(QVIOStack::IHTTPClient** client) = 0;
    // The friendly name of the device's function of the service's primary function type.
    virtual HRESULT GetFriendlyName(std::u16string* friendlyName) = 0;
    // A copy of the service's function types; S_OK.
    virtual HRESULT GetFunctionTypes(QVIOStack::FunctionTypeList* functionTypes) = 0;
    // Empties the device's on-disk XML file cache.
    virtual HRESULT PurgeXmlFileCache() = 0;

protected:
    virtual ~IServiceModelBase() = default;
};

}  // namespace QVDeviceModel
