// The classes a binding is made of: TypeBase (one DOM node), the member accessor of child
// elements, DocumentBase (the document operations every binding's document class offers) and
// Document<T>, the loaders every document class T has.
//
// A binding object is used by one thread at a time; copies share the DOM node.
#pragma once

#include <windows.h>
#include "altova/Exception.h"
#include "altova/TypeInfo.h"
#include "altova/XmlRuntime.h"
#include "win/atlcomptr.h"
#include "win/msxml6.h"

#include <cstddef>
#include <string>
#include <vector>

namespace altova {

// Base of every generated class: holds one reference-counted DOM node (a document node for a
// document class, an element node otherwise) or none.
class TypeBase {
public:
    TypeBase() = default;
    explicit TypeBase(IXMLDOMNode* node) : m_node(node) {}
    IXMLDOMNode* GetNode() const { return m_node; }
    // False for an empty value (no such element).
    explicit operator bool() const { return m_node.p != nullptr; }
    // The element's text, as it stands.
    std::u16string GetText() const;
    void SetText(const std::u16string& text);

protected:
    CComPtr<IXMLDOMNode> m_node;
};

// The accessor of one child-element member of a generated class. Stores only a reference to its
// owner and its member record; not copyable (a copy of the owner binds its own accessors).
template <class TElement>
class MemberElement {
public:
    MemberElement(const TypeBase& owner, const MemberInfo& member) : m_owner(owner), m_member(&member) {}
    MemberElement(const MemberElement&) = delete;
    MemberElement& operator=(const MemberElement&) = delete;

    const MemberInfo& info() const { return *m_member; }
    // The element at a 0-based index among the owner's children of this name; an empty value
    // when there are fewer.
    TElement operator[](size_t index) const {
        if (!m_owner.GetNode()) return TElement();
        CComPtr<IXMLDOMElement> found =
            xml::FindChildElement(m_owner.GetNode(), m_member->namespaceURI, m_member->localName, index);
        return TElement(found.p);
    }
    TElement first() const { return (*this)[0]; }
    bool exists() const { return static_cast<bool>(first()); }
    size_t count() const {
        if (!m_owner.GetNode()) return 0;
        return xml::CountChildElements(m_owner.GetNode(), m_member->namespaceURI, m_member->localName);
    }
    // Creates the element with its namespace and prefix as the owner's last child.
    TElement append() {
        if (!m_owner.GetNode()) throw InvalidOperationException(u"The owner of the element holds no node.");
        std::u16string prefix = PrefixOf(*m_member);
        std::u16string name = prefix.empty() ? std::u16string(m_member->localName)
                                             : prefix + u":" + m_member->localName;
        CComPtr<IXMLDOMElement> made = xml::AppendElement(m_owner.GetNode(), m_member->namespaceURI, name);
        return TElement(made.p);
    }

    // Walks the elements of this name in document order.
    class iterator {
    public:
        explicit iterator(CComPtr<IXMLDOMElement> at) : m_at(std::move(at)) {}
        TElement operator*() const { return TElement(m_at.p); }
        iterator& operator++() {
            m_at = xml::NextSiblingElement(m_at);
            return *this;
        }
        bool operator==(const iterator& other) const { return m_at.p == other.m_at.p; }

    private:
        CComPtr<IXMLDOMElement> m_at;
    };
    iterator begin() const {
        if (!m_owner.GetNode()) return end();
        return iterator(xml::FindChildElement(m_owner.GetNode(), m_member->namespaceURI, m_member->localName, 0));
    }
    iterator end() const { return iterator(CComPtr<IXMLDOMElement>()); }

private:
    const TypeBase& m_owner;
    const MemberInfo* m_member;
};

// The document operations of a binding's document class.
class DocumentBase : public TypeBase {
public:
    using TypeBase::TypeBase;

    // Sets the schema location on the root element: "xsi:schemaLocation" = the root's namespace
    // URI, a blank and the location, or "xsi:noNamespaceSchemaLocation" = the location for a root
    // without namespace. InvalidOperationException "You have to add a root element before
    // setting schema location." without a root element.
    void SetSchemaLocation(const std::u16string& location);
    // The document as bytes in the encoding, with the XML declaration: big-endian for "UTF-16BE"
    // and a byte-order mark for "UTF-16" (names compared ignoring case), neither otherwise.
    std::vector<BYTE> SaveToBytes(bool pretty, const std::u16string& encoding) const;
    // Releases the DOM document: the object holds no node afterwards.
    void ReleaseDocument() { m_node.Release(); }
    // The node as a document, or null when it is not one; another failure of the query raises
    // _com_error.
    CComPtr<IXMLDOMDocument> GetDocumentNode() const;
    // Whether the object still holds a DOM document.
    bool HasDocument() const { return GetDocumentNode().p != nullptr; }

protected:
    static CComPtr<IXMLDOMNode> LoadNode(const std::u16string& location, const XMLDOM_LOAD_LIMITS* limits = nullptr);
    static CComPtr<IXMLDOMNode> LoadNode(const std::vector<BYTE>& bytes,
                                         const XMLDOM_LOAD_LIMITS* limits = nullptr);  // none for no bytes
    static CComPtr<IXMLDOMNode> CreateNode();
};

// The loaders of a binding's document class TDocument, which derives from Document<TDocument>
// and is built from the DOM node it keeps.
template <class TDocument>
class Document : public DocumentBase {
public:
    using DocumentBase::DocumentBase;

    // Loads a file within the DOM's bounds given (null: its defaults); DataSourceUnavailableException
    // with the location and the parser's reason.
    static TDocument LoadFromLocation(const std::u16string& location, const XMLDOM_LOAD_LIMITS* limits = nullptr) {
        return TDocument(LoadNode(location, limits));
    }
    // Loads bytes (the parser detects the encoding) within the bounds given; no bytes give an
    // object without document.
    static TDocument LoadFromBytes(const std::vector<BYTE>& bytes, const XMLDOM_LOAD_LIMITS* limits = nullptr) {
        return TDocument(LoadNode(bytes, limits));
    }
    // An empty DOM document (no root element).
    static TDocument CreateNewDocument() { return TDocument(CreateNode()); }
};

}  // namespace altova
