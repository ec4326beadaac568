// The reader of the ScanStatus document.
#include "devicemodel/scan/ScanStatusDataAdaptorHelper.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/ScanElements.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using namespace ScanElements;

// Declares a scoped CLogFunction named log; each return assigns log.m_hr so the recorded result is
// the one returned.
#define STATUS_LOG(name) \
    CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::ScanStatusDataAdaptorHelper), name, __LINE__)

CScanStatusDataAdaptorHelper::CScanStatusDataAdaptorHelper() {
    STATUS_LOG(u"QVDeviceModel::CScanStatusDataAdaptorHelper::CScanStatusDataAdaptorHelper");
}

CScanStatusDataAdaptorHelper::~CScanStatusDataAdaptorHelper() {
    STATUS_LOG(u"QVDeviceModel::CScanStatusDataAdaptorHelper::~CScanStatusDataAdaptorHelper");
}

HRESULT CScanStatusDataAdaptorHelper::GetScanStatus(IXmlDocument* document, ScanStatusInfo& info) {
    STATUS_LOG(u"QVDeviceModel::CScanStatusDataAdaptorHelper::GetScanStatus");
    // With no document, info is left exactly as the caller passed it.
    if (!document) return log.m_hr = E_INVALIDARG;
    QVScanXml::CQVScanXml binding = document->GetDocument<QVScanXml::CQVScanXml>();
    QVScanXml::scan::CScanStatus status = binding.ScanStatus.first();
    // A document of this binding but without a ScanStatus root also leaves info untouched.
    if (!status) return log.m_hr = E_SM_INFORMATIONNOTSUPPLIED;
    return log.m_hr = GetScanStatus(status, info);
}

HRESULT CScanStatusDataAdaptorHelper::GetScanStatus(const QVScanXml::scan::CScanStatus& status, ScanStatusInfo& info) {
    STATUS_LOG(u"QVDeviceModel::CScanStatusDataAdaptorHelper::GetScanStatus");
    // S_OK stands when neither child element is present, and both fields then keep the caller's
    // values.
    HRESULT hr = S_OK;
    if (altova::TypeBase scanner = Child(status, u"ScannerState"))
        hr = m_mapperScannerState.MapSchemaToEnum(scanner.GetText(), info.ScannerState);
    // The AdfState result overwrites the ScannerState result. For example, an unknown scanner text
    // (field set to 0, E_INVALIDARG) followed by a known feeder text returns S_OK.
    if (altova::TypeBase adf = Child(status, u"AdfState")) hr = m_mapperAdfState.MapSchemaToEnum(adf.GetText(), info.AdfState);
    return log.m_hr = hr;
}

}  // namespace QVDeviceModel
