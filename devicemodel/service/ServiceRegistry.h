// CServiceRegistry: the process-wide map from service type to the factory of that service type.
#pragma once

#include <windows.h>

#include "devicemodel/service/IServiceFactory.h"

#include <map>
#include <mutex>

namespace QVDeviceModel {

// The singleton is made on its first use (normally the scan service's registration at start-up)
// and destroyed at process exit, releasing the factories it holds. Thread-safe: a lock guards
// the map (filled at start-up, read afterwards).
class CServiceRegistry {
public:
    static CServiceRegistry& Instance();

    // The factory of the type with one reference for the caller: E_SM_SERVICENOTREGISTERED when
    // none is registered, E_POINTER for an entry without a factory, E_INVALIDARG for no out
    // pointer; *factory is null on failure.
    HRESULT GetServiceFactory(LONG serviceType, IServiceFactory** factory);
    // Keeps one reference on the factory under the type, releasing a factory registered before;
    // E_INVALIDARG for null (the map unchanged).
    HRESULT RegisterServiceFactory(LONG serviceType, IServiceFactory* factory);

    ~CServiceRegistry();
    CServiceRegistry(const CServiceRegistry&) = delete;
    CServiceRegistry& operator=(const CServiceRegistry&) = delete;

private:
    CServiceRegistry();

    std::mutex m_lock;
    std::map<LONG, IServiceFactory*> m_factories;  // one reference each
};

}  // namespace QVDeviceModel
