// The document factory aggregator: IXmlDocumentFactory, which dispatches parsing and creation by
// resource type to the IXsdFactory filed under it, and its base CXmlDocumentFactoryAggregator.
//
// Reference counted (IDisposable). An aggregator is filled once (Initialize) before it is shared
// and only read afterwards; it takes no lock.
#pragma once

#include <windows.h>
#include "devicemodel/documents/XmlDocument.h"
#include "devicemodel/documents/XsdFactory.h"
#include "foundation/utils/IDisposableImpl.h"

#include <map>
#include <string>

namespace QVDeviceModel {

class IXmlDocumentFactory : public virtual IDisposable {
public:
    // Registers the aggregator's factories.
    virtual HRESULT Initialize() = 0;
    // The out document is set to null first; E_SM_NOXSDFACTORY without a factory for the type,
    // else the factory's result.
    virtual HRESULT Deserialize(const std::u16string& resourceType, const std::u16string& source,
                                IXmlDocument** document) = 0;
    virtual HRESULT DeserializeFromText(const std::u16string& resourceType, const std::string& text,
                                        IXmlDocument** document) = 0;
    virtual HRESULT CreateEmptyDocument(const std::u16string& resourceType, IXmlDocument** document) = 0;

protected:
    ~IXmlDocumentFactory() = default;
};

class CXmlDocumentFactoryAggregator : public IDisposableImpl, public IXmlDocumentFactory {
public:
    QV_IMPLEMENT_IDISPOSABLE

    CXmlDocumentFactoryAggregator();
    // Disposes every factory in the map once.
    ~CXmlDocumentFactoryAggregator() override;

    HRESULT Deserialize(const std::u16string& resourceType, const std::u16string& source,
                        IXmlDocument** document) override;
    HRESULT DeserializeFromText(const std::u16string& resourceType, const std::string& text,
                                IXmlDocument** document) override;
    HRESULT CreateEmptyDocument(const std::u16string& resourceType, IXmlDocument** document) override;

    // Files the factory under its GetXsdName, replacing (and disposing) one filed there before;
    // takes one reference. E_INVALIDARG for null.
    HRESULT RegisterXsdFactory(IXsdFactory* factory);

private:
    IXsdFactory* Find(const std::u16string& resourceType) const;

    std::map<std::u16string, IXsdFactory*> m_factories;
};

}  // namespace QVDeviceModel
