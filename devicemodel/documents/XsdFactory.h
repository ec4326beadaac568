// Document factories: IXsdFactory (one resource type: parse, check the root, create empty) and the
// template CXsdFactoryBase<T> over a schema binding's document class T.
//
// Reference counted (IDisposable). A factory holds only constant texts after construction:
// its operations are reentrant.
#pragma once

#include <windows.h>
#include "devicemodel/documents/DeviceDocumentLimits.h"
#include "devicemodel/documents/XmlDocument.h"
#include "foundation/logging/LogFunction.h"

#include "altova/Exception.h"
#include "platform/text.h"
#include "win/comdef.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace QVDeviceModel {

class IXsdFactory : public virtual IDisposable {
public:
    // The factory's resource type: the key under which an aggregator files it; always S_OK.
    virtual HRESULT GetXsdName(std::u16string& name) = 0;
    // Parses the file or URL the source names (the parser refuses URLs: network access is off).
    // Both parses keep the device document bounds (DeviceDocumentLimits.h): a document past one
    // fails as one that does not parse.
    virtual HRESULT Deserialize(const std::u16string& source, IXmlDocument** document) = 0;
    // Parses the bytes of an XML document.
    virtual HRESULT DeserializeFromText(const std::string& text, IXmlDocument** document) = 0;
    // A new document holding the factory's root element and its schema location.
    virtual HRESULT CreateEmptyDocument(IXmlDocument** document) = 0;

protected:
    ~IXsdFactory() = default;
};

template <class T>
class CXsdFactoryBase : public IDisposableImpl, public IXsdFactory {
public:
    QV_IMPLEMENT_IDISPOSABLE

    CXsdFactoryBase(const std::u16string& resourceType, const std::u16string& schemaFile)
        : m_resourceType(resourceType), m_schemaFile(schemaFile) {}

    HRESULT GetXsdName(std::u16string& name) override {
        name = m_resourceType;
        return S_OK;
    }

    HRESULT Deserialize(const std::u16string& source, IXmlDocument** document) override {
        QVLogging::CLogFunction log(LogModule(), LogSourceFile(), u"QVDeviceModel::CXsdFactoryBase::Deserialize",
                                    __LINE__);
        return log.m_hr = Load(log, [&] { return T::LoadFromLocation(source, &kDeviceDocumentLimits); }, document);
    }

    HRESULT DeserializeFromText(const std::string& text, IXmlDocument** document) override {
        QVLogging::CLogFunction log(LogModule(), LogSourceFile(),
                                    u"QVDeviceModel::CXsdFactoryBase::DeserializeFromText", __LINE__);
        return log.m_hr = Load(
                   log,
                   [&] {
                       std::vector<BYTE> bytes(text.begin(), text.end());
                       return T::LoadFromBytes(bytes, &kDeviceDocumentLimits);
                   },
                   document);
    }

    HRESULT CreateEmptyDocument(IXmlDocument** document) override {
        QVLogging::CLogFunction log(LogModule(), LogSourceFile(),
                                    u"QVDeviceModel::CXsdFactoryBase::CreateEmptyDocument", __LINE__);
        try {
            T binding = T::CreateNewDocument();
            HRESULT hr = CreateRootElement(binding);
            if (FAILED(hr)) {
                binding.ReleaseDocument();
                return log.m_hr = hr;
            }
            binding.SetSchemaLocation(m_schemaFile);
            if (!document) {
                binding.ReleaseDocument();
                return log.m_hr = E_ACCESSDENIED;
            }
            auto made = std::make_unique<CXmlDocument<T>>(m_resourceType, binding);
            IXmlDocument* itf = dynamic_cast<IXmlDocument*>(made.get());
            if (!itf) {
                binding.ReleaseDocument();
                return log.m_hr = E_ACCESSDENIED;
            }
            made.release();
            itf->AddRef();
            *document = itf;
            log.m_hr = S_OK;
        } catch (const _com_error& e) {
            log.m_hr = e.Error();
        } catch (const altova::Exception& e) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"%s", e.message().c_str());
            log.m_hr = E_ACCESSDENIED;
        } catch (...) {
            log.m_hr = E_ACCESSDENIED;
        }
        return log.m_hr;
    }

protected:
    // Appends the factory's root element to an empty document (default: none, E_FAIL).
    virtual HRESULT CreateRootElement(T& /*document*/) { return E_FAIL; }
    // S_OK when the document has the factory's root element, else E_FAIL.
    virtual HRESULT IsExpectedRootElementPresent(T& document) = 0;
    // Where the factory's scope loggers write.
    virtual QVLogging::CLogModule* LogModule() const = 0;
    virtual QVLogging::CLogSourceFile* LogSourceFile() const = 0;

private:
    // Runs the loader, then checks the root and hands out the document; a parse failure is
    // logged on the caller's scope logger and gives E_BCM_XML_PARSE_FAILED.
    template <class Loader>
    HRESULT Load(QVLogging::CLogFunction& log, Loader&& load, IXmlDocument** document) {
        if (document) *document = nullptr;
        try {
            T binding = load();
            return Wrap(binding, document);
        } catch (const altova::Exception& e) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"%s", e.message().c_str());
        } catch (const _com_error& e) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"COM error 0x%08X", static_cast<DWORD>(e.Error()));
        } catch (...) {
        }
        return E_BCM_XML_PARSE_FAILED;
    }

    // Checks the root and hands out a new typed document with one reference.
    HRESULT Wrap(T& binding, IXmlDocument** document) {
        if (FAILED(IsExpectedRootElementPresent(binding))) {
            binding.ReleaseDocument();
            return E_BCM_UNEXPECTED_ROOT;
        }
        auto made = std::make_unique<CXmlDocument<T>>(m_resourceType, binding);
        if (!document) return E_INVALIDARG;
        IXmlDocument* itf = dynamic_cast<IXmlDocument*>(made.get());
        if (!itf) return E_NOINTERFACE;
        made.release();
        itf->AddRef();
        *document = itf;
        return S_OK;
    }

    std::u16string m_resourceType;
    std::u16string m_schemaFile;
};

}  // namespace QVDeviceModel
