// The service model factory.
#include "devicemodel/service/ServiceModelFactory.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/IScanService.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "devicemodel/service/IServiceModelBase.h"
#include "devicemodel/service/ServiceRegistry.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/Progress.h"

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;

// Declares a local CLogFunction named log, so it can be used once per scope, and each method sets
// log.m_hr to the value it returns.
#define FACTORY_LOG(name) \
    CLogFunction log(ServiceModelLogModule(), LogSourceFile(LogSource::ServiceModelFactory), name, __LINE__)

CServiceModelFactory::CServiceModelFactory() {
    FACTORY_LOG(u"QVDeviceModel::CServiceModelFactory::CServiceModelFactory");
    // The scan service registers its factory while the library starts; a factory made before
    // that (from another static initialiser) registers it here.
    if (!s_bScanServiceFactoryRegistered) RegisterScanServiceFactory(&s_bScanServiceFactoryRegistered);
}

CServiceModelFactory::~CServiceModelFactory() {
    FACTORY_LOG(u"QVDeviceModel::CServiceModelFactory::~CServiceModelFactory");
    // Closes the device manager and ends its library when the factory goes; the services' devices
    // belong to that manager.
    ReleaseDeviceManager();
}

HRESULT CServiceModelFactory::AccessDeviceManager(QVDeviceManager::IDeviceManager** deviceManager) {
    FACTORY_LOG(u"QVDeviceModel::CServiceModelFactory::AccessDeviceManager");
    HRESULT step = 0;
    // The library is initialised once and counts as ready only when the call returns 0, and the
    // manager is then opened once. A first call where both succeed sets both and returns S_OK; a
    // later call finds both in place and does nothing. A non-zero step or a null manager gives
    // E_FAIL, and the optional out pointer receives the manager even when it is null.
    if (!m_libraryInitialised) {
        step = QVDeviceManager::InitDeviceManagerLib();
        m_libraryInitialised = step == 0;
    }
    if (m_libraryInitialised && !m_pDeviceManager) step = QVDeviceManager::OpenDeviceManager(&m_pDeviceManager);
    if (deviceManager) *deviceManager = m_pDeviceManager;
    return log.m_hr = step != 0 || !m_pDeviceManager ? E_FAIL : S_OK;
}

HRESULT CServiceModelFactory::ReleaseDeviceManager() {
    FACTORY_LOG(u"QVDeviceModel::CServiceModelFactory::ReleaseDeviceManager");
    // The manager is closed before its library ends; both are reset, so a later
    // AccessDeviceManager starts again from the library.
    if (m_pDeviceManager) QVDeviceManager::CloseDeviceManager(m_pDeviceManager);
    m_pDeviceManager = nullptr;
    if (m_libraryInitialised) QVDeviceManager::TermDeviceManagerLib();
    m_libraryInitialised = false;
    return log.m_hr = S_OK;
}

HRESULT CServiceModelFactory::CreateServiceAccess(LONG serviceType, QVDeviceManager::IDevice* device,
                                                  QVUtils::IProgress* progress, IServiceModelBase** service,
                                                  QVIOStack::FunctionTypeList functionTypes) {
    FACTORY_LOG(u"QVDeviceModel::CServiceModelFactory::CreateServiceAccess");
    if (!device || !service) return log.m_hr = E_INVALIDARG;
    *service = nullptr;
    IServiceFactory* factory = nullptr;
    // The registry hands over a reference to the factory, which is dropped right after Create; the
    // new service carries one reference for the caller.
    HRESULT hr = CServiceRegistry::Instance().GetServiceFactory(serviceType, &factory);
    if (FAILED(hr)) return log.m_hr = hr;
    hr = factory->Create(service);
    factory->Dispose();
    if (SUCCEEDED(hr) && *service) {
        hr = (*service)->Initialize(device, progress, std::move(functionTypes));
        // A service that fails to initialise has already cleaned itself up; DestroyServiceAccess
        // drops the caller's reference and the out pointer is cleared.
        if (FAILED(hr)) {
            DestroyServiceAccess(*service);
            *service = nullptr;
        }
    }
    return log.m_hr = hr;
}

