// The ten factories of the scan and walk-up schemas.
#include "devicemodel/documents/ScanXmlDocumentFactories.h"

#include "devicemodel/service/DeviceModelLog.h"

namespace QVDeviceModel {
CScanCapsXmlDocumentFactory::CScanCapsXmlDocumentFactory() : CXsdFactoryBase(u"scan:ScanCaps", u"Scan Schema - 0.26.xsd") {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::ScanCapsXmlDocumentFactory), u"QVDeviceModel::CScanCapsXmlDocumentFactory::CScanCapsXmlDocumentFactory", __LINE__);
}

CScanCapsXmlDocumentFactory::~CScanCapsXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::ScanCapsXmlDocumentFactory), u"QVDeviceModel::CScanCapsXmlDocumentFactory::~CScanCapsXmlDocumentFactory", __LINE__);
}

HRESULT CScanCapsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::ScanCapsXmlDocumentFactory), u"QVDeviceModel::CScanCapsXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.ScanCaps.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CScanCapsXmlDocumentFactory::LogModule() const { return BrixScanLogModule(); }

QVLogging::CLogSourceFile* CScanCapsXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::ScanCapsXmlDocumentFactory); }

CScanSettingsXmlDocumentFactory::CScanSettingsXmlDocumentFactory() : CXsdFactoryBase(u"scan:ScanSettings", u"Scan Schema - 0.26.xsd") {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::ScanSettingsXmlDocumentFactory), u"QVDeviceModel::CScanSettingsXmlDocumentFactory::CScanSettingsXmlDocumentFactory", __LINE__);
}

CScanSettingsXmlDocumentFactory::~CScanSettingsXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::ScanSettingsXmlDocumentFactory), u"QVDeviceModel::CScanSettingsXmlDocumentFactory::~CScanSettingsXmlDocumentFactory", __LINE__);
}

HRESULT CScanSettingsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::ScanSettingsXmlDocumentFactory), u"QVDeviceModel::CScanSettingsXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.ScanSettings.first() ? S_OK : E_FAIL;
}

HRESULT CScanSettingsXmlDocumentFactory::CreateRootElement(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::ScanSettingsXmlDocumentFactory), u"QVDeviceModel::CScanSettingsXmlDocumentFactory::CreateRootElement", __LINE__);
    document.ScanSettings.append();
    return log.m_hr = S_OK;
}

QVLogging::CLogModule* CScanSettingsXmlDocumentFactory::LogModule() const { return BrixScanLogModule(); }

QVLogging::CLogSourceFile* CScanSettingsXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::ScanSettingsXmlDocumentFactory); }

CBufferInfoXmlDocumentFactory::CBufferInfoXmlDocumentFactory() : CXsdFactoryBase(u"scan:BufferInfo", u"Scan Schema - 0.26.xsd") {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::BufferInfoXmlDocumentFactory), u"QVDeviceModel::CBufferInfoXmlDocumentFactory::CBufferInfoXmlDocumentFactory", __LINE__);
}

CBufferInfoXmlDocumentFactory::~CBufferInfoXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::BufferInfoXmlDocumentFactory), u"QVDeviceModel::CBufferInfoXmlDocumentFactory::~CBufferInfoXmlDocumentFactory", __LINE__);
}

HRESULT CBufferInfoXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::BufferInfoXmlDocumentFactory), u"QVDeviceModel::CBufferInfoXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.BufferInfo.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CBufferInfoXmlDocumentFactory::LogModule() const { return BrixScanLogModule(); }

QVLogging::CLogSourceFile* CBufferInfoXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::BufferInfoXmlDocumentFactory); }

CScanStatusXmlDocumentFactory::CScanStatusXmlDocumentFactory() : CXsdFactoryBase(u"scan:ScanStatus", u"Scan Schema - 0.26.xsd") {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::ScanStatusXmlDocumentFactory), u"QVDeviceModel::CScanStatusXmlDocumentFactory::CScanStatusXmlDocumentFactory", __LINE__);
}

CScanStatusXmlDocumentFactory::~CScanStatusXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::ScanStatusXmlDocumentFactory), u"QVDeviceModel::CScanStatusXmlDocumentFactory::~CScanStatusXmlDocumentFactory", __LINE__);
}

HRESULT CScanStatusXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::ScanStatusXmlDocumentFactory), u"QVDeviceModel::CScanStatusXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.ScanStatus.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CScanStatusXmlDocumentFactory::LogModule() const { return BrixScanLogModule(); }

QVLogging::CLogSourceFile* CScanStatusXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::ScanStatusXmlDocumentFactory); }

CWalkupScanDestinationsXmlDocumentFactory::CWalkupScanDestinationsXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanDestinations", u"WalkupScanDestinations.xsd") {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanDestinationsXmlDocumentFactory), u"QVDeviceModel::CWalkupScanDestinationsXmlDocumentFactory::CWalkupScanDestinationsXmlDocumentFactory", __LINE__);
}

