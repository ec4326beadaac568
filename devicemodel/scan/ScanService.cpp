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
    if (!m_pDocumentFactory || !m_pDocumentCache || !m_pClient) return log.m_hr = E_FAIL;
    // A new factory on every call, made through the exported entry.
    IScanJobFactory* made = Create_BRIX_Scan_JobFactory(m_pDevice);
    if (!made) return log.m_hr = E_OUTOFMEMORY;
    HRESULT hr = made->Initialize(m_pDocumentFactory, m_pDocumentCache, m_pClient);
    if (FAILED(hr)) {
        made->Dispose();
        return log.m_hr = hr;
    }
    *factory = made;
    return log.m_hr = S_OK;
}

HRESULT CScanService::CreateWalkupScanInterface(IWalkupScan** walkup) {
    SCANSERVICE_LOG(u"QVDeviceModel::CScanService::CreateWalkupScanInterface");
    if (!walkup) return log.m_hr = E_INVALIDARG;
    *walkup = nullptr;
    // Walk-up scan objects come from a fresh job factory, released in every case.
    IScanJobFactory* factory = nullptr;
    HRESULT hr = GetJobFactory(&factory);
    if (SUCCEEDED(hr) && !factory) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = factory->CreateWalkupScanInterface(walkup);
    if (factory) factory->Dispose();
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
