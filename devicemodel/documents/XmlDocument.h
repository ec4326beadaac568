// Typed XML documents: IXmlDocument, the wrapper CXmlDocument<T> of one binding document with
// the resource type it was made under, GetDocument<T> and CXmlNotAccessibleException.
//
// Reference counted (IDisposable). A document is used by one caller at a time.
#pragma once

#include <windows.h>
#include "devicemodel/DeviceModelErrors.h"
#include "foundation/utils/IDisposableImpl.h"

#include "altova/Exception.h"
#include "win/comdef.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace QVDeviceModel {

// A typed document is not of the expected binding or lacks an element a reader needs.
class CXmlNotAccessibleException : public std::runtime_error {
public:
    explicit CXmlNotAccessibleException(const std::string& message) : std::runtime_error(message) {}
};

class IXmlDocument : public virtual IDisposable {
public:
    // The resource type the document was created under; always S_OK.
    virtual HRESULT GetXsdName(std::u16string& name) = 0;
    // The document as UTF-8 text; E_BCM_SERIALIZE_FAILED when it cannot be written.
    virtual HRESULT Serialize(std::string& text) = 0;

    // The binding document behind a CXmlDocument<T> (a copy sharing the DOM);
    // CXmlNotAccessibleException "IXmlDocument::GetDocument: document not of expected type" for a
    // document of another binding.
    template <class T>
    T GetDocument();

protected:
    ~IXmlDocument() = default;
};

template <class T>
class CXmlDocument : public IXmlDocument, public IDisposableImpl {
public:
    QV_IMPLEMENT_IDISPOSABLE

    CXmlDocument(const std::u16string& creationName, const T& document)
        : m_creationName(creationName), m_document(document), m_encoding(u"UTF-8") {}
    ~CXmlDocument() override {
        try {
            if (m_document.HasDocument()) m_document.ReleaseDocument();
        } catch (...) {
            // The handle goes with the member anyway; a destructor never throws.
        }
    }

    HRESULT GetXsdName(std::u16string& name) override {
        name = m_creationName;
        return S_OK;
    }

    HRESULT Serialize(std::string& text) override {
        text.clear();
        try {
            std::vector<BYTE> bytes = m_document.SaveToBytes(true, m_encoding);
            size_t end = 0;
            while (end < bytes.size() && bytes[end] != 0) ++end;
            text.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
            return S_OK;
        } catch (...) {
            return E_BCM_SERIALIZE_FAILED;
        }
    }

    const T& Document() const { return m_document; }

private:
    std::u16string m_creationName;
    T m_document;
    std::u16string m_encoding;
};

template <class T>
T IXmlDocument::GetDocument() {
    auto* typed = dynamic_cast<CXmlDocument<T>*>(this);
    if (!typed) throw CXmlNotAccessibleException("IXmlDocument::GetDocument: document not of expected type");
    return typed->Document();
}

}  // namespace QVDeviceModel
