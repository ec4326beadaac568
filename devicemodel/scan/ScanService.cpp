// The scan service and the registration of its factory.
#include "devicemodel/scan/ScanService.h"

#include "devicemodel/scan/IScanJobFactory.h"
#include "devicemodel/scan/ScanCapabilities.h"
#include "devicemodel/service/ServiceFactory.h"
#include "devicemodel/service/ServiceRegistry.h"

#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;

#define SCANSERVICE_LOG(name) \
    CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ScanService), name, __LINE__)

CScanService::CScanService() { SCANSERVICE_LOG(u"QVDeviceModel::CScanService::CScanService"); }

CScanService::~CScanService() { SCANSERVICE_LOG(u"QVDeviceModel::CScanService::~CScanService"); }

HRESULT CScanService::GetCapabilities(IScanCapabilities** capabilities) {
    SCANSERVICE_LOG(u"QVDeviceModel::CScanService::GetCapabilities");
    if (!capabilities) return log.m_hr = E_INVALIDARG;
    *capabilities = nullptr;
    CScanCapabilities* made = new (std::nothrow) CScanCapabilities();
    if (!made) return log.m_hr = E_OUTOFMEMORY;
    made->AddRef();
    HRESULT hr = made->Initialize(m_pDevice, m_pAdaptor);
    if (SUCCEEDED(hr)) {
        IScanCapabilities* asCapabilities = made;
        asCapabilities->AddRef();
        *capabilities = asCapabilities;
    }
    made->Dispose();
    return log.m_hr = hr;
}

HRESULT CScanService::GetJobFactory(IScanJobFactory** factory) {
    SCANSERVICE_LOG(u"QVDeviceModel::CScanService::GetJobFactory");
    if (!factory) return log.m_hr = E_INVALIDARG;
    *factory = nullptr;
    IScanJobFactory* made = Create_BRIX_Scan_JobFactory(m_pDevice);
    if (!made) return log.m_hr = E_OUTOFMEMORY;
    if (!m_pDocumentCache || !m_pDocumentFactory) {
        made->Dispose();
        return log.m_hr = E_FAIL;
    }
    const HRESULT hr = made->Initialize(m_pDocumentFactory, m_pDocumentCache, m_pClient);
    *factory = made;
    return log.m_hr = hr;
}

HRESULT CScanService::CreateWalkupScanInterface(IWalkupScan** walkup) {
    SCANSERVICE_LOG(u"QVDeviceModel::CScanService::CreateWalkupScanInterface");
    if (!walkup) return log.m_hr = E_INVALIDARG;
    *walkup = nullptr;
    IScanJobFactory* factory = nullptr;
    HRESULT hr = GetJobFactory(&factory);
    if (factory) {
        hr = factory->CreateWalkupScanInterface(walkup);
        factory->Dispose();
    } else if (SUCCEEDED(hr)) {
        hr = E_FAIL;
    }
    return log.m_hr = hr;
}

// ---- registration

bool s_bScanServiceFactoryRegistered = false;

void RegisterScanServiceFactory(bool* registered) {
    CLogFunction log(ServiceModelLogModule(), LogSourceFile(LogSource::ServiceRegistry),
                     u"QVDeviceModel::RegisterScanServiceFactory", __LINE__);
    if (registered) *registered = false;
    CServiceFactory<CScanService>* factory = new (std::nothrow) CServiceFactory<CScanService>();
    if (!factory) return;
    factory->AddRef();
    IServiceFactory* asFactory = factory;
    asFactory->AddRef();
    // The registry is made on its first use, here: after the log objects above, so that it is
    // destroyed (releasing the factory) while they still exist.
    if (SUCCEEDED(CServiceRegistry::Instance().RegisterServiceFactory(ServiceType_Scan, asFactory)) && registered)
        *registered = true;
    asFactory->Dispose();
    factory->Dispose();
}

namespace {

// Registers the scan service's factory while the library starts.
struct CScanServiceRegistration {
    CScanServiceRegistration() { RegisterScanServiceFactory(&s_bScanServiceFactoryRegistered); }
} s_scanServiceRegistration;

}  // namespace

}  // namespace QVDeviceModel
