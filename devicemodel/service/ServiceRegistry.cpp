// The process-wide service registry.
#include "devicemodel/service/ServiceRegistry.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

namespace QVDeviceModel {

using QVLogging::CLogFunction;

// Declares a logger named log in the calling function; each return below stores its result in
// log.m_hr so the exit line carries it.
#define REGISTRY_LOG(name) \
    CLogFunction log(ServiceModelLogModule(), LogSourceFile(LogSource::ServiceRegistry), name, __LINE__)

CServiceRegistry& CServiceRegistry::Instance() {
    // Built on the first call, only once even when threads race, and destroyed at process exit.
    static CServiceRegistry registry;
    return registry;
}

CServiceRegistry::CServiceRegistry() {
    // The log objects are made before the registry, so that they outlive it at process exit.
    REGISTRY_LOG(u"QVDeviceModel::CServiceRegistry::CServiceRegistry");
}

CServiceRegistry::~CServiceRegistry() {
    REGISTRY_LOG(u"QVDeviceModel::CServiceRegistry::~CServiceRegistry");
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& [type, factory] : m_factories)
        if (factory) factory->Dispose();
    m_factories.clear();
}

HRESULT CServiceRegistry::GetServiceFactory(LONG serviceType, IServiceFactory** factory) {
    REGISTRY_LOG(u"QVDeviceModel::CServiceRegistry::GetServiceFactory");
    if (!factory) return log.m_hr = E_INVALIDARG;
    *factory = nullptr;
    // The out pointer is already null here, so every failure below leaves it null.
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_factories.find(serviceType);
    if (found == m_factories.end()) return log.m_hr = E_SM_SERVICENOTREGISTERED;
    if (!found->second) return log.m_hr = E_POINTER;
    // The reference is taken under the lock, so a registration replacing this entry on another
    // thread cannot dispose the factory before the caller holds it.
    found->second->AddRef();
    *factory = found->second;
    return log.m_hr = S_OK;
}

HRESULT CServiceRegistry::RegisterServiceFactory(LONG serviceType, IServiceFactory* factory) {
    REGISTRY_LOG(u"QVDeviceModel::CServiceRegistry::RegisterServiceFactory");
    if (!factory) return log.m_hr = E_INVALIDARG;
    factory->AddRef();
    IServiceFactory* previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        IServiceFactory*& slot = m_factories[serviceType];
        previous = slot;
        slot = factory;
    }
    // Disposed outside the lock. Registering the same factory again adds one reference and
    // disposes one, so it stays registered with a single reference.
    if (previous) previous->Dispose();
    return log.m_hr = S_OK;
}

}  // namespace QVDeviceModel
