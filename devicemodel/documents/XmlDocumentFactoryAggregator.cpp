// The document factory aggregator base: registration and dispatch by resource type.
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"

#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

namespace QVDeviceModel {
// The map starts empty here. Entries arrive only through RegisterXsdFactory; until one is filed,
// every dispatch method returns E_SM_NOXSDFACTORY.
CXmlDocumentFactoryAggregator::CXmlDocumentFactoryAggregator() {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::XmlDocumentFactoryAggregator),
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::CXmlDocumentFactoryAggregator",
                                __LINE__);
}

CXmlDocumentFactoryAggregator::~CXmlDocumentFactoryAggregator() {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::XmlDocumentFactoryAggregator),
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::~CXmlDocumentFactoryAggregator",
                                __LINE__);
    // Each entry holds the single reference taken in RegisterXsdFactory, and Dispose gives it
    // back. Replaced factories were already disposed when they were replaced, so each reference is
    // returned once.
    for (auto& entry : m_factories) entry.second->Dispose();
    m_factories.clear();
}

// This is an exact, case-sensitive key match on the resource type. It returns a borrowed pointer
// with no AddRef, so callers use it only for the call they make and never Dispose it.
IXsdFactory* CXmlDocumentFactoryAggregator::Find(const std::u16string& resourceType) const {
    auto found = m_factories.find(resourceType);
    return found == m_factories.end() ? nullptr : found->second;
}

HRESULT CXmlDocumentFactoryAggregator::RegisterXsdFactory(IXsdFactory* factory) {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::XmlDocumentFactoryAggregator),
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::RegisterXsdFactory", __LINE__);
    // Assigning through log.m_hr records the result on the scope logger and returns it in one
    // step.
    if (!factory) return log.m_hr = E_INVALIDARG;
    std::u16string key;
    factory->GetXsdName(key);
    auto found = m_factories.find(key);
    // A second registration under the same name replaces the first. The old entry is erased before
    // it is disposed, so the map never points at a disposed factory.
    if (found != m_factories.end()) {
        IXsdFactory* previous = found->second;
        m_factories.erase(found);
        previous->Dispose();
    }
    // This reference belongs to the map. It is released either by the destructor or by a later
    // registration under the same name.
    factory->AddRef();
    m_factories.emplace(key, factory);
    return log.m_hr = S_OK;
}

HRESULT CXmlDocumentFactoryAggregator::Deserialize(const std::u16string& resourceType, const std::u16string& source,
                                                   IXmlDocument** document) {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::XmlDocumentFactoryAggregator),
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::Deserialize", __LINE__);
    // The out pointer is cleared before the lookup, so a caller whose type has no factory gets
    // null together with E_SM_NOXSDFACTORY. A null out pointer is passed on unchanged to the
    // factory.
    if (document) *document = nullptr;
    IXsdFactory* factory = Find(resourceType);
    return log.m_hr = factory ? factory->Deserialize(source, document) : E_SM_NOXSDFACTORY;
}

HRESULT CXmlDocumentFactoryAggregator::DeserializeFromText(const std::u16string& resourceType,
                                                           const std::string& text, IXmlDocument** document) {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::XmlDocumentFactoryAggregator),
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::DeserializeFromText", __LINE__);
    if (document) *document = nullptr;
    IXsdFactory* factory = Find(resourceType);
    return log.m_hr = factory ? factory->DeserializeFromText(text, document) : E_SM_NOXSDFACTORY;
}

HRESULT CXmlDocumentFactoryAggregator::CreateEmptyDocument(const std::u16string& resourceType,
                                                           IXmlDocument** document) {
    QVLogging::CLogFunction log(BrixCommonLogModule(), QVDeviceModel::LogSourceFile(LogSource::XmlDocumentFactoryAggregator),
                                u"QVDeviceModel::CXmlDocumentFactoryAggregator::CreateEmptyDocument", __LINE__);
    // Unlike the two parse methods, this one does not clear *document here. When there is no
    // factory, the caller's pointer is left as it was.
    IXsdFactory* factory = Find(resourceType);
    return log.m_hr = factory ? factory->CreateEmptyDocument(document) : E_SM_NOXSDFACTORY;
}

}  // namespace QVDeviceModel