CWalkupScanDestinationsXmlDocumentFactory::~CWalkupScanDestinationsXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanDestinationsXmlDocumentFactory), u"QVDeviceModel::CWalkupScanDestinationsXmlDocumentFactory::~CWalkupScanDestinationsXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanDestinationsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanDestinationsXmlDocumentFactory), u"QVDeviceModel::CWalkupScanDestinationsXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanDestinations.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CWalkupScanDestinationsXmlDocumentFactory::LogModule() const { return BrixScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanDestinationsXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::WalkupScanDestinationsXmlDocumentFactory); }

CWalkupScanDestinationXmlDocumentFactory::CWalkupScanDestinationXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanDestination", u"WalkupScanDestinations.xsd") {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanDestinationXmlDocumentFactory), u"QVDeviceModel::CWalkupScanDestinationXmlDocumentFactory::CWalkupScanDestinationXmlDocumentFactory", __LINE__);
}

CWalkupScanDestinationXmlDocumentFactory::~CWalkupScanDestinationXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanDestinationXmlDocumentFactory), u"QVDeviceModel::CWalkupScanDestinationXmlDocumentFactory::~CWalkupScanDestinationXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanDestinationXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanDestinationXmlDocumentFactory), u"QVDeviceModel::CWalkupScanDestinationXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanDestination.first() ? S_OK : E_FAIL;
}

HRESULT CWalkupScanDestinationXmlDocumentFactory::CreateRootElement(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanDestinationXmlDocumentFactory), u"QVDeviceModel::CWalkupScanDestinationXmlDocumentFactory::CreateRootElement", __LINE__);
    document.WalkupScanDestination.append();
    return log.m_hr = S_OK;
}

QVLogging::CLogModule* CWalkupScanDestinationXmlDocumentFactory::LogModule() const { return BrixScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanDestinationXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::WalkupScanDestinationXmlDocumentFactory); }

CWalkupScanToCompCapsXmlDocumentFactory::CWalkupScanToCompCapsXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanToCompCaps", u"WalkupScanDestinations.xsd") {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompCapsXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompCapsXmlDocumentFactory::CWalkupScanToCompCapsXmlDocumentFactory", __LINE__);
}

CWalkupScanToCompCapsXmlDocumentFactory::~CWalkupScanToCompCapsXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompCapsXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompCapsXmlDocumentFactory::~CWalkupScanToCompCapsXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanToCompCapsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompCapsXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompCapsXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanToCompCaps.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CWalkupScanToCompCapsXmlDocumentFactory::LogModule() const { return BrixScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanToCompCapsXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompCapsXmlDocumentFactory); }

CWalkupScanToCompDestinationsXmlDocumentFactory::CWalkupScanToCompDestinationsXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanToCompDestinations", u"WalkupScanToComp.xsd") {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompDestinationsXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompDestinationsXmlDocumentFactory::CWalkupScanToCompDestinationsXmlDocumentFactory", __LINE__);
}

CWalkupScanToCompDestinationsXmlDocumentFactory::~CWalkupScanToCompDestinationsXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompDestinationsXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompDestinationsXmlDocumentFactory::~CWalkupScanToCompDestinationsXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanToCompDestinationsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompDestinationsXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompDestinationsXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanToCompDestinations.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CWalkupScanToCompDestinationsXmlDocumentFactory::LogModule() const { return BrixScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanToCompDestinationsXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompDestinationsXmlDocumentFactory); }

CWalkupScanToCompDestinationXmlDocumentFactory::CWalkupScanToCompDestinationXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanToCompDestination", u"WalkupScanToComp.xsd") {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompDestinationXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompDestinationXmlDocumentFactory::CWalkupScanToCompDestinationXmlDocumentFactory", __LINE__);
}

CWalkupScanToCompDestinationXmlDocumentFactory::~CWalkupScanToCompDestinationXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompDestinationXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompDestinationXmlDocumentFactory::~CWalkupScanToCompDestinationXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanToCompDestinationXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompDestinationXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompDestinationXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanToCompDestination.first() ? S_OK : E_FAIL;
}

HRESULT CWalkupScanToCompDestinationXmlDocumentFactory::CreateRootElement(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompDestinationXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompDestinationXmlDocumentFactory::CreateRootElement", __LINE__);
    document.WalkupScanToCompDestination.append();
    return log.m_hr = S_OK;
}

QVLogging::CLogModule* CWalkupScanToCompDestinationXmlDocumentFactory::LogModule() const { return BrixScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanToCompDestinationXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompDestinationXmlDocumentFactory); }

CWalkupScanToCompEventXmlDocumentFactory::CWalkupScanToCompEventXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanToCompEvent", u"WalkupScanDestinations.xsd") {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompEventXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompEventXmlDocumentFactory::CWalkupScanToCompEventXmlDocumentFactory", __LINE__);
}

CWalkupScanToCompEventXmlDocumentFactory::~CWalkupScanToCompEventXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompEventXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompEventXmlDocumentFactory::~CWalkupScanToCompEventXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanToCompEventXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(BrixScanLogModule(), QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompEventXmlDocumentFactory), u"QVDeviceModel::CWalkupScanToCompEventXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanToCompEvent.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CWalkupScanToCompEventXmlDocumentFactory::LogModule() const { return BrixScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanToCompEventXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::WalkupScanToCompEventXmlDocumentFactory); }

}  // namespace QVDeviceModel
