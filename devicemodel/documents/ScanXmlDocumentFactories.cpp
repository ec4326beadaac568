// The ten factories of the scan and walk-up schemas.
#include "devicemodel/documents/ScanXmlDocumentFactories.h"

#include "devicemodel/documents/DocumentLog.h"

namespace QVDeviceModel {
namespace {

QVLogging::CLogSourceFile s_scanCapsXmlDocumentFactory(u"ScanCapsXmlDocumentFactory");
QVLogging::CLogSourceFile s_scanSettingsXmlDocumentFactory(u"ScanSettingsXmlDocumentFactory");
QVLogging::CLogSourceFile s_bufferInfoXmlDocumentFactory(u"BufferInfoXmlDocumentFactory");
QVLogging::CLogSourceFile s_scanStatusXmlDocumentFactory(u"ScanStatusXmlDocumentFactory");
QVLogging::CLogSourceFile s_walkupScanDestinationsXmlDocumentFactory(u"WalkupScanDestinationsXmlDocumentFactory");
QVLogging::CLogSourceFile s_walkupScanDestinationXmlDocumentFactory(u"WalkupScanDestinationXmlDocumentFactory");
QVLogging::CLogSourceFile s_walkupScanToCompCapsXmlDocumentFactory(u"WalkupScanToCompCapsXmlDocumentFactory");
QVLogging::CLogSourceFile s_walkupScanToCompDestinationsXmlDocumentFactory(u"WalkupScanToCompDestinationsXmlDocumentFactory");
QVLogging::CLogSourceFile s_walkupScanToCompDestinationXmlDocumentFactory(u"WalkupScanToCompDestinationXmlDocumentFactory");
QVLogging::CLogSourceFile s_walkupScanToCompEventXmlDocumentFactory(u"WalkupScanToCompEventXmlDocumentFactory");

}  // namespace

CScanCapsXmlDocumentFactory::CScanCapsXmlDocumentFactory() : CXsdFactoryBase(u"scan:ScanCaps", u"Scan Schema - 0.26.xsd") {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_scanCapsXmlDocumentFactory, u"QVDeviceModel::CScanCapsXmlDocumentFactory::CScanCapsXmlDocumentFactory", __LINE__);
}

CScanCapsXmlDocumentFactory::~CScanCapsXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_scanCapsXmlDocumentFactory, u"QVDeviceModel::CScanCapsXmlDocumentFactory::~CScanCapsXmlDocumentFactory", __LINE__);
}

HRESULT CScanCapsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_scanCapsXmlDocumentFactory, u"QVDeviceModel::CScanCapsXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.ScanCaps.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CScanCapsXmlDocumentFactory::LogModule() const { return DocumentsScanLogModule(); }

QVLogging::CLogSourceFile* CScanCapsXmlDocumentFactory::LogSourceFile() const { return &s_scanCapsXmlDocumentFactory; }

CScanSettingsXmlDocumentFactory::CScanSettingsXmlDocumentFactory() : CXsdFactoryBase(u"scan:ScanSettings", u"Scan Schema - 0.26.xsd") {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_scanSettingsXmlDocumentFactory, u"QVDeviceModel::CScanSettingsXmlDocumentFactory::CScanSettingsXmlDocumentFactory", __LINE__);
}

CScanSettingsXmlDocumentFactory::~CScanSettingsXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_scanSettingsXmlDocumentFactory, u"QVDeviceModel::CScanSettingsXmlDocumentFactory::~CScanSettingsXmlDocumentFactory", __LINE__);
}

HRESULT CScanSettingsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_scanSettingsXmlDocumentFactory, u"QVDeviceModel::CScanSettingsXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.ScanSettings.first() ? S_OK : E_FAIL;
}

HRESULT CScanSettingsXmlDocumentFactory::CreateRootElement(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_scanSettingsXmlDocumentFactory, u"QVDeviceModel::CScanSettingsXmlDocumentFactory::CreateRootElement", __LINE__);
    document.ScanSettings.append();
    return log.m_hr = S_OK;
}

QVLogging::CLogModule* CScanSettingsXmlDocumentFactory::LogModule() const { return DocumentsScanLogModule(); }

QVLogging::CLogSourceFile* CScanSettingsXmlDocumentFactory::LogSourceFile() const { return &s_scanSettingsXmlDocumentFactory; }

