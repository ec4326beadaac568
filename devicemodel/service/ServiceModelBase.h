// TServiceModelBase: the generic part of a service object, which builds and owns the service's
// device stack: device connection, HTTP client, XML file cache, document factory aggregator,
// document cache and data adaptor.
#pragma once

#include <windows.h>

#include "devicemanager/IDevice.h"
#include "devicemanager/IDeviceFunction.h"
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/adaptor/IDataAdaptor.h"
#include "devicemodel/cache/XmlDocumentCache.h"
#include "devicemodel/cache/XmlFileCache.h"
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/Progress.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/IOFactory.h"

#include <new>
#include <string>

namespace QVDeviceModel {

// TInterface: the service interface implemented (derived from IServiceModelBase); TAggregator:
// the document factory aggregator made for the service; TAdaptor: its data adaptor, made on
// (document cache, HTTP client); FunctionTypes: up to four function types packed in nibbles,
// lowest first (1 to 4 are taken, other values skipped; the first taken is the primary one).
//
// A service is driven by its client's thread; CloseSession may come from the client's
// idle-session thread (the caches below take their own locks). The concrete class adds the
// reference count (IDisposableImpl).
template <class TInterface, class TAggregator, class TAdaptor, DWORD FunctionTypes>
class TServiceModelBase : public TInterface {
public:
    // Reads the nibbles of FunctionTypes from the lowest up and keeps the values 1 to 4 in order;
    // the first one kept becomes the primary type. For 0x0021 the list is {1, 2} with primary 1.
    // For 0x0502 the 2 is kept as primary, while the 5 and both zeros are skipped, giving {2}.
    // When no nibble is kept, the list is empty and the primary type stays 0.
    TServiceModelBase() {
        for (int shift = 0; shift < 16; shift += 4) {
            DWORD type = (FunctionTypes >> shift) & 0xF;
            if (type < 1 || type > 4) continue;
            if (m_functionTypes.empty()) m_primaryFunctionType = type;
            m_functionTypes.push_back(static_cast<QVDeviceManager::FunctionType>(type));
        }
    }
    // Cleanup runs here too, so a released service gives up every reference it holds; after a
    // failed Initialize the fields are already null and Cleanup only logs.
    ~TServiceModelBase() override {
        CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ServiceModel),
                         u"QVDeviceModel::TServiceModelBase::~TServiceModelBase", __LINE__);
        Cleanup();
    }
    TServiceModelBase(const TServiceModelBase&) = delete;
    TServiceModelBase& operator=(const TServiceModelBase&) = delete;

    HRESULT Initialize(QVDeviceManager::IDevice* device, QVUtils::IProgress* progress,
                       QVIOStack::FunctionTypeList functionTypes) override {
        CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ServiceModel),
                         u"QVDeviceModel::TServiceModelBase::Initialize", __LINE__);
        HRESULT hr = S_OK;
        // Any exception from the build steps becomes an HRESULT: std::bad_alloc gives
        // E_OUTOFMEMORY, and anything else is logged and gives E_FAIL.
        try {
            hr = Build(log, device, progress, functionTypes);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            log.Log(QVLogging::LOG_EXCEPTION, __LINE__, u"Unexpected exception while initializing the service");
            hr = E_FAIL;
        }
        // On any failure the partly built stack is released, so a failed service holds no device,
        // caches or adaptor, and OpenSession then returns E_UNEXPECTED.
        if (FAILED(hr)) Cleanup();
        return log.m_hr = hr;
    }

    HRESULT OpenSession(QVUtils::IProgress* progress, ULONG retryMs) override {
        CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ServiceModel),
                         u"QVDeviceModel::TServiceModelBase::OpenSession", __LINE__);
        // m_pDataAdaptor is set only by a Build that got that far and is cleared by Cleanup, so
        // this returns E_UNEXPECTED before Initialize and after a failed one.
        if (!m_pDataAdaptor) return log.m_hr = E_UNEXPECTED;
        return log.m_hr = m_pDataAdaptor->OpenSession(progress, retryMs);
    }

    HRESULT CloseSession() override {
        CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ServiceModel),
                         u"QVDeviceModel::TServiceModelBase::CloseSession", __LINE__);
        if (!m_pDataAdaptor) return log.m_hr = E_UNEXPECTED;
        return log.m_hr = m_pDataAdaptor->CloseSession();
    }

    HRESULT GetDevice(QVDeviceManager::IDevice** device) override {
        // The stored device is null until Build stores it and again after Cleanup, so S_OK can
        // come with a null device.
        if (!device) return E_INVALIDARG;
        *device = m_pDevice;
        return S_OK;
    }

    HRESULT GetHTTPClient(QVIOStack::IHTTPClient** client) override {
        if (!client) return E_INVALIDARG;
        *client = m_pClient;
        return S_OK;
    }

    HRESULT GetFriendlyName(std::u16string* friendlyName) override {
        CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ServiceModel),
                         u"QVDeviceModel::TServiceModelBase::GetFriendlyName", __LINE__);
        // Without a stored device this returns E_SM_NOFILECACHE, which is also the code
        // PurgeXmlFileCache gives before Initialize.
        if (!m_pDevice) return log.m_hr = E_SM_NOFILECACHE;
        if (!friendlyName) return log.m_hr = E_INVALIDARG;
        // Uses the primary type unpacked from FunctionTypes; a list given to Initialize replaces
        // m_functionTypes but leaves this primary type as it was.
        const auto type = static_cast<QVDeviceManager::FunctionType>(m_primaryFunctionType);
        QVDeviceManager::IDeviceFunction* function = nullptr;
        // GetFunction is asked only when SupportsFunction is true, and the function must come back
        // non-null; any of the three failing gives E_SM_FUNCTIONNOTSUPPORTED.
        if (!m_pDevice->SupportsFunction(type) || FAILED(m_pDevice->GetFunction(type, &function)) || !function)
            return log.m_hr = E_SM_FUNCTIONNOTSUPPORTED;
        try {
            *friendlyName = function->GetFriendlyName();
        } catch (const std::bad_alloc&) {
            return log.m_hr = E_OUTOFMEMORY;
        }
        return log.m_hr = S_OK;
    }

    HRESULT GetFunctionTypes(QVIOStack::FunctionTypeList* functionTypes) override {
        if (!functionTypes) return E_INVALIDARG;
        // Copying the list onto itself is skipped. Build calls this through this->, so a derived
        // override decides the types the connection is made for.
        if (functionTypes == &m_functionTypes) return S_OK;
        try {
            *functionTypes = m_functionTypes;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT PurgeXmlFileCache() override {
        // Null before a Build that reached the file cache, and after Cleanup.
        if (!m_pFileCache) return E_SM_NOFILECACHE;
        return m_pFileCache->PurgeCache();
    }

protected:
    using CLogFunction = QVLogging::CLogFunction;

    // The document factory aggregator of the service, one reference for the caller.
    virtual HRESULT CreateXmlDocumentFactoryAggregator(IXmlDocumentFactory** factory) {
        CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ServiceModel),
                         u"QVDeviceModel::TServiceModelBase::CreateXmlDocumentFactoryAggregator", __LINE__);
        // A null out pointer is reported as E_SM_AGGREGATORNOTCREATED rather than E_INVALIDARG.
        if (!factory) return log.m_hr = E_SM_AGGREGATORNOTCREATED;
        *factory = nullptr;
        log.Log(QVLogging::LOG_INFO, __LINE__, u"Allocating CXmlDocumentFactoryAggregator, %d bytes",
                static_cast<LONG>(sizeof(TAggregator)));
        TAggregator* made = new (std::nothrow) TAggregator();
        if (!made) return log.m_hr = E_SM_AGGREGATORNOTCREATED;
        // The reference on the class pointer is held only while the interface pointer takes its
        // own; the Dispose below drops it again, leaving the caller with the single reference
        // added through IXmlDocumentFactory.
        made->AddRef();
        IXmlDocumentFactory* asFactory = made;
        asFactory->AddRef();
        *factory = asFactory;
        made->Dispose();
        return log.m_hr = S_OK;
    }

    // The data adaptor on (document cache, HTTP client), kept as its class too; one reference
    // for the caller.
    virtual HRESULT CreateDataAdaptor(IDataAdaptor** adaptor) {
        CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ServiceModel),
                         u"QVDeviceModel::TServiceModelBase::CreateDataAdaptor", __LINE__);
        if (!adaptor) return log.m_hr = E_SM_ADAPTORNOTCREATED;
        *adaptor = nullptr;
        log.Log(QVLogging::LOG_INFO, __LINE__, u"Allocating DataAdaptor, %d bytes", static_cast<LONG>(sizeof(TAdaptor)));
        // Built on m_pDocumentCache and m_pClient, so Build creates the adaptor only after both
        // are set.
        TAdaptor* made = new (std::nothrow) TAdaptor(m_pDocumentCache, m_pClient);
        if (!made) return log.m_hr = E_SM_ADAPTORNOTCREATED;
        // The first reference stays in m_pAdaptor (any adaptor kept there before is released
        // first) and the second goes to the caller. Build stores that second one in
        // m_pDataAdaptor, so the service holds two references to the same adaptor and Cleanup
        // releases both.
        made->AddRef();
        if (m_pAdaptor) m_pAdaptor->Dispose();
        m_pAdaptor = made;
        IDataAdaptor* asAdaptor = made;
        asAdaptor->AddRef();
        *adaptor = asAdaptor;
        return log.m_hr = S_OK;
    }

    // Terminates and releases everything the service holds; every field is empty afterwards.
    void Cleanup() {
        CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ServiceModel),
                         u"QVDeviceModel::TServiceModelBase::Cleanup", __LINE__);
        // The file cache is terminated and released first, while the connection and HTTP client it
        // was initialised with are still held; a failed Terminate is only logged and the release
        // goes on.
        if (m_pFileCache) {
            HRESULT hr = m_pFileCache->Terminate();
            if (FAILED(hr)) log.Log(QVLogging::LOG_ERROR, __LINE__, u"Xml file cache returned %ld from Terminate ()", static_cast<LONG>(hr));
            Release(m_pFileCache);
        }
        Release(m_pDocumentFactory);
        Release(m_pDocumentCache);
        Release(m_pDataAdaptor);
        Release(m_pConnection);
        if (m_pClient) {
            // The HTTP client's session is closed before its reference is released, whatever state
            // the session is in; the result is only logged.
            HRESULT hr = m_pClient->CloseSession();
            log.Log(QVLogging::LOG_INFO, __LINE__, u"********** HTTP CloseSession returned 0x%08X **********",
                    static_cast<ULONG>(hr));
            Release(m_pClient);
        }
        // The device is borrowed, so it is only forgotten, not released.
        m_pDevice = nullptr;
        Release(m_pAdaptor);
    }

    // Disposes and then nulls the pointer, so a second Cleanup, as the destructor runs after a
    // failed Initialize, finds nothing left to release.
    template <class T>
    static void Release(T*& object) {
        if (object) object->Dispose();
        object = nullptr;
    }

    QVDeviceManager::IDevice* m_pDevice = nullptr;           // borrowed from the device manager
    QVIOStack::IDeviceConnection* m_pConnection = nullptr;   // one reference
    QVIOStack::IHTTPClient* m_pClient = nullptr;             // one reference
    IDataAdaptor* m_pDataAdaptor = nullptr;                  // one reference
    IXmlFileCache* m_pFileCache = nullptr;                   // one reference
    IXmlDocumentCache* m_pDocumentCache = nullptr;           // one reference
    IXmlDocumentFactory* m_pDocumentFactory = nullptr;       // one reference
    TAdaptor* m_pAdaptor = nullptr;                          // the data adaptor as its class; one more reference
    // Stays 0 unless the constructor finds a nibble from 1 to 4.
    DWORD m_primaryFunctionType = 0;
    QVIOStack::FunctionTypeList m_functionTypes;

