// The log modules of the device data model and the log objects of its source files.
#include "devicemodel/service/DeviceModelLog.h"

#include <cstddef>
#include <iterator>

namespace QVDeviceModel {

// Each log module is a function-local static, built on the first call and shared by every later
// caller. The compiler's build date and time are passed with the module's name.
QVLogging::CLogModule* BrixCommonLogModule() {
    static QVLogging::CLogModule s_module(u"BrixCommon", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

QVLogging::CLogModule* ServiceModelLogModule() {
    static QVLogging::CLogModule s_module(u"ServiceModelLib", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

QVLogging::CLogModule* ScanServiceLogModule() {
    static QVLogging::CLogModule s_module(u"ScanService", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

QVLogging::CLogModule* BrixScanLogModule() {
    static QVLogging::CLogModule s_module(u"BRIX_Scan", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

// Maps a LogSource value to its log object by using the enumerator's value as an index into a
// table that is built once on the first call.
QVLogging::CLogSourceFile* LogSourceFile(LogSource source) {
    // In the order of LogSource.
    static QVLogging::CLogSourceFile s_files[] = {
        QVLogging::CLogSourceFile(u"XmlDocumentCache"),
        QVLogging::CLogSourceFile(u"XmlFileCache"),
        QVLogging::CLogSourceFile(u"XmlDocumentCacheEntry"),
        QVLogging::CLogSourceFile(u"XmlDocumentFactoryAggregator"),
        QVLogging::CLogSourceFile(u"EventTableXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"FWJobXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"BrixManifestXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"DiscoveryTreeXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"DataAdaptorImpl"),
        QVLogging::CLogSourceFile(u"FWJobsHelper"),
        QVLogging::CLogSourceFile(u"XmlDocumentSender"),
        QVLogging::CLogSourceFile(u"BrixEventsHelper"),
        QVLogging::CLogSourceFile(u"DataAdaptorFWJobsDynHelper"),
        QVLogging::CLogSourceFile(u"ServiceModelFactory"),
        QVLogging::CLogSourceFile(u"ServiceModel"),
        QVLogging::CLogSourceFile(u"ServiceRegistry"),
        QVLogging::CLogSourceFile(u"ScanService"),
        QVLogging::CLogSourceFile(u"ScanCapabilities"),
        QVLogging::CLogSourceFile(u"BRIX1_0ScanJobFactory"),
        QVLogging::CLogSourceFile(u"ScanXmlDocumentFactoryAggregator"),
        QVLogging::CLogSourceFile(u"ScanDataAdaptor"),
        QVLogging::CLogSourceFile(u"ScanJob"),
        QVLogging::CLogSourceFile(u"WalkupScan"),
        QVLogging::CLogSourceFile(u"WalkupScanToCompEventXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"WalkupScanToCompDestinationXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"WalkupScanToCompDestinationsXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"WalkupScanToCompCapsXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"WalkupScanDestinationXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"WalkupScanDestinationsXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"ScanStatusXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"BufferInfoXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"ScanSettingsXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"ScanCapsXmlDocumentFactory"),
        QVLogging::CLogSourceFile(u"ScanDataAdaptorScanCapsHelper"),
        QVLogging::CLogSourceFile(u"ScanSettingsDataAdaptorHelper"),
        QVLogging::CLogSourceFile(u"ScanJobDataAdaptorHelper"),
        QVLogging::CLogSourceFile(u"ScanStatusDataAdaptorHelper"),
        QVLogging::CLogSourceFile(u"WalkupScanDataAdaptorHelper"),
        QVLogging::CLogSourceFile(u"JobDataAdaptorHelper"),
        QVLogging::CLogSourceFile(u"BufferInfoDataAdaptorHelper"),
        QVLogging::CLogSourceFile(u"IServiceJobImpl"),
    };
    // This only proves that the table and the enumeration have the same length. Adding an
    // enumerator without an entry, or the reverse, stops the build, but a swapped or misplaced
    // entry still compiles and logs under the wrong name.
    static_assert(std::size(s_files) == static_cast<std::size_t>(LogSource::Count));
    std::size_t index = static_cast<std::size_t>(source);
    // A value outside the table, such as LogSource::Count itself, gives nullptr instead of reading
    // past the end, so callers must be ready for a null log object.
    return index < std::size(s_files) ? &s_files[index] : nullptr;
}

}  // namespace QVDeviceModel