CBufferInfoXmlDocumentFactory::CBufferInfoXmlDocumentFactory() : CXsdFactoryBase(u"scan:BufferInfo", u"Scan Schema - 0.26.xsd") {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_bufferInfoXmlDocumentFactory, u"QVDeviceModel::CBufferInfoXmlDocumentFactory::CBufferInfoXmlDocumentFactory", __LINE__);
}

CBufferInfoXmlDocumentFactory::~CBufferInfoXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_bufferInfoXmlDocumentFactory, u"QVDeviceModel::CBufferInfoXmlDocumentFactory::~CBufferInfoXmlDocumentFactory", __LINE__);
}

HRESULT CBufferInfoXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_bufferInfoXmlDocumentFactory, u"QVDeviceModel::CBufferInfoXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.BufferInfo.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CBufferInfoXmlDocumentFactory::LogModule() const { return DocumentsScanLogModule(); }

QVLogging::CLogSourceFile* CBufferInfoXmlDocumentFactory::LogSourceFile() const { return &s_bufferInfoXmlDocumentFactory; }

CScanStatusXmlDocumentFactory::CScanStatusXmlDocumentFactory() : CXsdFactoryBase(u"scan:ScanStatus", u"Scan Schema - 0.26.xsd") {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_scanStatusXmlDocumentFactory, u"QVDeviceModel::CScanStatusXmlDocumentFactory::CScanStatusXmlDocumentFactory", __LINE__);
}

CScanStatusXmlDocumentFactory::~CScanStatusXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_scanStatusXmlDocumentFactory, u"QVDeviceModel::CScanStatusXmlDocumentFactory::~CScanStatusXmlDocumentFactory", __LINE__);
}

HRESULT CScanStatusXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_scanStatusXmlDocumentFactory, u"QVDeviceModel::CScanStatusXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.ScanStatus.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CScanStatusXmlDocumentFactory::LogModule() const { return DocumentsScanLogModule(); }

QVLogging::CLogSourceFile* CScanStatusXmlDocumentFactory::LogSourceFile() const { return &s_scanStatusXmlDocumentFactory; }

CWalkupScanDestinationsXmlDocumentFactory::CWalkupScanDestinationsXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanDestinations", u"WalkupScanDestinations.xsd") {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanDestinationsXmlDocumentFactory, u"QVDeviceModel::CWalkupScanDestinationsXmlDocumentFactory::CWalkupScanDestinationsXmlDocumentFactory", __LINE__);
}

CWalkupScanDestinationsXmlDocumentFactory::~CWalkupScanDestinationsXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanDestinationsXmlDocumentFactory, u"QVDeviceModel::CWalkupScanDestinationsXmlDocumentFactory::~CWalkupScanDestinationsXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanDestinationsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanDestinationsXmlDocumentFactory, u"QVDeviceModel::CWalkupScanDestinationsXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanDestinations.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CWalkupScanDestinationsXmlDocumentFactory::LogModule() const { return DocumentsScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanDestinationsXmlDocumentFactory::LogSourceFile() const { return &s_walkupScanDestinationsXmlDocumentFactory; }

CWalkupScanDestinationXmlDocumentFactory::CWalkupScanDestinationXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanDestination", u"WalkupScanDestinations.xsd") {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanDestinationXmlDocumentFactory, u"QVDeviceModel::CWalkupScanDestinationXmlDocumentFactory::CWalkupScanDestinationXmlDocumentFactory", __LINE__);
}

CWalkupScanDestinationXmlDocumentFactory::~CWalkupScanDestinationXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanDestinationXmlDocumentFactory, u"QVDeviceModel::CWalkupScanDestinationXmlDocumentFactory::~CWalkupScanDestinationXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanDestinationXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanDestinationXmlDocumentFactory, u"QVDeviceModel::CWalkupScanDestinationXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanDestination.first() ? S_OK : E_FAIL;
}

HRESULT CWalkupScanDestinationXmlDocumentFactory::CreateRootElement(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanDestinationXmlDocumentFactory, u"QVDeviceModel::CWalkupScanDestinationXmlDocumentFactory::CreateRootElement", __LINE__);
    document.WalkupScanDestination.append();
    return log.m_hr = S_OK;
}

