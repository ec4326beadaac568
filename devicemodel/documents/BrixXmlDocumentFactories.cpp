// The four factories of the device-management schema.
#include "devicemodel/documents/BrixXmlDocumentFactories.h"

#include "devicemodel/documents/DocumentLog.h"

namespace QVDeviceModel {
namespace {

QVLogging::CLogSourceFile s_discoveryTreeXmlDocumentFactory(u"DiscoveryTreeXmlDocumentFactory");
QVLogging::CLogSourceFile s_brixManifestXmlDocumentFactory(u"BrixManifestXmlDocumentFactory");
QVLogging::CLogSourceFile s_fWJobXmlDocumentFactory(u"FWJobXmlDocumentFactory");
QVLogging::CLogSourceFile s_eventTableXmlDocumentFactory(u"EventTableXmlDocumentFactory");

}  // namespace

CDiscoveryTreeXmlDocumentFactory::CDiscoveryTreeXmlDocumentFactory() : CXsdFactoryBase(u"brix:zqBrixDiscoveryTree", u"BRIX.xsd") {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_discoveryTreeXmlDocumentFactory, u"QVDeviceModel::CDiscoveryTreeXmlDocumentFactory::CDiscoveryTreeXmlDocumentFactory", __LINE__);
}

CDiscoveryTreeXmlDocumentFactory::~CDiscoveryTreeXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_discoveryTreeXmlDocumentFactory, u"QVDeviceModel::CDiscoveryTreeXmlDocumentFactory::~CDiscoveryTreeXmlDocumentFactory", __LINE__);
}

HRESULT CDiscoveryTreeXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_discoveryTreeXmlDocumentFactory, u"QVDeviceModel::CDiscoveryTreeXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = (document.DiscoveryTree.first()) ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CDiscoveryTreeXmlDocumentFactory::LogModule() const { return DocumentsCommonLogModule(); }

QVLogging::CLogSourceFile* CDiscoveryTreeXmlDocumentFactory::LogSourceFile() const { return &s_discoveryTreeXmlDocumentFactory; }

CBrixManifestXmlDocumentFactory::CBrixManifestXmlDocumentFactory(const std::u16string& resourceType) : CXsdFactoryBase(resourceType, u"brix-manifest.xsd") {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_brixManifestXmlDocumentFactory, u"QVDeviceModel::CBrixManifestXmlDocumentFactory::CBrixManifestXmlDocumentFactory", __LINE__);
}

CBrixManifestXmlDocumentFactory::~CBrixManifestXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_brixManifestXmlDocumentFactory, u"QVDeviceModel::CBrixManifestXmlDocumentFactory::~CBrixManifestXmlDocumentFactory", __LINE__);
}

HRESULT CBrixManifestXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_brixManifestXmlDocumentFactory, u"QVDeviceModel::CBrixManifestXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = (document.Manifest.first()) ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CBrixManifestXmlDocumentFactory::LogModule() const { return DocumentsCommonLogModule(); }

QVLogging::CLogSourceFile* CBrixManifestXmlDocumentFactory::LogSourceFile() const { return &s_brixManifestXmlDocumentFactory; }

CFWJobXmlDocumentFactory::CFWJobXmlDocumentFactory() : CXsdFactoryBase(u"job:Job", u"Jobs.xsd") {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_fWJobXmlDocumentFactory, u"QVDeviceModel::CFWJobXmlDocumentFactory::CFWJobXmlDocumentFactory", __LINE__);
}

CFWJobXmlDocumentFactory::~CFWJobXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_fWJobXmlDocumentFactory, u"QVDeviceModel::CFWJobXmlDocumentFactory::~CFWJobXmlDocumentFactory", __LINE__);
}

HRESULT CFWJobXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_fWJobXmlDocumentFactory, u"QVDeviceModel::CFWJobXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = (document.Job.first() || document.JobList.first()) ? S_OK : E_FAIL;
}

HRESULT CFWJobXmlDocumentFactory::CreateRootElement(QVBrixXml::CQVBrixXml& document) {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_fWJobXmlDocumentFactory, u"QVDeviceModel::CFWJobXmlDocumentFactory::CreateRootElement", __LINE__);
    document.Job.append();
    return log.m_hr = S_OK;
}

QVLogging::CLogModule* CFWJobXmlDocumentFactory::LogModule() const { return DocumentsCommonLogModule(); }

QVLogging::CLogSourceFile* CFWJobXmlDocumentFactory::LogSourceFile() const { return &s_fWJobXmlDocumentFactory; }

CEventTableXmlDocumentFactory::CEventTableXmlDocumentFactory() : CXsdFactoryBase(u"brix:zqBrixEventTable", u"Jobs.xsd") {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_eventTableXmlDocumentFactory, u"QVDeviceModel::CEventTableXmlDocumentFactory::CEventTableXmlDocumentFactory", __LINE__);
}

CEventTableXmlDocumentFactory::~CEventTableXmlDocumentFactory() {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_eventTableXmlDocumentFactory, u"QVDeviceModel::CEventTableXmlDocumentFactory::~CEventTableXmlDocumentFactory", __LINE__);
}

HRESULT CEventTableXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_eventTableXmlDocumentFactory, u"QVDeviceModel::CEventTableXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = (document.EventTable.first()) ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CEventTableXmlDocumentFactory::LogModule() const { return DocumentsCommonLogModule(); }

QVLogging::CLogSourceFile* CEventTableXmlDocumentFactory::LogSourceFile() const { return &s_eventTableXmlDocumentFactory; }

}  // namespace QVDeviceModel