private:
    // Initialize's steps; a failure returns at once (Initialize cleans up).
    HRESULT Build(CLogFunction& log, QVDeviceManager::IDevice* device, QVUtils::IProgress* progress,
                  QVIOStack::FunctionTypeList& functionTypes) {
        // The caller's progress is split into two steps, advanced by the NextStep calls after the
        // session opens and after the adaptor initialises. A false from Report or NextStep means
        // cancellation and gives E_SM_CANCELLED; this first Report lets the caller cancel before
        // anything is built.
        QVUtils::CProgressAggregator aggregator(progress, 2);
        if (!aggregator.Report(0, 0)) return E_SM_CANCELLED;
        // The device is stored before the null check; with a null device Initialize fails and
        // Cleanup clears the field again.
        m_pDevice = device;
        if (!device) return E_INVALIDARG;
        // Model name and serial number are read once here and later passed to the file cache's
        // Initialize.
        const std::u16string modelName = device->GetModelName();
        const std::u16string serialNumber = device->GetSerialNumber();
        // A non-empty list from the caller replaces the template's types for this service, and an
        // empty one keeps them; the device must support at least one of the resulting types.
        if (!functionTypes.empty()) m_functionTypes = functionTypes;
        QVIOStack::FunctionTypeList types;
        HRESULT hr = this->GetFunctionTypes(&types);
        if (FAILED(hr)) return hr;
        if (!device->SupportsAnyFunction(types)) return E_SM_FUNCTIONNOTSUPPORTED;

        log.Log(QVLogging::LOG_INFO, __LINE__, u"Calling CIOFactory::CreateDeviceConnection (%s)", serialNumber);
        // Each stage needs the one before it: the connection, then the HTTP client on it, then the
        // file cache on both.
        m_pConnection = QVIOStack::CIOFactory::CreateDeviceConnection(device, types);
        if (!m_pConnection) return E_SM_CONNECTIONNOTCREATED;
        m_pClient = QVIOStack::CHTTPClientFactory::CreateHTTPClient(m_pConnection);
        if (!m_pClient) return E_SM_NOHTTPCLIENT;

        CXmlFileCache* fileCache = new (std::nothrow) CXmlFileCache();
        if (!fileCache) return E_SM_FILECACHENOTCREATED;
        // The reference is taken before the pointer is stored, so m_pFileCache holds the one
        // reference Cleanup releases, even when the file cache's Initialize fails right after.
        fileCache->AddRef();
        m_pFileCache = fileCache;
        hr = m_pFileCache->Initialize(modelName, serialNumber, m_pConnection, m_pClient);
        if (FAILED(hr)) return hr;

        // Either a failure or a null result from the virtual hook is reported as
        // E_SM_AGGREGATORNOTCREATED, whatever code the hook returned.
        if (FAILED(this->CreateXmlDocumentFactoryAggregator(&m_pDocumentFactory)) || !m_pDocumentFactory)
            return E_SM_AGGREGATORNOTCREATED;
        if (FAILED(m_pDocumentFactory->Initialize())) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"Unable to initialize ConfigXmlFactory");
            return E_SM_AGGREGATORINITFAILED;
        }
        // The document cache is given the aggregator and the file cache, so both must exist first;
        // the data adaptor made next is given this document cache.
        CXmlDocumentCache* documentCache = new (std::nothrow) CXmlDocumentCache(m_pDocumentFactory, m_pFileCache);
        if (!documentCache) return E_SM_DOCUMENTCACHENOTCREATED;
        documentCache->AddRef();
        m_pDocumentCache = documentCache;
        if (FAILED(this->CreateDataAdaptor(&m_pDataAdaptor)) || !m_pDataAdaptor) return E_SM_ADAPTORNOTCREATED;

        // A session is opened with retry 0 only for the adaptor's initialisation. A failure to
        // open returns at once and leaves the cleanup to Initialize; once the session is open, it
        // is closed below whatever happens.
        hr = m_pDataAdaptor->OpenSession(&aggregator, 0);
        if (FAILED(hr)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"Failed to open session with device for initialization, hr = %d",
                    static_cast<LONG>(hr));
            return hr;
        }
        // Cancellation after the session opened skips the adaptor's Initialize but still reaches
        // the close below.
        if (!aggregator.NextStep(0)) {
            hr = E_SM_CANCELLED;
        } else {
            hr = m_pDataAdaptor->Initialize(&aggregator);
            if (FAILED(hr))
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"Failed to initialize ConfigDataAdaptor, hr = %d",
                        static_cast<LONG>(hr));
            else if (!aggregator.NextStep(0))
                hr = E_SM_CANCELLED;
        }
        // The close always runs once the session is open; its failure is only logged. The value
        // returned comes from initialisation or cancellation, so an adaptor that initialises with
        // S_OK and then fails to close still gives S_OK.
        HRESULT closed = m_pDataAdaptor->CloseSession();
        if (FAILED(closed))
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"Failed to close device session for initialization, hr = %d",
                    static_cast<LONG>(closed));
        return hr;
    }
};

}  // namespace QVDeviceModel
