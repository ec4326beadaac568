// DOM access of the XML data-binding runtime: creating, loading and saving documents, finding,
// counting and appending namespaced elements, text and attributes.
//
// Works on the DOM of win/msxml6.h. Failures raise the altova exceptions (Exception.h) or, for a
// DOM call that failed with an HRESULT, _com_error. Reentrant; a document is used by one thread
// at a time.
#pragma once

#include <windows.h>
#include "win/atlcomptr.h"
#include "win/msxml6.h"

#include <cstddef>
#include <string>
#include <vector>

namespace altova {
namespace xml {

// The XML Schema instance namespace ("xsi").
extern const char16_t kXsiNamespace[];

// A new empty document (no root element). DataTargetUnavailableException when the DOM cannot
// make one.
CComPtr<IXMLDOMDocument> CreateDocument();

// Loads a file (Windows or host path), within the bounds given (null: the DOM's defaults).
// DataSourceUnavailableException naming the location and the parser's reason when it cannot be
// read, is not well-formed XML or passes a bound.
CComPtr<IXMLDOMDocument> LoadDocument(const std::u16string& location, const XMLDOM_LOAD_LIMITS* limits = nullptr);

// Loads bytes whose encoding the parser detects; bounds and errors as LoadDocument (location
// "bytes").
CComPtr<IXMLDOMDocument> LoadDocument(const BYTE* bytes, size_t count, const XMLDOM_LOAD_LIMITS* limits = nullptr);

// Writes a document: the declaration (version "1.0", the encoding name as given) when asked,
// then the tree, indented when pretty. The encoding names UTF-8, UTF-16 (little-endian unless
// bigEndian; "UTF-16LE" and "UTF-16BE" fix the order themselves) or any one-byte encoding the
// parser knows (ISO-8859-1, windows-1252, ...; characters it lacks become character references).
// A byte-order mark is written only when asked. DataTargetUnavailableException for an unknown
// encoding or a DOM that is not this layer's.
std::vector<BYTE> SaveDocument(IXMLDOMNode* document, const std::u16string& encoding, bool pretty,
                               bool bigEndian, bool byteOrderMark, bool declaration);

// Texts of a node (empty for none).
std::u16string GetNamespaceURI(IXMLDOMNode* node);
std::u16string GetLocalName(IXMLDOMNode* node);
std::u16string GetText(IXMLDOMNode* node);
void SetText(IXMLDOMNode* node, const std::u16string& text);

// The first element among the node's children, or null.
CComPtr<IXMLDOMElement> FirstElementChild(IXMLDOMNode* parent);

// The index-th (0-based) child element with that namespace URI and local name, or null.
CComPtr<IXMLDOMElement> FindChildElement(IXMLDOMNode* parent, const std::u16string& uri,
                                         const std::u16string& localName, size_t index);
// The next sibling element after this one with the same namespace URI and local name, or null.
CComPtr<IXMLDOMElement> NextSiblingElement(IXMLDOMElement* element);
// Number of child elements with that namespace URI and local name.
size_t CountChildElements(IXMLDOMNode* parent, const std::u16string& uri, const std::u16string& localName);

// Creates the element ("prefix:local" or "local") in the namespace and appends it as the last
// child.
CComPtr<IXMLDOMElement> AppendElement(IXMLDOMNode* parent, const std::u16string& uri,
                                      const std::u16string& qualifiedName);

// Sets an attribute ("prefix:local" in the namespace, or a plain name with an empty URI).
void SetAttribute(IXMLDOMElement* element, const std::u16string& uri, const std::u16string& qualifiedName,
                  const std::u16string& value);
// The attribute's value, or false when it is not there.
bool GetAttribute(IXMLDOMElement* element, const std::u16string& uri, const std::u16string& localName,
                  std::u16string& value);

}  // namespace xml
}  // namespace altova