template <class TOpen>
HRESULT CServiceModelFactory::CreateForOpenedDevice(LONG serviceType, QVUtils::IProgress* progress,
                                                    IServiceModelBase** service, bool secure, TOpen&& open) {
    FACTORY_LOG(u"QVDeviceModel::CServiceModelFactory::CreateServiceAccess");
    if (!service) return log.m_hr = E_INVALIDARG;
    *service = nullptr;
    // Makes sure the device manager is open, because the open callback uses m_pDeviceManager.
    HRESULT hr = AccessDeviceManager(nullptr);
    if (FAILED(hr)) return log.m_hr = hr;
    // Two progress steps: opening the device, then creating the service; a false NextStep means
    // cancellation.
    QVUtils::CProgressAggregator aggregator(progress, 2);
    QVDeviceManager::IDevice* device = nullptr;
    // A non-zero result or a null device is reported as E_SM_DEVICENOTFOUND, whatever code the
    // device manager returned.
    if (open(&device, &aggregator) != 0 || !device) {
        log.Log(LOG_ERROR, __LINE__, u"The device manager did not find the device");
        return log.m_hr = E_SM_DEVICENOTFOUND;
    }
    if (!aggregator.NextStep(0)) {
        hr = E_SM_CANCELLED;
    } else {
        // The secure flag is set on the device before the service builds its connection on it.
        device->SetSecure(secure);
        hr = CreateServiceAccess(serviceType, device, &aggregator, service, QVIOStack::FunctionTypeList());
        // A cancellation seen after the service was made releases it and reports E_SM_CANCELLED.
        if (SUCCEEDED(hr) && !aggregator.NextStep(0)) {
            if (*service) (*service)->Dispose();
            *service = nullptr;
            hr = E_SM_CANCELLED;
        }
    }
    // On any failure after opening, the device is given back to the manager; on success it stays
    // open, borrowed by the service.
    if (FAILED(hr)) m_pDeviceManager->CloseDevice(device);
    return log.m_hr = hr;
}

HRESULT CServiceModelFactory::CreateServiceAccess(LONG serviceType, DWORD functionType, LPCWSTR friendlyName,
                                                  QVUtils::IProgress* progress, IServiceModelBase** service,
                                                  bool secure) {
    // The lambda captures by reference and runs inside CreateForOpenedDevice after
    // AccessDeviceManager, so m_pDeviceManager is set when it opens the device by friendly name
    // and function type.
    return CreateForOpenedDevice(serviceType, progress, service, secure,
                                 [&](QVDeviceManager::IDevice** device, QVUtils::IProgress* steps) {
                                     return m_pDeviceManager->OpenDevice(
                                         friendlyName, static_cast<QVDeviceManager::FunctionType>(functionType),
                                         device, steps);
                                 });
}

HRESULT CServiceModelFactory::CreateServiceAccess(LONG serviceType, LPCWSTR name, DWORD connectionType,
                                                  QVUtils::IProgress* progress, IServiceModelBase** service,
                                                  bool secure) {
    // Same path, but the device is opened by name and connection type.
    return CreateForOpenedDevice(serviceType, progress, service, secure,
                                 [&](QVDeviceManager::IDevice** device, QVUtils::IProgress* steps) {
                                     return m_pDeviceManager->OpenDevice(
                                         name, static_cast<QVDeviceManager::ConnectionType>(connectionType), device,
                                         steps);
                                 });
}

HRESULT CServiceModelFactory::DestroyServiceAccess(IServiceModelBase* service) {
    FACTORY_LOG(u"QVDeviceModel::CServiceModelFactory::DestroyServiceAccess");
    if (!service) return log.m_hr = E_FAIL;
    // Releases one reference only; the service stays alive while other references to it are held.
    service->Dispose();
    return log.m_hr = S_OK;
}

}  // namespace QVDeviceModel
