// The four factories of the device-management schema: discovery tree, manifest, device job and
// event table (CXsdFactoryBase over QVBrixXml::CQVBrixXml; reentrant, constant after construction).
#pragma once

#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/documents/XsdFactory.h"

#include <string>

namespace QVDeviceModel {

// "brix:zqBrixDiscoveryTree", root `DiscoveryTree`; creates no empty documents.
class CDiscoveryTreeXmlDocumentFactory : public CXsdFactoryBase<QVBrixXml::CQVBrixXml> {
public:
    CDiscoveryTreeXmlDocumentFactory();
    ~CDiscoveryTreeXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// A manifest resource type given by the caller (the scan service: "brix:zqBrixScanJobIfc"), root
// `Manifest`; creates no empty documents.
class CBrixManifestXmlDocumentFactory : public CXsdFactoryBase<QVBrixXml::CQVBrixXml> {
public:
    explicit CBrixManifestXmlDocumentFactory(const std::u16string& resourceType);
    ~CBrixManifestXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "job:Job", root `Job` or else `JobList`; creates documents with the root `Job`.
class CFWJobXmlDocumentFactory : public CXsdFactoryBase<QVBrixXml::CQVBrixXml> {
public:
    CFWJobXmlDocumentFactory();
    ~CFWJobXmlDocumentFactory() override;

protected:
    HRESULT CreateRootElement(QVBrixXml::CQVBrixXml& document) override;
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

// "brix:zqBrixEventTable", root `EventTable`; creates no empty documents.
class CEventTableXmlDocumentFactory : public CXsdFactoryBase<QVBrixXml::CQVBrixXml> {
public:
    CEventTableXmlDocumentFactory();
    ~CEventTableXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
    QVLogging::CLogModule* LogModule() const override;
    QVLogging::CLogSourceFile* LogSourceFile() const override;
};

}  // namespace QVDeviceModel
