// CServiceModelFactory: the entry object of the device data model. It opens the device manager
// on first use, finds the device, lets the registered factory of the service type create the
// service object and initialises it with the device.
#pragma once

#include <windows.h>

#include "devicemanager/IDeviceManager.h"
#include "devicemodel/service/IServiceModelFactory.h"
#include "foundation/utils/IDisposableImpl.h"

namespace QVDeviceModel {

// Reference counted; made with a count of 0 (the creator takes the first reference). It owns its
// device-manager session, and so the devices of the services it made: release every service
// before the last reference to the factory. Thread-bound: its owner serialises the calls.
class CServiceModelFactory : public IDisposableImpl, public IServiceModelFactory {
public:
    QV_IMPLEMENT_IDISPOSABLE

    CServiceModelFactory();
    // Closes the device manager and terminates the library when this factory opened them.
    ~CServiceModelFactory() override;
    CServiceModelFactory(const CServiceModelFactory&) = delete;
    CServiceModelFactory& operator=(const CServiceModelFactory&) = delete;

    HRESULT CreateServiceAccess(LONG serviceType, QVDeviceManager::IDevice* device, QVUtils::IProgress* progress,
                                IServiceModelBase** service, QVIOStack::FunctionTypeList functionTypes) override;
    HRESULT CreateServiceAccess(LONG serviceType, DWORD functionType, LPCWSTR friendlyName,
                                QVUtils::IProgress* progress, IServiceModelBase** service, bool secure) override;
    HRESULT CreateServiceAccess(LONG serviceType, LPCWSTR name, DWORD connectionType, QVUtils::IProgress* progress,
                                IServiceModelBase** service, bool secure) override;
    HRESULT DestroyServiceAccess(IServiceModelBase* service) override;

    // Initialises the device manager library and opens a manager, once; E_FAIL (retried on the
    // next call) when either fails. The out pointer, when given, receives the manager.
    HRESULT AccessDeviceManager(QVDeviceManager::IDeviceManager** deviceManager);
    HRESULT ReleaseDeviceManager();

private:
    // The two forms that open the device through the manager (`open` opens it).
    template <class TOpen>
    HRESULT CreateForOpenedDevice(LONG serviceType, QVUtils::IProgress* progress, IServiceModelBase** service,
                                  bool secure, TOpen&& open);

    bool m_libraryInitialised = false;
    QVDeviceManager::IDeviceManager* m_pDeviceManager = nullptr;
};

}  // namespace QVDeviceModel
