// The ten factories of the scan and walk-up schemas (CLoggedXsdFactory over QVScanXml::CQVScanXml;
// reentrant, constant after construction). Each accepts one root element; three create documents.
#pragma once

#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/documents/LoggedXsdFactory.h"

namespace QVDeviceModel {

// A scan-schema factory: logs to "BRIX_Scan" and to its own source file.
template <LogSource Source>
using CScanSchemaFactory = CLoggedXsdFactory<QVScanXml::CQVScanXml, BrixScanLogModule, Source>;

// "scan:ScanCaps", root `ScanCaps` (scan); creates no empty documents.
class CScanCapsXmlDocumentFactory : public CScanSchemaFactory<LogSource::ScanCapsXmlDocumentFactory> {
public:
    CScanCapsXmlDocumentFactory();
    ~CScanCapsXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
};

// "scan:ScanSettings", root `ScanSettings` (scan); creates documents with that root.
class CScanSettingsXmlDocumentFactory : public CScanSchemaFactory<LogSource::ScanSettingsXmlDocumentFactory> {
public:
    CScanSettingsXmlDocumentFactory();
    ~CScanSettingsXmlDocumentFactory() override;

protected:
    HRESULT CreateRootElement(QVScanXml::CQVScanXml& document) override;
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
};

// "scan:BufferInfo", root `BufferInfo` (scan); creates no empty documents.
class CBufferInfoXmlDocumentFactory : public CScanSchemaFactory<LogSource::BufferInfoXmlDocumentFactory> {
public:
    CBufferInfoXmlDocumentFactory();
    ~CBufferInfoXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
};

// "scan:ScanStatus", root `ScanStatus` (scan); creates no empty documents.
class CScanStatusXmlDocumentFactory : public CScanSchemaFactory<LogSource::ScanStatusXmlDocumentFactory> {
public:
    CScanStatusXmlDocumentFactory();
    ~CScanStatusXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
};

// "wus:WalkupScanDestinations", root `WalkupScanDestinations` (walk-up 1); creates no empty documents.
class CWalkupScanDestinationsXmlDocumentFactory : public CScanSchemaFactory<LogSource::WalkupScanDestinationsXmlDocumentFactory> {
public:
    CWalkupScanDestinationsXmlDocumentFactory();
    ~CWalkupScanDestinationsXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
};

// "wus:WalkupScanDestination", root `WalkupScanDestination` (walk-up 1); creates documents with that root.
class CWalkupScanDestinationXmlDocumentFactory : public CScanSchemaFactory<LogSource::WalkupScanDestinationXmlDocumentFactory> {
public:
    CWalkupScanDestinationXmlDocumentFactory();
    ~CWalkupScanDestinationXmlDocumentFactory() override;

protected:
    HRESULT CreateRootElement(QVScanXml::CQVScanXml& document) override;
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
};

// "wus:WalkupScanToCompCaps", root `WalkupScanToCompCaps` (walk-up 2); creates no empty documents.
class CWalkupScanToCompCapsXmlDocumentFactory : public CScanSchemaFactory<LogSource::WalkupScanToCompCapsXmlDocumentFactory> {
public:
    CWalkupScanToCompCapsXmlDocumentFactory();
    ~CWalkupScanToCompCapsXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
};

// "wus:WalkupScanToCompDestinations", root `WalkupScanToCompDestinations` (walk-up 2); creates no empty documents.
class CWalkupScanToCompDestinationsXmlDocumentFactory : public CScanSchemaFactory<LogSource::WalkupScanToCompDestinationsXmlDocumentFactory> {
public:
    CWalkupScanToCompDestinationsXmlDocumentFactory();
    ~CWalkupScanToCompDestinationsXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
};

// "wus:WalkupScanToCompDestination", root `WalkupScanToCompDestination` (walk-up 2); creates documents with that root.
class CWalkupScanToCompDestinationXmlDocumentFactory : public CScanSchemaFactory<LogSource::WalkupScanToCompDestinationXmlDocumentFactory> {
public:
    CWalkupScanToCompDestinationXmlDocumentFactory();
    ~CWalkupScanToCompDestinationXmlDocumentFactory() override;

protected:
    HRESULT CreateRootElement(QVScanXml::CQVScanXml& document) override;
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
};

// "wus:WalkupScanToCompEvent", root `WalkupScanToCompEvent` (walk-up 2); creates no empty documents.
class CWalkupScanToCompEventXmlDocumentFactory : public CScanSchemaFactory<LogSource::WalkupScanToCompEventXmlDocumentFactory> {
public:
    CWalkupScanToCompEventXmlDocumentFactory();
    ~CWalkupScanToCompEventXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
};

}  // namespace QVDeviceModel