QVLogging::CLogModule* CWalkupScanDestinationXmlDocumentFactory::LogModule() const { return DocumentsScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanDestinationXmlDocumentFactory::LogSourceFile() const { return &s_walkupScanDestinationXmlDocumentFactory; }

CWalkupScanToCompCapsXmlDocumentFactory::CWalkupScanToCompCapsXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanToCompCaps", u"WalkupScanDestinations.xsd") {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompCapsXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompCapsXmlDocumentFactory::CWalkupScanToCompCapsXmlDocumentFactory", __LINE__);
}

CWalkupScanToCompCapsXmlDocumentFactory::~CWalkupScanToCompCapsXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompCapsXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompCapsXmlDocumentFactory::~CWalkupScanToCompCapsXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanToCompCapsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompCapsXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompCapsXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanToCompCaps.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CWalkupScanToCompCapsXmlDocumentFactory::LogModule() const { return DocumentsScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanToCompCapsXmlDocumentFactory::LogSourceFile() const { return &s_walkupScanToCompCapsXmlDocumentFactory; }

CWalkupScanToCompDestinationsXmlDocumentFactory::CWalkupScanToCompDestinationsXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanToCompDestinations", u"WalkupScanToComp.xsd") {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompDestinationsXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompDestinationsXmlDocumentFactory::CWalkupScanToCompDestinationsXmlDocumentFactory", __LINE__);
}

CWalkupScanToCompDestinationsXmlDocumentFactory::~CWalkupScanToCompDestinationsXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompDestinationsXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompDestinationsXmlDocumentFactory::~CWalkupScanToCompDestinationsXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanToCompDestinationsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompDestinationsXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompDestinationsXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanToCompDestinations.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CWalkupScanToCompDestinationsXmlDocumentFactory::LogModule() const { return DocumentsScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanToCompDestinationsXmlDocumentFactory::LogSourceFile() const { return &s_walkupScanToCompDestinationsXmlDocumentFactory; }

CWalkupScanToCompDestinationXmlDocumentFactory::CWalkupScanToCompDestinationXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanToCompDestination", u"WalkupScanToComp.xsd") {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompDestinationXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompDestinationXmlDocumentFactory::CWalkupScanToCompDestinationXmlDocumentFactory", __LINE__);
}

CWalkupScanToCompDestinationXmlDocumentFactory::~CWalkupScanToCompDestinationXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompDestinationXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompDestinationXmlDocumentFactory::~CWalkupScanToCompDestinationXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanToCompDestinationXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompDestinationXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompDestinationXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanToCompDestination.first() ? S_OK : E_FAIL;
}

HRESULT CWalkupScanToCompDestinationXmlDocumentFactory::CreateRootElement(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompDestinationXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompDestinationXmlDocumentFactory::CreateRootElement", __LINE__);
    document.WalkupScanToCompDestination.append();
    return log.m_hr = S_OK;
}

QVLogging::CLogModule* CWalkupScanToCompDestinationXmlDocumentFactory::LogModule() const { return DocumentsScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanToCompDestinationXmlDocumentFactory::LogSourceFile() const { return &s_walkupScanToCompDestinationXmlDocumentFactory; }

CWalkupScanToCompEventXmlDocumentFactory::CWalkupScanToCompEventXmlDocumentFactory() : CXsdFactoryBase(u"wus:WalkupScanToCompEvent", u"WalkupScanDestinations.xsd") {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompEventXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompEventXmlDocumentFactory::CWalkupScanToCompEventXmlDocumentFactory", __LINE__);
}

CWalkupScanToCompEventXmlDocumentFactory::~CWalkupScanToCompEventXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompEventXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompEventXmlDocumentFactory::~CWalkupScanToCompEventXmlDocumentFactory", __LINE__);
}

HRESULT CWalkupScanToCompEventXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QVLogging::CLogFunction log(DocumentsScanLogModule(), &s_walkupScanToCompEventXmlDocumentFactory, u"QVDeviceModel::CWalkupScanToCompEventXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = document.WalkupScanToCompEvent.first() ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CWalkupScanToCompEventXmlDocumentFactory::LogModule() const { return DocumentsScanLogModule(); }

QVLogging::CLogSourceFile* CWalkupScanToCompEventXmlDocumentFactory::LogSourceFile() const { return &s_walkupScanToCompEventXmlDocumentFactory; }

}  // namespace QVDeviceModel
