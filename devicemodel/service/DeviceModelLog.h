// The log modules of the device data model and the log objects of its source files.
#pragma once

#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

namespace QVDeviceModel {

// The four modules of the data model, each with the compile date and time, no error-text
// function and settings polled every 30 seconds. Built on first use, so that code running in
// another static initialiser finds them constructed; destroyed at process exit. Thread-safe.
//
// "BrixCommon": document caches, factories, data adaptor, sender, events helper.
QVLogging::CLogModule* BrixCommonLogModule();
// "ServiceModelLib": service model factory, service registry, IServiceJobImpl.
QVLogging::CLogModule* ServiceModelLogModule();
// "ScanService": scan service and scan capabilities.
QVLogging::CLogModule* ScanServiceLogModule();
// "BRIX_Scan": scan job factory, scan document factories, scan data adaptor and its helpers,
// scan job, walk-up scan.
QVLogging::CLogModule* BrixScanLogModule();

// The source files of the data model, each with one log object named after the file.
enum class LogSource {
    XmlDocumentCache,
    XmlFileCache,
    XmlDocumentCacheEntry,
    XmlDocumentFactoryAggregator,
    EventTableXmlDocumentFactory,
    FWJobXmlDocumentFactory,
    BrixManifestXmlDocumentFactory,
    DiscoveryTreeXmlDocumentFactory,
    DataAdaptorImpl,
    FWJobsHelper,
    XmlDocumentSender,
    BrixEventsHelper,
    DataAdaptorFWJobsDynHelper,
    ServiceModelFactory,
    ServiceModel,
    ServiceRegistry,
    ScanService,
    ScanCapabilities,
    BRIX1_0ScanJobFactory,
    ScanXmlDocumentFactoryAggregator,
    ScanDataAdaptor,
    ScanJob,
    WalkupScan,
    WalkupScanToCompEventXmlDocumentFactory,
    WalkupScanToCompDestinationXmlDocumentFactory,
    WalkupScanToCompDestinationsXmlDocumentFactory,
    WalkupScanToCompCapsXmlDocumentFactory,
    WalkupScanDestinationXmlDocumentFactory,
    WalkupScanDestinationsXmlDocumentFactory,
    ScanStatusXmlDocumentFactory,
    BufferInfoXmlDocumentFactory,
    ScanSettingsXmlDocumentFactory,
    ScanCapsXmlDocumentFactory,
    ScanDataAdaptorScanCapsHelper,
    ScanSettingsDataAdaptorHelper,
    ScanJobDataAdaptorHelper,
    ScanStatusDataAdaptorHelper,
    WalkupScanDataAdaptorHelper,
    JobDataAdaptorHelper,
    BufferInfoDataAdaptorHelper,
    IServiceJobImpl,
    Count
};

// The log object of a source file (built, all together, on first use; never null for a value
// below LogSource::Count, null otherwise). Thread-safe.
QVLogging::CLogSourceFile* LogSourceFile(LogSource source);

}  // namespace QVDeviceModel
