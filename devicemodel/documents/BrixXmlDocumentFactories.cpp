// The four factories of the device-management schema.
#include "devicemodel/documents/BrixXmlDocumentFactories.h"

namespace QVDeviceModel {
// Hands the base the resource type "brix:zqBrixDiscoveryTree" and the schema file "BRIX.xsd". The
// body only opens a scope logger. Its LogModule and LogSourceFile calls reach the
// CLoggedXsdFactory overrides, because the object already has this class's type while the body
// runs.
CDiscoveryTreeXmlDocumentFactory::CDiscoveryTreeXmlDocumentFactory() : CLoggedXsdFactory(u"brix:zqBrixDiscoveryTree", u"BRIX.xsd") {
    QV_FACTORY_SCOPE(CDiscoveryTreeXmlDocumentFactory, CDiscoveryTreeXmlDocumentFactory);
}

CDiscoveryTreeXmlDocumentFactory::~CDiscoveryTreeXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CDiscoveryTreeXmlDocumentFactory, ~CDiscoveryTreeXmlDocumentFactory);
}

HRESULT CDiscoveryTreeXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QV_FACTORY_SCOPE(CDiscoveryTreeXmlDocumentFactory, IsExpectedRootElementPresent);
    // Only the presence of a `DiscoveryTree` root decides the result. S_OK or E_FAIL is also
    // stored in the scope logger's m_hr as it is returned.
    return log.m_hr = (document.DiscoveryTree.first()) ? S_OK : E_FAIL;
}

// The resource type comes from the caller, so one class serves any manifest type, while the schema
// file is fixed at "brix-manifest.xsd".
CBrixManifestXmlDocumentFactory::CBrixManifestXmlDocumentFactory(const std::u16string& resourceType) : CLoggedXsdFactory(resourceType, u"brix-manifest.xsd") {
    QV_FACTORY_SCOPE(CBrixManifestXmlDocumentFactory, CBrixManifestXmlDocumentFactory);
}

CBrixManifestXmlDocumentFactory::~CBrixManifestXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CBrixManifestXmlDocumentFactory, ~CBrixManifestXmlDocumentFactory);
}

HRESULT CBrixManifestXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QV_FACTORY_SCOPE(CBrixManifestXmlDocumentFactory, IsExpectedRootElementPresent);
    return log.m_hr = (document.Manifest.first()) ? S_OK : E_FAIL;
}

CFWJobXmlDocumentFactory::CFWJobXmlDocumentFactory() : CLoggedXsdFactory(u"job:Job", u"Jobs.xsd") {
    QV_FACTORY_SCOPE(CFWJobXmlDocumentFactory, CFWJobXmlDocumentFactory);
}

CFWJobXmlDocumentFactory::~CFWJobXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CFWJobXmlDocumentFactory, ~CFWJobXmlDocumentFactory);
}

HRESULT CFWJobXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QV_FACTORY_SCOPE(CFWJobXmlDocumentFactory, IsExpectedRootElementPresent);
    // Either root is accepted, a single `Job` or a `JobList`, so a document holding a job list
    // passes as well as one made by CreateRootElement below.
    return log.m_hr = (document.Job.first() || document.JobList.first()) ? S_OK : E_FAIL;
}

HRESULT CFWJobXmlDocumentFactory::CreateRootElement(QVBrixXml::CQVBrixXml& document) {
    QV_FACTORY_SCOPE(CFWJobXmlDocumentFactory, CreateRootElement);
    // Appends an empty `Job` root, never a `JobList`, and S_OK is returned unconditionally.
    document.Job.append();
    return log.m_hr = S_OK;
}

// Names the same "Jobs.xsd" schema file as the job factory; only the resource type and the root it
// accepts tell the two apart.
CEventTableXmlDocumentFactory::CEventTableXmlDocumentFactory() : CLoggedXsdFactory(u"brix:zqBrixEventTable", u"Jobs.xsd") {
    QV_FACTORY_SCOPE(CEventTableXmlDocumentFactory, CEventTableXmlDocumentFactory);
}

CEventTableXmlDocumentFactory::~CEventTableXmlDocumentFactory() {
    QV_FACTORY_SCOPE(CEventTableXmlDocumentFactory, ~CEventTableXmlDocumentFactory);
}

HRESULT CEventTableXmlDocumentFactory::IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml& document) {
    QV_FACTORY_SCOPE(CEventTableXmlDocumentFactory, IsExpectedRootElementPresent);
    return log.m_hr = (document.EventTable.first()) ? S_OK : E_FAIL;
}

}  // namespace QVDeviceModel
