// Element access of the scan document readers and writers: child elements of the scan schema
// namespace by local name, their texts, and their integer values checked against the range of
// the field they are read into.
//
// Reentrant; an element is used by one thread at a time.
#pragma once

#include <windows.h>

#include "altova/TypeBase.h"
#include "devicemodel/documents/XmlDocument.h"

#include <cstddef>
#include <string>
#include <vector>

namespace QVDeviceModel {

// Holds one reference of a document and releases it at the end of the scope. Thread-bound.
class CDocumentRef {
public:
    CDocumentRef() = default;
    ~CDocumentRef() { Reset(); }
    CDocumentRef(const CDocumentRef&) = delete;
    CDocumentRef& operator=(const CDocumentRef&) = delete;
    IXmlDocument** operator&() { return &m_document; }
    IXmlDocument* get() const { return m_document; }
    explicit operator bool() const { return m_document != nullptr; }
    // Hands the reference over to the caller.
    IXmlDocument* Detach() {
        IXmlDocument* document = m_document;
        m_document = nullptr;
        return document;
    }
    void Reset() {
        if (m_document) m_document->Dispose();
        m_document = nullptr;
    }

private:
    IXmlDocument* m_document = nullptr;
};

namespace ScanElements {

// The index-th child element of the scan namespace with that local name; an empty value when the
// parent is empty or has fewer.
altova::TypeBase Child(const altova::TypeBase& parent, const char16_t* localName, size_t index = 0);
// The child, or CXmlNotAccessibleException with `what` when there is none.
altova::TypeBase Require(const altova::TypeBase& parent, const char16_t* localName, const char* what);
// The children of that name in document order.
std::vector<altova::TypeBase> Children(const altova::TypeBase& parent, const char16_t* localName);
// Appends a child of the scan namespace, under the parent's own prefix, as its last child.
altova::TypeBase Append(const altova::TypeBase& parent, const char16_t* localName);
// Appends a child with its text.
void AppendText(const altova::TypeBase& parent, const char16_t* localName, const std::u16string& text);

// Integer values of the device's documents. A text that is not an integer, or whose value does
// not fit the field (a signed or unsigned 32-bit value; negative values only where the schema
// allows them), raises CXmlNotAccessibleException naming the element, as a missing element does:
// the readers answer it as information the device did not supply.
LONG ReadInt(const altova::TypeBase& element);          // xs:int, xs:integer: any 32-bit value
LONG ReadNonNegative(const altova::TypeBase& element);  // xs:nonNegativeInteger into a signed field
ULONG ReadUnsigned(const altova::TypeBase& element);    // xs:nonNegativeInteger into an unsigned field

}  // namespace ScanElements
}  // namespace QVDeviceModel
