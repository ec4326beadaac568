// The scan service's document factory aggregator: registration of its fourteen factories.
#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"

#include "devicemodel/documents/BrixXmlDocumentFactories.h"
#include "devicemodel/documents/DocumentLog.h"
#include "devicemodel/documents/ScanXmlDocumentFactories.h"
#include "foundation/logging/LogFunction.h"

#include <functional>
#include <new>

namespace QVDeviceModel {
namespace {

// One log source object with internal linkage, shared by the constructor, destructor and
// Initialize of this file.
QVLogging::CLogSourceFile s_sourceFile(u"ScanXmlDocumentFactoryAggregator");

// Pairs the class name used in error messages with a callable that allocates one factory.
// std::function lets the fourteen differently typed lambdas sit in one array.
struct FactoryMaker {
    const WCHAR* name;
    std::function<IXsdFactory*()> make;
};

}  // namespace

// Opens and closes a scope logger only; the factories are created by Initialize, not here.
CScanXmlDocumentFactoryAggregator::CScanXmlDocumentFactoryAggregator() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_sourceFile,
                                u"QVDeviceModel::CScanXmlDocumentFactoryAggregator::CScanXmlDocumentFactoryAggregator",
                                __LINE__);
}

CScanXmlDocumentFactoryAggregator::~CScanXmlDocumentFactoryAggregator() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_sourceFile,
                                u"QVDeviceModel::CScanXmlDocumentFactoryAggregator::~CScanXmlDocumentFactoryAggregator",
                                __LINE__);
}

HRESULT CScanXmlDocumentFactoryAggregator::Initialize() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_sourceFile,
                                u"QVDeviceModel::CScanXmlDocumentFactoryAggregator::Initialize", __LINE__);
    // Registration follows this order: the discovery tree and the manifest first, the event table
    // last. The manifest factory is given the resource type "brix:zqBrixScanJobIfc".
    const FactoryMaker makers[] = {
        {u"CDiscoveryTreeXmlDocumentFactory", [] { return new CDiscoveryTreeXmlDocumentFactory(); }},
        {u"CBrixManifestXmlDocumentFactory",
         [] { return new CBrixManifestXmlDocumentFactory(u"brix:zqBrixScanJobIfc"); }},
        {u"CScanCapsXmlDocumentFactory", [] { return new CScanCapsXmlDocumentFactory(); }},
        {u"CScanSettingsXmlDocumentFactory", [] { return new CScanSettingsXmlDocumentFactory(); }},
        {u"CBufferInfoXmlDocumentFactory", [] { return new CBufferInfoXmlDocumentFactory(); }},
        {u"CFWJobXmlDocumentFactory", [] { return new CFWJobXmlDocumentFactory(); }},
        {u"CScanStatusXmlDocumentFactory", [] { return new CScanStatusXmlDocumentFactory(); }},
        {u"CWalkupScanDestinationsXmlDocumentFactory", [] { return new CWalkupScanDestinationsXmlDocumentFactory(); }},
        {u"CWalkupScanDestinationXmlDocumentFactory", [] { return new CWalkupScanDestinationXmlDocumentFactory(); }},
        {u"CWalkupScanToCompCapsXmlDocumentFactory", [] { return new CWalkupScanToCompCapsXmlDocumentFactory(); }},
        {u"CWalkupScanToCompDestinationsXmlDocumentFactory",
         [] { return new CWalkupScanToCompDestinationsXmlDocumentFactory(); }},
        {u"CWalkupScanToCompDestinationXmlDocumentFactory",
         [] { return new CWalkupScanToCompDestinationXmlDocumentFactory(); }},
        {u"CWalkupScanToCompEventXmlDocumentFactory", [] { return new CWalkupScanToCompEventXmlDocumentFactory(); }},
        {u"CEventTableXmlDocumentFactory", [] { return new CEventTableXmlDocumentFactory(); }},
    };
    // Stays S_OK unless a registration fails. A failure sets E_FAIL and the loop carries on, so
    // the failing HRESULT itself survives only in the log.
    HRESULT result = S_OK;
    for (const FactoryMaker& maker : makers) {
        IXsdFactory* factory = nullptr;
        try {
            // Only this call is guarded, and only std::bad_alloc is caught; any other exception
            // from a factory constructor propagates out of Initialize.
            factory = maker.make();
        } catch (const std::bad_alloc& e) {
            log.Log(QVLogging::LOG_ERROR, __LINE__,
                    u"CScanXmlDocumentFactoryAggregator::Initialize -- failed to allocate %s, %S", maker.name,
                    e.what());
            // Ending here leaves the factories registered by earlier iterations in place and never
            // creates the later ones. For example, a failure on the third entry leaves two
            // registered.
            return log.m_hr = E_OUTOFMEMORY;
        }
        // The aggregator takes its own reference; this one keeps the factory alive meanwhile and
        // lets an unregistered one go.
        factory->AddRef();
        HRESULT hr = RegisterXsdFactory(factory);
        // The HRESULT is logged as an unsigned hex value, so E_FAIL appears as 0x80004005.
        if (FAILED(hr)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__,
                    u"CScanXmlDocumentFactoryAggregator::Initialize -- failed to register %s, HR = 0x%08X", maker.name,
                    static_cast<DWORD>(hr));
            result = E_FAIL;
        }
        // Runs on both the success and failure paths, matching the AddRef above, so the local
        // reference never outlives the iteration.
        factory->Dispose();
    }
    // Returns S_OK, or E_FAIL if one or more factories failed to register.
    return log.m_hr = result;
}

}  // namespace QVDeviceModel
