// The four factories of the device-management schema.
#include "devicemodel/documents/BrixXmlDocumentFactories.h"

#include "devicemodel/service/DeviceModelLog.h"

namespace QVDeviceModel {
CDiscoveryTreeXmlDocumentFactory::CDiscoveryTreeXmlDocumentFactory() : CXsdFactoryBase(u"brix:zqBrixDiscoveryTree", u"BRIX.xsd") {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::DiscoveryTreeXmlDocumentFactory), u"QVDeviceModel::CDiscoveryTreeXmlDocumentFactory::CDiscoveryTreeXmlDocumentFactory", __LINE__);
}

CDiscoveryTreeXmlDocumentFactory::~CDiscoveryTreeXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::DiscoveryTreeXmlDocumentFactory), u"QVDeviceModel::CDiscoveryTreeXmlDocumentFactory::~CDiscoveryTreeXmlDocumentFactory", __LINE__);
}

HRESULT CDiscoveryTreeXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::DiscoveryTreeXmlDocumentFactory), u"QVDeviceModel::CDiscoveryTreeXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = (document.DiscoveryTree.first()) ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CDiscoveryTreeXmlDocumentFactory::LogModule() const { return BrixCommonLogModule(); }

QVLogging::CLogSourceFile* CDiscoveryTreeXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::DiscoveryTreeXmlDocumentFactory); }

CBrixManifestXmlDocumentFactory::CBrixManifestXmlDocumentFactory(const std::u16string& resourceType) : CXsdFactoryBase(resourceType, u"brix-manifest.xsd") {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::BrixManifestXmlDocumentFactory), u"QVDeviceModel::CBrixManifestXmlDocumentFactory::CBrixManifestXmlDocumentFactory", __LINE__);
}

CBrixManifestXmlDocumentFactory::~CBrixManifestXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::BrixManifestXmlDocumentFactory), u"QVDeviceModel::CBrixManifestXmlDocumentFactory::~CBrixManifestXmlDocumentFactory", __LINE__);
}

HRESULT CBrixManifestXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::BrixManifestXmlDocumentFactory), u"QVDeviceModel::CBrixManifestXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = (document.Manifest.first()) ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CBrixManifestXmlDocumentFactory::LogModule() const { return BrixCommonLogModule(); }

QVLogging::CLogSourceFile* CBrixManifestXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::BrixManifestXmlDocumentFactory); }

CFWJobXmlDocumentFactory::CFWJobXmlDocumentFactory() : CXsdFactoryBase(u"job:Job", u"Jobs.xsd") {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::FWJobXmlDocumentFactory), u"QVDeviceModel::CFWJobXmlDocumentFactory::CFWJobXmlDocumentFactory", __LINE__);
}

CFWJobXmlDocumentFactory::~CFWJobXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::FWJobXmlDocumentFactory), u"QVDeviceModel::CFWJobXmlDocumentFactory::~CFWJobXmlDocumentFactory", __LINE__);
}

HRESULT CFWJobXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::FWJobXmlDocumentFactory), u"QVDeviceModel::CFWJobXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = (document.Job.first() || document.JobList.first()) ? S_OK : E_FAIL;
}

HRESULT CFWJobXmlDocumentFactory::CreateRootElement(QVBrixXml::CQVBrixXml& document) {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::FWJobXmlDocumentFactory), u"QVDeviceModel::CFWJobXmlDocumentFactory::CreateRootElement", __LINE__);
    document.Job.append();
    return log.m_hr = S_OK;
}

QVLogging::CLogModule* CFWJobXmlDocumentFactory::LogModule() const { return BrixCommonLogModule(); }

QVLogging::CLogSourceFile* CFWJobXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::FWJobXmlDocumentFactory); }

CEventTableXmlDocumentFactory::CEventTableXmlDocumentFactory() : CXsdFactoryBase(u"brix:zqBrixEventTable", u"Jobs.xsd") {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::EventTableXmlDocumentFactory), u"QVDeviceModel::CEventTableXmlDocumentFactory::CEventTableXmlDocumentFactory", __LINE__);
}

CEventTableXmlDocumentFactory::~CEventTableXmlDocumentFactory() {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::EventTableXmlDocumentFactory), u"QVDeviceModel::CEventTableXmlDocumentFactory::~CEventTableXmlDocumentFactory", __LINE__);
}

HRESULT CEventTableXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::EventTableXmlDocumentFactory), u"QVDeviceModel::CEventTableXmlDocumentFactory::IsExpectedRootElementPresent",
                                __LINE__);
    return log.m_hr = (document.EventTable.first()) ? S_OK : E_FAIL;
}

QVLogging::CLogModule* CEventTableXmlDocumentFactory::LogModule() const { return BrixCommonLogModule(); }

QVLogging::CLogSourceFile* CEventTableXmlDocumentFactory::LogSourceFile() const { return QVDeviceModel::LogSourceFile(LogSource::EventTableXmlDocumentFactory); }

}  // namespace QVDeviceModel
