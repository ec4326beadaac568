// The ten factories of the scan and walk-up schemas (CXsdFactoryBase over QVScanXml::CQVScanXml;
// reentrant, constant after construction). Each accepts one root element; three create documents.
#pragma once

#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/documents/XsdFactory.h"

namespace QVDeviceModel {

// "scan:ScanCaps", root `ScanCaps` (scan); creates no empty documents.
class CScanCapsXmlDocumentFactory : public CXsdFactoryBase<QVScanXml::CQVScanXml> {
public:
    CScanCapsXmlDocumentFactory();
    ~CScanCapsXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "scan:ScanSettings", root `ScanSettings` (scan); creates documents with that root.
class CScanSettingsXmlDocumentFactory : public CXsdFactoryBase<QVScanXml::CQVScanXml> {
public:
    CScanSettingsXmlDocumentFactory();
    ~CScanSettingsXmlDocumentFactory() override;

protected:
    HRESULT CreateRootElement(QVScanXml::CQVScanXml& document) override;
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "scan:BufferInfo", root `BufferInfo` (scan); creates no empty documents.
class CBufferInfoXmlDocumentFactory : public CXsdFactoryBase<QVScanXml::CQVScanXml> {
public:
    CBufferInfoXmlDocumentFactory();
    ~CBufferInfoXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "scan:ScanStatus", root `ScanStatus` (scan); creates no empty documents.
class CScanStatusXmlDocumentFactory : public CXsdFactoryBase<QVScanXml::CQVScanXml> {
public:
    CScanStatusXmlDocumentFactory();
    ~CScanStatusXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "wus:WalkupScanDestinations", root `WalkupScanDestinations` (walk-up 1); creates no empty documents.
class CWalkupScanDestinationsXmlDocumentFactory : public CXsdFactoryBase<QVScanXml::CQVScanXml> {
public:
    CWalkupScanDestinationsXmlDocumentFactory();
    ~CWalkupScanDestinationsXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "wus:WalkupScanDestination", root `WalkupScanDestination` (walk-up 1); creates documents with that root.
class CWalkupScanDestinationXmlDocumentFactory : public CXsdFactoryBase<QVScanXml::CQVScanXml> {
public:
    CWalkupScanDestinationXmlDocumentFactory();
    ~CWalkupScanDestinationXmlDocumentFactory() override;

protected:
    HRESULT CreateRootElement(QVScanXml::CQVScanXml& document) override;
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "wus:WalkupScanToCompCaps", root `WalkupScanToCompCaps` (walk-up 2); creates no empty documents.
class CWalkupScanToCompCapsXmlDocumentFactory : public CXsdFactoryBase<QVScanXml::CQVScanXml> {
public:
    CWalkupScanToCompCapsXmlDocumentFactory();
    ~CWalkupScanToCompCapsXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "wus:WalkupScanToCompDestinations", root `WalkupScanToCompDestinations` (walk-up 2); creates no empty documents.
class CWalkupScanToCompDestinationsXmlDocumentFactory : public CXsdFactoryBase<QVScanXml::CQVScanXml> {
public:
    CWalkupScanToCompDestinationsXmlDocumentFactory();
    ~CWalkupScanToCompDestinationsXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "wus:WalkupScanToCompDestination", root `WalkupScanToCompDestination` (walk-up 2); creates documents with that root.
class CWalkupScanToCompDestinationXmlDocumentFactory : public CXsdFactoryBase<QVScanXml::CQVScanXml> {
public:
    CWalkupScanToCompDestinationXmlDocumentFactory();
    ~CWalkupScanToCompDestinationXmlDocumentFactory() override;

protected:
    HRESULT CreateRootElement(QVScanXml::CQVScanXml& document) override;
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "wus:WalkupScanToCompEvent", root `WalkupScanToCompEvent` (walk-up 2); creates no empty documents.
class CWalkupScanToCompEventXmlDocumentFactory : public CXsdFactoryBase<QVScanXml::CQVScanXml> {
public:
    CWalkupScanToCompEventXmlDocumentFactory();
    ~CWalkupScanToCompEventXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVScanXml::CQVScanXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

}  // namespace QVDeviceModel
