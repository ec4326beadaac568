// CBRIX1_0ScanJobFactory and the exported Create_BRIX_Scan_JobFactory.
#include "devicemodel/scan/BRIX1_0ScanJobFactory.h"

#include "devicemodel/cache/IXmlDocumentCache.h"
#include "devicemodel/documents/XmlDocument.h"
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"
#include "devicemodel/scan/ScanJob.h"
#include "devicemodel/scan/WalkupScan.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"
#include "iostack/IHTTPClient.h"

#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_EXCEPTION;

// Declares the local `log` through which each function below records its result, by assigning
// log.m_hr on every return path.
#define FACTORY_LOG(name) \
    CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::BRIX1_0ScanJobFactory), name, __LINE__)

namespace {

// Swaps a held reference. AddRef comes before Dispose so that passing the object already held
// keeps it alive: with X at one reference in the field, Keep(field, X) goes to 2 and then back to
// 1 instead of 0. A null `given` just drops the old reference.
template <class T>
void Keep(T*& field, T* given) {
    if (given) given->AddRef();
    if (field) field->Dispose();
    field = given;
}

// The object's interface T with one added reference, or null when it has none.
template <class T>
T* Query(IDisposable* object) {
    // The reference added here belongs to the caller, who must Dispose it. A failed cast adds
    // nothing.
    T* result = dynamic_cast<T*>(object);
    if (result) result->AddRef();
    return result;
}

}  // namespace

CBRIX1_0ScanJobFactory::CBRIX1_0ScanJobFactory(QVDeviceManager::IDevice* device) : m_device(device) {}

// Releases only the references taken in Initialize. m_device is borrowed and is not released.
CBRIX1_0ScanJobFactory::~CBRIX1_0ScanJobFactory() {
    if (m_documentFactory) m_documentFactory->Dispose();
    if (m_documentCache) m_documentCache->Dispose();
    if (m_client) m_client->Dispose();
}

// Each call replaces all three parts. A null argument clears its field, so objects created
// afterwards receive null.
HRESULT CBRIX1_0ScanJobFactory::Initialize(IXmlDocumentFactory* documentFactory, IXmlDocumentCache* documentCache,
                                           QVIOStack::IHTTPClient* client) {
    FACTORY_LOG(u"QVDeviceModel::CBRIX1_0ScanJobFactory::Initialize");
    Keep(m_documentFactory, documentFactory);
    Keep(m_documentCache, documentCache);
    Keep(m_client, client);
    return log.m_hr = S_OK;
}

HRESULT CBRIX1_0ScanJobFactory::CreateScanJob(IScanJob** job) {
    FACTORY_LOG(u"QVDeviceModel::CBRIX1_0ScanJobFactory::CreateScanJob");
    if (!job) return log.m_hr = E_POINTER;
    *job = nullptr;
    try {
        // The AddRef gives this function its own reference. The matching Dispose on every path
        // below leaves the caller's reference from Query as the one that keeps the job alive.
        CScanJob* created = new CScanJob(m_device);
        created->AddRef();
        IServiceJob* serviceJob = Query<IServiceJob>(static_cast<IScanJob*>(created));
        if (!serviceJob) {
            log.Log(LOG_ERROR, __LINE__, u"CScanJob did not support IScanJob");
            created->Dispose();
            return log.m_hr = E_NOINTERFACE;
        }
        // The job receives the factory's parts before it is handed out. On failure *job stays null
        // and the job is released with the local references.
        HRESULT hr = serviceJob->Initialize(m_documentFactory, m_documentCache, m_client);
        if (SUCCEEDED(hr)) {
            *job = Query<IScanJob>(static_cast<IServiceJob*>(created));
            if (!*job) hr = E_NOINTERFACE;
        }
        // Both local references are released whatever the outcome.
        serviceJob->Dispose();
        created->Dispose();
        return log.m_hr = hr;
    } catch (const std::bad_alloc& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"Unable to alloc memory for CScanJob: %S", e.what());
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CBRIX1_0ScanJobFactory::CreateWalkupScanInterface(IWalkupScan** walkup) {
    FACTORY_LOG(u"QVDeviceModel::CBRIX1_0ScanJobFactory::CreateWalkupScanInterface");
    if (!walkup) return log.m_hr = E_POINTER;
    *walkup = nullptr;
    try {
        CWalkupScan* created = new CWalkupScan();
        created->AddRef();
        // The device and the document layer are handed to the walk-up object here, not in its
        // constructor. Its Initialize result is passed on unchanged.
        HRESULT hr = created->Initialize(m_device, m_documentFactory, m_documentCache, m_client);
        if (SUCCEEDED(hr)) {
            *walkup = Query<IWalkupScan>(static_cast<IWalkupScan*>(created));
            if (!*walkup) hr = E_NOINTERFACE;
        }
        created->Dispose();
        return log.m_hr = hr;
    } catch (const std::bad_alloc& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"Unable to alloc memory for CWalkupScan: %S", e.what());
        return log.m_hr = E_OUTOFMEMORY;
    }
}

}  // namespace QVDeviceModel

// The exported entry point returns one reference for the caller to Dispose. It returns null when
// the object cannot be allocated or does not expose IScanJobFactory; in that case the object has
// already been released by the Dispose below.
extern "C" __attribute__((visibility("default"))) QVDeviceModel::IScanJobFactory* Create_BRIX_Scan_JobFactory(
    QVDeviceManager::IDevice* device) {
    using namespace QVDeviceModel;
    FACTORY_LOG(u"Create_BRIX_Scan_JobFactory");
    try {
        CBRIX1_0ScanJobFactory* created = new CBRIX1_0ScanJobFactory(device);
        created->AddRef();
        IScanJobFactory* factory = Query<IScanJobFactory>(static_cast<IScanJobFactory*>(created));
        if (!factory) log.Log(LOG_ERROR, __LINE__, u"CBRIX1_0ScanJobFactory did not support IScanJobFactory");
        created->Dispose();
        return factory;
    } catch (const std::bad_alloc& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"Unable to alloc memory for CBRIX1_0ScanJobFactory: %S", e.what());
        return nullptr;
    }
}
