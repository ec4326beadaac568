// The data-binding runtime's exceptions, metadata walks and the document operations of a binding.
#include "altova/Exception.h"
#include "altova/TypeBase.h"
#include "altova/TypeInfo.h"

#include "platform/text.h"
#include "win/comdef.h"

namespace altova {

Exception::Exception(std::u16string message) : m_message(std::move(message)), m_narrow(plat::Utf16ToUtf8(m_message)) {}

std::vector<std::u16string> CollectEnumerations(const TypeInfo& type) {
    std::vector<std::u16string> values;
    // A negative facetIndex means the type has no facets; a missing binding gives the same empty
    // result.
    if (type.facetIndex < 0 || !type.binding) return values;
    const Binding& binding = *type.binding;
    // The type's facets are a run of binding.facets starting at facetIndex; the run ends at the
    // first entry with a null or empty facet name, or at facetCount. Only "enumeration" entries
    // are kept, in table order, and a null value becomes an empty string.
    for (size_t i = static_cast<size_t>(type.facetIndex); i < binding.facetCount; ++i) {
        const FacetInfo& facet = binding.facets[i];
        if (!facet.facet || !facet.facet[0]) break;
        if (std::u16string_view(facet.facet) == u"enumeration") values.emplace_back(facet.value ? facet.value : u"");
    }
    return values;
}

std::u16string PrefixOf(const MemberInfo& member) {
    // A member without a namespace URI has no prefix, so no lookup is made.
    if (!member.binding || !member.namespaceURI || !member.namespaceURI[0]) return std::u16string();
    const Binding& binding = *member.binding;
    // The first namespace entry with a matching URI wins; a null prefix on it gives an empty
    // string, as does a URI with no entry.
    for (size_t i = 0; i < binding.namespaceCount; ++i) {
        const NamespaceInfo& ns = binding.namespaces[i];
        if (ns.uri && std::u16string_view(ns.uri) == member.namespaceURI) return ns.prefix ? ns.prefix : u"";
    }
    return std::u16string();
}

std::u16string TypeBase::GetText() const {
    // A value without a node reads as empty text, while SetText below throws instead.
    if (!m_node) return std::u16string();
    return xml::GetText(m_node);
}

void TypeBase::SetText(const std::u16string& text) {
    if (!m_node) throw InvalidOperationException(u"The value holds no element.");
    xml::SetText(m_node, text);
}

void DocumentBase::SetSchemaLocation(const std::u16string& location) {
    // The root is the first element child of the document node; without one there is no element to
    // carry the xsi attribute.
    CComPtr<IXMLDOMElement> root = m_node ? xml::FirstElementChild(m_node) : CComPtr<IXMLDOMElement>();
    if (!root) throw InvalidOperationException(u"You have to add a root element before setting schema location.");
    std::u16string uri = xml::GetNamespaceURI(root);
    // With a namespace the attribute pairs it with the location, so "urn:a" and "a.xsd" give
    // "urn:a a.xsd"; without one only the location is written, under
    // xsi:noNamespaceSchemaLocation.
    if (!uri.empty())
        xml::SetAttribute(root, xml::kXsiNamespace, u"xsi:schemaLocation", uri + u" " + location);
    else
        xml::SetAttribute(root, xml::kXsiNamespace, u"xsi:noNamespaceSchemaLocation", location);
}

std::vector<BYTE> DocumentBase::SaveToBytes(bool pretty, const std::u16string& encoding) const {
    // Encoding names compare case-insensitively: "UTF-16BE" selects big-endian output, "UTF-16"
    // selects a byte-order mark, and any other name sets neither flag.
    bool bigEndian = plat::EqualsNoCase(encoding, u"UTF-16BE");
    bool byteOrderMark = plat::EqualsNoCase(encoding, u"UTF-16");
    CComPtr<IXMLDOMDocument> document = GetDocumentNode();
    if (!document) throw DataTargetUnavailableException(u"There is no document to save.");
    return xml::SaveDocument(document, encoding, pretty, bigEndian, byteOrderMark, true);
}

CComPtr<IXMLDOMDocument> DocumentBase::GetDocumentNode() const {
    CComPtr<IXMLDOMDocument> document;
    if (!m_node) return document;
    HRESULT hr = m_node->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&document));
    // A node that is not a document yields null, which SaveToBytes turns into its own exception;
    // any other failure is thrown as a COM error.
    if (hr == E_NOINTERFACE) return CComPtr<IXMLDOMDocument>();
    if (FAILED(hr)) throw _com_error(hr);
    return document;
}

CComPtr<IXMLDOMNode> DocumentBase::LoadNode(const std::u16string& location, const XMLDOM_LOAD_LIMITS* limits) {
    CComPtr<IXMLDOMDocument> document = xml::LoadDocument(location, limits);
    // The document is handed out through its node interface; CComPtr adds a reference for the
    // returned pointer before the local one releases its own.
    return CComPtr<IXMLDOMNode>(document.p);
}

CComPtr<IXMLDOMNode> DocumentBase::LoadNode(const std::vector<BYTE>& bytes, const XMLDOM_LOAD_LIMITS* limits) {
    // No bytes give a null node without calling the parser.
    if (bytes.empty()) return CComPtr<IXMLDOMNode>();
    CComPtr<IXMLDOMDocument> document = xml::LoadDocument(bytes.data(), bytes.size(), limits);
    return CComPtr<IXMLDOMNode>(document.p);
}

CComPtr<IXMLDOMNode> DocumentBase::CreateNode() {
    CComPtr<IXMLDOMDocument> document = xml::CreateDocument();
    return CComPtr<IXMLDOMNode>(document.p);
}

}  // namespace altova
