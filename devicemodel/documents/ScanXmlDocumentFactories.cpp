// The ten factories of the scan and walk-up schemas.
#include "devicemodel/documents/ScanXmlDocumentFactories.h"

namespace QVDeviceModel {
// Resource type "scan:ScanCaps" and schema file "Scan Schema - 0.26.xsd" go to the base. The same
// schema file serves the four scan factories here, which differ only in resource type and accepted
// root. As in every constructor and destructor below, the body just opens a scope logger. Its
// virtual LogModule and LogSourceFile calls resolve to the CLoggedXsdFactory overrides, since the
// object is of this class while the body runs.
CScanCapsXmlDocumentFactory::CScanCapsXmlDocumentFactory() : CLoggedXsdFactory(u"scan:ScanCaps", u"Scan Schema - 0.26.xsd") {
    QV_FACTORY_SCOPE(CScanCapsXmlDocumentFactory, CScanCapsXmlDocumentFactory);
}

// This class adds no members, so the destructor has nothing to release and only logs.
CScanCapsXmlDocumentFactory::~CScanCapsXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CScanCapsXmlDocumentFactory, ~CScanCapsXmlDocumentFactory);
}

HRESULT CScanCapsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CScanCapsXmlDocumentFactory, IsExpectedRootElementPresent);
    // A document passes only when its first `ScanCaps` root tests true. The outcome, S_OK or
    // E_FAIL, is stored in the logger's m_hr as it is returned.
    return log.m_hr = document.ScanCaps.first() ? S_OK : E_FAIL;
}

CScanSettingsXmlDocumentFactory::CScanSettingsXmlDocumentFactory() : CLoggedXsdFactory(u"scan:ScanSettings", u"Scan Schema - 0.26.xsd") {
    QV_FACTORY_SCOPE(CScanSettingsXmlDocumentFactory, CScanSettingsXmlDocumentFactory);
}

CScanSettingsXmlDocumentFactory::~CScanSettingsXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CScanSettingsXmlDocumentFactory, ~CScanSettingsXmlDocumentFactory);
}

// Accepts a document whose first `ScanSettings` root tests true, including one made by
// CreateRootElement below.
HRESULT CScanSettingsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CScanSettingsXmlDocumentFactory, IsExpectedRootElementPresent);
    return log.m_hr = document.ScanSettings.first() ? S_OK : E_FAIL;
}

// ScanSettings is one of three scan-side factories that can create an empty document. This appends
// a bare `ScanSettings` root, which the check above then accepts, and reports S_OK without
// inspecting the document first.
HRESULT CScanSettingsXmlDocumentFactory::CreateRootElement(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CScanSettingsXmlDocumentFactory, CreateRootElement);
    document.ScanSettings.append();
    return log.m_hr = S_OK;
}

CBufferInfoXmlDocumentFactory::CBufferInfoXmlDocumentFactory() : CLoggedXsdFactory(u"scan:BufferInfo", u"Scan Schema - 0.26.xsd") {
    QV_FACTORY_SCOPE(CBufferInfoXmlDocumentFactory, CBufferInfoXmlDocumentFactory);
}

CBufferInfoXmlDocumentFactory::~CBufferInfoXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CBufferInfoXmlDocumentFactory, ~CBufferInfoXmlDocumentFactory);
}

// There is no CreateRootElement override here, so this class builds no empty `BufferInfo`
// documents, and reading one requires its root.
HRESULT CBufferInfoXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CBufferInfoXmlDocumentFactory, IsExpectedRootElementPresent);
    return log.m_hr = document.BufferInfo.first() ? S_OK : E_FAIL;
}

CScanStatusXmlDocumentFactory::CScanStatusXmlDocumentFactory() : CLoggedXsdFactory(u"scan:ScanStatus", u"Scan Schema - 0.26.xsd") {
    QV_FACTORY_SCOPE(CScanStatusXmlDocumentFactory, CScanStatusXmlDocumentFactory);
}

CScanStatusXmlDocumentFactory::~CScanStatusXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CScanStatusXmlDocumentFactory, ~CScanStatusXmlDocumentFactory);
}

// Status documents are only read: the check accepts a `ScanStatus` root and nothing else.
HRESULT CScanStatusXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CScanStatusXmlDocumentFactory, IsExpectedRootElementPresent);
    return log.m_hr = document.ScanStatus.first() ? S_OK : E_FAIL;
}

// The walk-up destination list and a single destination are separate resource types on the same
// schema file "WalkupScanDestinations.xsd".
CWalkupScanDestinationsXmlDocumentFactory::CWalkupScanDestinationsXmlDocumentFactory() : CLoggedXsdFactory(u"wus:WalkupScanDestinations", u"WalkupScanDestinations.xsd") {
    QV_FACTORY_SCOPE(CWalkupScanDestinationsXmlDocumentFactory, CWalkupScanDestinationsXmlDocumentFactory);
}

CWalkupScanDestinationsXmlDocumentFactory::~CWalkupScanDestinationsXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CWalkupScanDestinationsXmlDocumentFactory, ~CWalkupScanDestinationsXmlDocumentFactory);
}

HRESULT CWalkupScanDestinationsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CWalkupScanDestinationsXmlDocumentFactory, IsExpectedRootElementPresent);
    // Only the plural `WalkupScanDestinations` root passes. A document whose root is the singular
    // `WalkupScanDestination` gets E_FAIL here and is accepted by the next factory instead.
    return log.m_hr = document.WalkupScanDestinations.first() ? S_OK : E_FAIL;
}

