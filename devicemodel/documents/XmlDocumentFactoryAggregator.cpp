// The document factory aggregator base: registration and dispatch by resource type.
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"

#include "devicemodel/documents/DocumentLog.h"
#include "foundation/logging/LogFunction.h"

namespace QVDeviceModel {
namespace {

QVLogging::CLogSourceFile s_sourceFile(u"XmlDocumentFactoryAggregator");

}  // namespace

CXmlDocumentFactoryAggregator::CXmlDocumentFactoryAggregator() {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_sourceFile,
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::CXmlDocumentFactoryAggregator",
                                __LINE__);
}

CXmlDocumentFactoryAggregator::~CXmlDocumentFactoryAggregator() {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_sourceFile,
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::~CXmlDocumentFactoryAggregator",
                                __LINE__);
    for (auto& entry : m_factories) entry.second->Dispose();
    m_factories.clear();
}

IXsdFactory* CXmlDocumentFactoryAggregator::Find(const std::u16string& resourceType) const {
    auto found = m_factories.find(resourceType);
    return found == m_factories.end() ? nullptr : found->second;
}

HRESULT CXmlDocumentFactoryAggregator::RegisterXsdFactory(IXsdFactory* factory) {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_sourceFile,
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::RegisterXsdFactory", __LINE__);
    if (!factory) return log.m_hr = E_INVALIDARG;
    std::u16string key;
    factory->GetXsdName(key);
    auto found = m_factories.find(key);
    if (found != m_factories.end()) {
        IXsdFactory* previous = found->second;
        m_factories.erase(found);
        previous->Dispose();
    }
    factory->AddRef();
    m_factories.emplace(key, factory);
    return log.m_hr = S_OK;
}

HRESULT CXmlDocumentFactoryAggregator::Deserialize(const std::u16string& resourceType, const std::u16string& source,
                                                   IXmlDocument** document) {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_sourceFile,
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::Deserialize", __LINE__);
    if (document) *document = nullptr;
    IXsdFactory* factory = Find(resourceType);
    if (!factory) return log.m_hr = E_SM_NOXSDFACTORY;
    return log.m_hr = factory->Deserialize(source, document);
}

HRESULT CXmlDocumentFactoryAggregator::DeserializeFromText(const std::u16string& resourceType,
                                                           const std::string& text, IXmlDocument** document) {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_sourceFile,
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::DeserializeFromText", __LINE__);
    if (document) *document = nullptr;
    IXsdFactory* factory = Find(resourceType);
    if (!factory) return log.m_hr = E_SM_NOXSDFACTORY;
    return log.m_hr = factory->DeserializeFromText(text, document);
}

HRESULT CXmlDocumentFactoryAggregator::CreateEmptyDocument(const std::u16string& resourceType,
                                                           IXmlDocument** document) {
    QVLogging::CLogFunction log(DocumentsCommonLogModule(), &s_sourceFile,
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::CreateEmptyDocument", __LINE__);
    IXsdFactory* factory = Find(resourceType);
    if (!factory) return log.m_hr = E_SM_NOXSDFACTORY;
    return log.m_hr = factory->CreateEmptyDocument(document);
}

}  // namespace QVDeviceModel
