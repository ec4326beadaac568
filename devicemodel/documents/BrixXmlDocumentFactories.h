// The four factories of the device-management schema: discovery tree, manifest, device job and
// event table (CLoggedXsdFactory over QVBrixXml::CQVBrixXml; reentrant, constant after construction).
#pragma once

#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/documents/LoggedXsdFactory.h"

#include <string>

namespace QVDeviceModel {

// A device-management-schema factory: logs to "BrixCommon" and to its own source file.
template <LogSource Source>
using CBrixSchemaFactory = CLoggedXsdFactory<QVBrixXml::CQVBrixXml, BrixCommonLogModule, Source>;

// "brix:zqBrixDiscoveryTree", root `DiscoveryTree`; creates no empty documents.
class CDiscoveryTreeXmlDocumentFactory : public CBrixSchemaFactory<LogSource::DiscoveryTreeXmlDocumentFactory> {
public:
    CDiscoveryTreeXmlDocumentFactory();
    ~CDiscoveryTreeXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
};

// A manifest resource type given by the caller (the scan service: "brix:zqBrixScanJobIfc"), root
// `Manifest`; creates no empty documents.
class CBrixManifestXmlDocumentFactory : public CBrixSchemaFactory<LogSource::BrixManifestXmlDocumentFactory> {
public:
    explicit CBrixManifestXmlDocumentFactory(const std::u16string& resourceType);
    ~CBrixManifestXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
};

// "job:Job", root `Job` or else `JobList`; creates documents with the root `Job`.
class CFWJobXmlDocumentFactory : public CBrixSchemaFactory<LogSource::FWJobXmlDocumentFactory> {
public:
    CFWJobXmlDocumentFactory();
    ~CFWJobXmlDocumentFactory() override;

protected:
    HRESULT CreateRootElement(QVBrixXml::CQVBrixXml& document) override;
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
};

// "brix:zqBrixEventTable", root `EventTable`; creates no empty documents.
class CEventTableXmlDocumentFactory : public CBrixSchemaFactory<LogSource::EventTableXmlDocumentFactory> {
public:
    CEventTableXmlDocumentFactory();
    ~CEventTableXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
};

}  // namespace QVDeviceModel
