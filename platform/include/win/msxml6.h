// The XML DOM subset the system uses (MSXML names), over libxml2.
//
// Network access, DTD loading and entity substitution are off: a document with a document type
// declaration is refused ("DTD is prohibited."), as MSXML 6 does by default, so neither external
// entities nor entity expansion can happen. Whitespace-only text nodes are dropped when a
// document loads (preserveWhiteSpace off, the Windows default).
//
// Objects are reference counted through IUnknown; every node holds its document alive. A
// document and its nodes are used by one thread at a time (as an apartment-threaded MSXML
// document); distinct documents are independent.
//
// Differences from MSXML, all deliberate:
// - the interfaces derive from IUnknown, not IDispatch (nothing here calls them by name);
// - loadBytes loads from a byte buffer (MSXML takes a SAFEARRAY of bytes through load);
// - child lists are snapshots taken when asked for, not live lists;
// - a node removed from the tree (text replaced by put_text, an attribute replaced by
//   setNamedItem) stays valid, detached, until its document goes away;
// - setNamedItem copies a detached attribute onto the element; the attribute passed in stays
//   detached.
#pragma once

#include "win/objbase.h"
#include "win/oleauto.h"

typedef enum tagDOMNodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12,
} DOMNodeType;

DEFINE_GUID(IID_IXMLDOMNode, 0x2933BF80, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
DEFINE_GUID(IID_IXMLDOMDocument, 0x2933BF81, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
DEFINE_GUID(IID_IXMLDOMNodeList, 0x2933BF82, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
DEFINE_GUID(IID_IXMLDOMNamedNodeMap, 0x2933BF83, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E,
            0x60);
DEFINE_GUID(IID_IXMLDOMElement, 0x2933BF86, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
DEFINE_GUID(IID_IXMLDOMParseError, 0x3EFAA426, 0x272F, 0x11D2, 0x83, 0x6F, 0x00, 0x00, 0xF8, 0x7A, 0x77, 0x82);

interface IXMLDOMDocument;
interface IXMLDOMNodeList;
interface IXMLDOMNamedNodeMap;

// Getters that find nothing return S_FALSE with a null result; texts are BSTRs the caller frees.
interface IXMLDOMNode : public IUnknown {
    // "prefix:local" for elements and attributes, "#text", "#comment", "#cdata-section",
    // "#document", the target of a processing instruction.
    STDMETHOD(get_nodeName)(BSTR* name) PURE;
    STDMETHOD(get_nodeType)(DOMNodeType* type) PURE;
    STDMETHOD(get_parentNode)(IXMLDOMNode** parent) PURE;
    STDMETHOD(get_childNodes)(IXMLDOMNodeList** children) PURE;
    STDMETHOD(get_firstChild)(IXMLDOMNode** child) PURE;
    STDMETHOD(get_lastChild)(IXMLDOMNode** child) PURE;
    STDMETHOD(get_previousSibling)(IXMLDOMNode** sibling) PURE;
    STDMETHOD(get_nextSibling)(IXMLDOMNode** sibling) PURE;
    // Elements only; other nodes give S_FALSE and null.
    STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributes) PURE;
    // Moves newChild (an element, text, CDATA, comment or processing instruction of the same
    // document) to the end of this node's children. E_INVALIDARG for a node of another document
    // or of another kind, E_FAIL for an ancestor of this node or for a second document element.
    STDMETHOD(appendChild)(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) PURE;
    STDMETHOD(get_ownerDocument)(IXMLDOMDocument** document) PURE;
    // The text content of the node and its descendants, as it stands (no trimming).
    STDMETHOD(get_text)(BSTR* text) PURE;
    // Replaces the node's children by one text node (elements), or sets its value.
    STDMETHOD(put_text)(BSTR text) PURE;
    STDMETHOD(get_namespaceURI)(BSTR* uri) PURE;
    STDMETHOD(get_prefix)(BSTR* prefix) PURE;
    STDMETHOD(get_baseName)(BSTR* name) PURE;

protected:
    ~IXMLDOMNode() = default;
};

interface IXMLDOMNodeList : public IUnknown {
    STDMETHOD(get_item)(LONG index, IXMLDOMNode** item) PURE;
    STDMETHOD(get_length)(LONG* length) PURE;

protected:
    ~IXMLDOMNodeList() = default;
};

interface IXMLDOMNamedNodeMap : public IUnknown {
    STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** item) PURE;
    // Copies a detached attribute made by createNode onto the element (replacing one with the same
    // namespace and local name); its namespace is declared on the element when not in scope.
    STDMETHOD(setNamedItem)(IXMLDOMNode* newItem, IXMLDOMNode** outItem) PURE;
    STDMETHOD(get_item)(LONG index, IXMLDOMNode** item) PURE;
    STDMETHOD(get_length)(LONG* length) PURE;
    STDMETHOD(getQualifiedItem)(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** item) PURE;

protected:
    ~IXMLDOMNamedNodeMap() = default;
};

interface IXMLDOMElement : public IXMLDOMNode {
    STDMETHOD(get_tagName)(BSTR* name) PURE;
    // The attribute of that qualified name as VT_BSTR, or VT_NULL and S_FALSE.
    STDMETHOD(getAttribute)(BSTR name, VARIANT* value) PURE;
    // An attribute without namespace (the value must be VT_BSTR).
    STDMETHOD(setAttribute)(BSTR name, VARIANT value) PURE;

protected:
    ~IXMLDOMElement() = default;
};

interface IXMLDOMParseError : public IUnknown {
    // 0 after a successful load, else 0xC00CE000 plus libxml2's error number (low 12 bits).
    STDMETHOD(get_errorCode)(LONG* code) PURE;
    STDMETHOD(get_url)(BSTR* url) PURE;
    // The parser's reason, such as "Premature end of data in tag ScanCaps line 1".
    STDMETHOD(get_reason)(BSTR* reason) PURE;
    STDMETHOD(get_line)(LONG* line) PURE;
    STDMETHOD(get_linepos)(LONG* position) PURE;

protected:
    ~IXMLDOMParseError() = default;
};

interface IXMLDOMDocument : public IXMLDOMNode {
    STDMETHOD(get_documentElement)(IXMLDOMElement** element) PURE;
    // A detached node of the kind given as VT_I4 or VT_I2 (NODE_ELEMENT, NODE_ATTRIBUTE, NODE_TEXT,
    // NODE_COMMENT, NODE_PROCESSING_INSTRUCTION); a name "prefix:local" needs a namespace URI.
    STDMETHOD(createNode)(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) PURE;
    // Loads the file named by a VT_BSTR (a Windows or host path; URLs other than file paths are
    // refused, network access being off). VARIANT_TRUE and S_OK on success; VARIANT_FALSE and
    // S_FALSE on a parse failure, whose details get_parseError gives. A failed load leaves the
    // document empty.
    STDMETHOD(load)(VARIANT source, VARIANT_BOOL* success) PURE;
    // As load, from bytes whose encoding the parser detects (byte-order mark or declaration).
    STDMETHOD(loadBytes)(const BYTE* bytes, ULONG count, VARIANT_BOOL* success) PURE;
    STDMETHOD(get_parseError)(IXMLDOMParseError** error) PURE;

protected:
    ~IXMLDOMDocument() = default;
};

// Largest document that load and loadBytes accept (bytes); larger ones fail to parse.
#define XMLDOM_MAX_DOCUMENT_BYTES (64u * 1024u * 1024u)

// Tighter bounds for the loads of one document, for documents from outside whose size is known to
// be small (a stand-in extension: MSXML 6 bounds only the size and the nesting depth). A zero
// field leaves that bound as it is by default.
typedef struct XMLDOM_LOAD_LIMITS {
    ULONG bytes;      // the document's bytes (at most XMLDOM_MAX_DOCUMENT_BYTES)
    ULONG nodes;      // nodes made while parsing: elements, attributes, namespace declarations,
                      // texts and CDATA sections, comments, processing instructions (default none)
    ULONG textBytes;  // UTF-8 bytes of one text, CDATA section, attribute value, comment or
                      // processing instruction (default: the parser's own 10,000,000)
} XMLDOM_LOAD_LIMITS;

// Creates an empty DOM document (what CoCreateInstance of MSXML's DOMDocument60 gives).
HRESULT WINAPI CreateXMLDOMDocument(IXMLDOMDocument** document);
// Sets the bounds of the document's later loads (null: the defaults). A load past a bound fails
// as a parse error whose reason names the bound. E_INVALIDARG for a document of another DOM.
HRESULT WINAPI XMLDOMSetLoadLimits(IXMLDOMDocument* document, const XMLDOM_LOAD_LIMITS* limits);