CWalkupScanDestinationXmlDocumentFactory::CWalkupScanDestinationXmlDocumentFactory() : CLoggedXsdFactory(u"wus:WalkupScanDestination", u"WalkupScanDestinations.xsd") {
    QV_FACTORY_SCOPE(CWalkupScanDestinationXmlDocumentFactory, CWalkupScanDestinationXmlDocumentFactory);
}

CWalkupScanDestinationXmlDocumentFactory::~CWalkupScanDestinationXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CWalkupScanDestinationXmlDocumentFactory, ~CWalkupScanDestinationXmlDocumentFactory);
}

HRESULT CWalkupScanDestinationXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CWalkupScanDestinationXmlDocumentFactory, IsExpectedRootElementPresent);
    return log.m_hr = document.WalkupScanDestination.first() ? S_OK : E_FAIL;
}

// Builds a new single destination by appending an empty `WalkupScanDestination` root; the plural
// list cannot be created this way.
HRESULT CWalkupScanDestinationXmlDocumentFactory::CreateRootElement(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CWalkupScanDestinationXmlDocumentFactory, CreateRootElement);
    document.WalkupScanDestination.append();
    return log.m_hr = S_OK;
}

// Capabilities of the second walk-up flavour name "WalkupScanDestinations.xsd", while its
// destination factories below name "WalkupScanToComp.xsd".
CWalkupScanToCompCapsXmlDocumentFactory::CWalkupScanToCompCapsXmlDocumentFactory() : CLoggedXsdFactory(u"wus:WalkupScanToCompCaps", u"WalkupScanDestinations.xsd") {
    QV_FACTORY_SCOPE(CWalkupScanToCompCapsXmlDocumentFactory, CWalkupScanToCompCapsXmlDocumentFactory);
}

CWalkupScanToCompCapsXmlDocumentFactory::~CWalkupScanToCompCapsXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CWalkupScanToCompCapsXmlDocumentFactory, ~CWalkupScanToCompCapsXmlDocumentFactory);
}

HRESULT CWalkupScanToCompCapsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CWalkupScanToCompCapsXmlDocumentFactory, IsExpectedRootElementPresent);
    return log.m_hr = document.WalkupScanToCompCaps.first() ? S_OK : E_FAIL;
}

CWalkupScanToCompDestinationsXmlDocumentFactory::CWalkupScanToCompDestinationsXmlDocumentFactory() : CLoggedXsdFactory(u"wus:WalkupScanToCompDestinations", u"WalkupScanToComp.xsd") {
    QV_FACTORY_SCOPE(CWalkupScanToCompDestinationsXmlDocumentFactory, CWalkupScanToCompDestinationsXmlDocumentFactory);
}

CWalkupScanToCompDestinationsXmlDocumentFactory::~CWalkupScanToCompDestinationsXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CWalkupScanToCompDestinationsXmlDocumentFactory, ~CWalkupScanToCompDestinationsXmlDocumentFactory);
}

HRESULT CWalkupScanToCompDestinationsXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CWalkupScanToCompDestinationsXmlDocumentFactory, IsExpectedRootElementPresent);
    // As with the first flavour, plural and singular roots are checked separately, so a
    // `WalkupScanToCompDestination` root fails here.
    return log.m_hr = document.WalkupScanToCompDestinations.first() ? S_OK : E_FAIL;
}

CWalkupScanToCompDestinationXmlDocumentFactory::CWalkupScanToCompDestinationXmlDocumentFactory() : CLoggedXsdFactory(u"wus:WalkupScanToCompDestination", u"WalkupScanToComp.xsd") {
    QV_FACTORY_SCOPE(CWalkupScanToCompDestinationXmlDocumentFactory, CWalkupScanToCompDestinationXmlDocumentFactory);
}

CWalkupScanToCompDestinationXmlDocumentFactory::~CWalkupScanToCompDestinationXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CWalkupScanToCompDestinationXmlDocumentFactory, ~CWalkupScanToCompDestinationXmlDocumentFactory);
}

HRESULT CWalkupScanToCompDestinationXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CWalkupScanToCompDestinationXmlDocumentFactory, IsExpectedRootElementPresent);
    return log.m_hr = document.WalkupScanToCompDestination.first() ? S_OK : E_FAIL;
}

// This is the third of the creating factories: it appends an empty `WalkupScanToCompDestination`
// root and always answers S_OK.
HRESULT CWalkupScanToCompDestinationXmlDocumentFactory::CreateRootElement(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CWalkupScanToCompDestinationXmlDocumentFactory, CreateRootElement);
    document.WalkupScanToCompDestination.append();
    return log.m_hr = S_OK;
}

// Event documents pair the resource type "wus:WalkupScanToCompEvent" with the schema file
// "WalkupScanDestinations.xsd".
CWalkupScanToCompEventXmlDocumentFactory::CWalkupScanToCompEventXmlDocumentFactory() : CLoggedXsdFactory(u"wus:WalkupScanToCompEvent", u"WalkupScanDestinations.xsd") {
    QV_FACTORY_SCOPE(CWalkupScanToCompEventXmlDocumentFactory, CWalkupScanToCompEventXmlDocumentFactory);
}

CWalkupScanToCompEventXmlDocumentFactory::~CWalkupScanToCompEventXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CWalkupScanToCompEventXmlDocumentFactory, ~CWalkupScanToCompEventXmlDocumentFactory);
}

HRESULT CWalkupScanToCompEventXmlDocumentFactory::IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) {
    QV_FACTORY_SCOPE(CWalkupScanToCompEventXmlDocumentFactory, IsExpectedRootElementPresent);
    // Accepts a `WalkupScanToCompEvent` root only. There is no CreateRootElement, so events are
    // read, never built, through this factory.
    return log.m_hr = document.WalkupScanToCompEvent.first() ? S_OK : E_FAIL;
}

}  // namespace QVDeviceModel
