// The four factories of the device-management schema: discovery tree, manifest, device job and
// event table (CLoggedXsdFactory over QVBrixXml::CQVBrixXml; reentrant, constant after construction).
#pragma once

#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/documents/LoggedXsdFactory.h"

#include <string>

namespace QVDeviceModel {

// "brix:zqBrixDiscoveryTree", root `DiscoveryTree`; creates no empty documents.
class CDiscoveryTreeXmlDocumentFactory
    : public CLoggedXsdFactory<QVBrixXml::CQVBrixXml, BrixCommonLogModule, LogSource::DiscoveryTreeXmlDocumentFactory> {
public:
    CDiscoveryTreeXmlDocumentFactory();
    ~CDiscoveryTreeXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
};

// A manifest resource type given by the caller (the scan service: "brix:zqBrixScanJobIfc"), root
// `Manifest`; creates no empty documents.
class CBrixManifestXmlDocumentFactory
    : public CLoggedXsdFactory<QVBrixXml::CQVBrixXml, BrixCommonLogModule, LogSource::BrixManifestXmlDocumentFactory> {
public:
    explicit CBrixManifestXmlDocumentFactory(const std::u16string& resourceType);
    ~CBrixManifestXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
};

// "job:Job", root `Job` or else `JobList`; creates documents with the root `Job`.
class CFWJobXmlDocumentFactory
    : public CLoggedXsdFactory<QVBrixXml::CQVBrixXml, BrixCommonLogModule, LogSource::FWJobXmlDocumentFactory> {
public:
    CFWJobXmlDocumentFactory();
    ~CFWJobXmlDocumentFactory() override;

protected:
    HRESULT CreateRootElement(QVBrixXml::CQVBrixXml& document) override;
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
};

// "brix:zqBrixEventTable", root `EventTable`; creates no empty documents.
class CEventTableXmlDocumentFactory
    : public CLoggedXsdFactory<QVBrixXml::CQVBrixXml, BrixCommonLogModule, LogSource::EventTableXmlDocumentFactory> {
public:
    CEventTableXmlDocumentFactory();
    ~CEventTableXmlDocumentFactory() override;

protected:
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) override;
};

}  // namespace QVDeviceModel
