// The XML DOM stand-in over libxml2: documents, nodes, child lists, attribute maps, parse errors.
#include "platform/src/xml/XmlDom.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <type_traits>
#include <string>
#include <vector>

namespace plat::xml {
namespace {

// Private interface id through which the layer recognises its own nodes.
DEFINE_GUID(IID_PlatXmlNode, 0x6b3f1d52, 0x8a41, 0x4c6e, 0x9d, 0x27, 0x11, 0x5e, 0x0c, 0x84, 0xa2, 0x33);

// Base of every error code that Fail records; the parser's own code is kept in the low 12 bits, so
// code 4 is recorded as kParseErrorBase | 4.
const HRESULT kParseErrorBase = static_cast<HRESULT>(0xC00CE000u);

// Casts between std::string and libxml2's xmlChar strings; S maps a null pointer to an empty
// string so callers need no null test.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

// Converts UTF-8 into a newly allocated BSTR owned by the caller; an empty text still yields an
// allocated empty BSTR, so a null result means only that allocation failed.
HRESULT ReturnText(const std::string& utf8, BSTR* out) {
    if (!out) return E_POINTER;
    std::u16string wide = plat::Utf8ToUtf16(utf8);
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR reads as empty; the length comes from SysStringLen, not from a terminator.
std::string Utf8Of(BSTR text) {
    if (!text) return std::string();
    return plat::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

// A null or empty text counts as blank, as does one of only spaces, tabs and line breaks.
bool IsXmlBlank(const xmlChar* s) {
    if (!s) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}

// One libxml2 document and every node ever made in it. Nodes are never freed while the document
// lives: a node taken out of the tree is parked here, so that a DOM node referring to it stays
// valid; all of them go when the last DOM node of the document goes.
struct DocCore {
    // Owned by this core and freed last in the destructor, after every parked node.
    xmlDocPtr doc = nullptr;
    std::set<xmlNodePtr> parked;  // created or unlinked nodes (freed when still detached)
    // Attributes made by createNode carry no libxml2 namespace; their URI and prefix wait here
    // until setNamedItem declares them on an element.
    std::map<xmlNodePtr, std::pair<std::string, std::string>> attributeNamespaces;  // uri, prefix
    std::vector<xmlNsPtr> parkedNamespaces;  // declarations dropped as repeated

    // Runs when the last wrapper, node list or attribute map sharing this core drops its
    // shared_ptr.
    ~DocCore() {
        // Find the detached tops first: freeing one frees the parked nodes inside it too.
        std::vector<xmlNodePtr> tops;
        for (xmlNodePtr node : parked)
            if (!node->parent) tops.push_back(node);  // others are in a tree and go with it
        for (xmlNodePtr node : tops) {
            // Each detached top goes with its whole subtree; attributes are released through
            // xmlFreeProp, other kinds through xmlFreeNode.
            if (node->type == XML_ATTRIBUTE_NODE)
                xmlFreeProp(reinterpret_cast<xmlAttrPtr>(node));
            else
                xmlFreeNode(node);
        }
        // Namespace records come after the nodes, since parked nodes may still point at them; the
        // document goes last.
        for (xmlNsPtr ns : parkedNamespaces) xmlFreeNs(ns);
        if (doc) xmlFreeDoc(doc);
    }
    // The set makes parking the same node twice harmless, and null is ignored so callers can pass
    // results unchecked.
    void Park(xmlNodePtr node) {
        if (node) parked.insert(node);
    }
};

// Declared here because node methods hand out new wrappers; it is defined after all node classes.
IXMLDOMNode* Wrap(const std::shared_ptr<DocCore>& core, xmlNodePtr node);

// The reference count of an object of this layer behind the interface Interface: built with one
// reference, deleted at its last Release.
template <class Interface>
class RefCounted : public Interface {
public:
    // The count is atomic, so references may be added and released from several threads.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~RefCounted() = default;

private:
    // Starts at one, the reference owned by whoever created the object; there is no separate first
    // AddRef.
    std::atomic<ULONG> m_refs{1};
};

// The IUnknown of a helper object with one interface (IID kIid).
template <class Interface, const IID& kIid>
class SingleInterfaceObject : public RefCounted<Interface> {
public:
    // Answers only IUnknown and the one interface, adding a reference; the out pointer is cleared
    // first so a refusal leaves null.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != kIid) return E_NOINTERFACE;
        *out = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
};

// What every node of this layer holds: its document and its libxml2 node.
class NodeCore {
public:
    // Holding the shared DocCore keeps the whole libxml2 document, parked detached nodes included,
    // alive as long as this object.
    NodeCore(std::shared_ptr<DocCore> core, xmlNodePtr node) : m_core(std::move(core)), m_node(node) {}
    xmlNodePtr Native() const { return m_node; }
    const std::shared_ptr<DocCore>& Core() const { return m_core; }

protected:
    ~NodeCore() = default;
    std::shared_ptr<DocCore> m_core;
    xmlNodePtr m_node;
};

// The COM object over one libxml2 node, Base choosing the DOM interface exposed. Several wrappers
// can exist for one libxml2 node, each made by Wrap with its own count.
template <class Base>
class NodeImpl : public RefCounted<Base>, public NodeCore {
public:
    NodeImpl(std::shared_ptr<DocCore> core, xmlNodePtr node) : NodeCore(std::move(core), node) {}
    virtual ~NodeImpl() = default;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Answered without AddRef, so the caller (Own) must not Release the result; it stays valid
        // only while the caller holds another reference.
        if (iid == IID_PlatXmlNode) {
            *out = static_cast<NodeCore*>(this);  // no reference: identification only
            return S_OK;
        }
        // The element and document interfaces are granted only when Base is that interface, so a
        // PlainNode refuses both.
        if (iid == IID_IUnknown || iid == IID_IXMLDOMNode) {
            *out = static_cast<IXMLDOMNode*>(this);
        } else if (iid == IID_IXMLDOMElement && std::is_same_v<Base, IXMLDOMElement>) {
            *out = static_cast<Base*>(this);
        } else if (iid == IID_IXMLDOMDocument && std::is_same_v<Base, IXMLDOMDocument>) {
            *out = static_cast<Base*>(this);
        } else {
            return E_NOINTERFACE;
        }
        this->AddRef();
        return S_OK;
    }

    // IXMLDOMNode
    STDMETHODIMP get_nodeName(BSTR* name) override {
        // Elements and attributes give prefix:name when their namespace has a prefix, e.g.
        // "p:item"; other kinds use the DOM's fixed "#..." names or, by default, the libxml2 name,
        // such as a processing instruction's target.
        switch (m_node->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE: {
            std::string qname;
            if (m_node->ns && m_node->ns->prefix) qname = S(m_node->ns->prefix) + ":";
            qname += S(m_node->name);
            return ReturnText(qname, name);
        }
        case XML_TEXT_NODE: return ReturnText("#text", name);
        case XML_CDATA_SECTION_NODE: return ReturnText("#cdata-section", name);
        case XML_COMMENT_NODE: return ReturnText("#comment", name);
        case XML_DOCUMENT_NODE: return ReturnText("#document", name);
        default: return ReturnText(S(m_node->name), name);
        }
    }
    STDMETHODIMP get_nodeType(DOMNodeType* type) override {
        if (!type) return E_POINTER;
        // libxml2 kinds with no mapping here report NODE_INVALID with S_OK.
        switch (m_node->type) {
        case XML_ELEMENT_NODE: *type = NODE_ELEMENT; break;
        case XML_ATTRIBUTE_NODE: *type = NODE_ATTRIBUTE; break;
        case XML_TEXT_NODE: *type = NODE_TEXT; break;
        case XML_CDATA_SECTION_NODE: *type = NODE_CDATA_SECTION; break;
        case XML_ENTITY_REF_NODE: *type = NODE_ENTITY_REFERENCE; break;
        case XML_PI_NODE: *type = NODE_PROCESSING_INSTRUCTION; break;
        case XML_COMMENT_NODE: *type = NODE_COMMENT; break;
        case XML_DOCUMENT_NODE: *type = NODE_DOCUMENT; break;
        case XML_DTD_NODE: *type = NODE_DOCUMENT_TYPE; break;
        default: *type = NODE_INVALID; break;
        }
        return S_OK;
    }
    STDMETHODIMP get_parentNode(IXMLDOMNode** parent) override {
        // As in the DOM, an attribute has no parent although libxml2 links it to its element; a
        // null parent gives S_FALSE with a null out pointer.
        if (m_node->type == XML_ATTRIBUTE_NODE) return Give(nullptr, parent);
        return Give(m_node->parent, parent);
    }
    STDMETHODIMP get_childNodes(IXMLDOMNodeList** children) override;
    STDMETHODIMP get_firstChild(IXMLDOMNode** child) override {
        // An attribute's libxml2 text children and its neighbouring attributes are hidden, so
        // attributes show no children or siblings through these getters.
        return Give(m_node->type == XML_ATTRIBUTE_NODE ? nullptr : m_node->children, child);
    }
    STDMETHODIMP get_lastChild(IXMLDOMNode** child) override {
        return Give(m_node->type == XML_ATTRIBUTE_NODE ? nullptr : m_node->last, child);
    }
    STDMETHODIMP get_previousSibling(IXMLDOMNode** sibling) override {
        return Give(m_node->type == XML_ATTRIBUTE_NODE ? nullptr : m_node->prev, sibling);
    }
    STDMETHODIMP get_nextSibling(IXMLDOMNode** sibling) override {
        return Give(m_node->type == XML_ATTRIBUTE_NODE ? nullptr : m_node->next, sibling);
    }
    STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** attributes) override;
    STDMETHODIMP appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override;
    STDMETHODIMP get_ownerDocument(IXMLDOMDocument** document) override {
        if (!document) return E_POINTER;
        *document = nullptr;
        // A document has no owner document: S_FALSE with null. Any other node gets a fresh
        // DocumentNode over the shared core, so load limits set on another document wrapper do not
        // carry over.
        if (m_node->type == XML_DOCUMENT_NODE) return S_FALSE;
        IXMLDOMNode* node = Wrap(m_core, reinterpret_cast<xmlNodePtr>(m_core->doc));
        if (!node) return E_OUTOFMEMORY;
        *document = static_cast<IXMLDOMDocument*>(node);
        return S_OK;
    }
    STDMETHODIMP get_text(BSTR* text) override {
        if (!text) return E_POINTER;
        xmlChar* content = nullptr;
        // A document's text is its root element's; without a root the result is an empty string.
        if (m_node->type == XML_DOCUMENT_NODE) {
            xmlNodePtr root = xmlDocGetRootElement(m_core->doc);
            content = root ? xmlNodeGetContent(root) : nullptr;
        } else {
            content = xmlNodeGetContent(m_node);
        }
        HRESULT hr = ReturnText(S(content), text);
        xmlFree(content);
        return hr;
    }
    STDMETHODIMP put_text(BSTR text) override {
        std::string value = Utf8Of(text);
        // Only the kinds below accept text; any other kind fails with E_FAIL.
        switch (m_node->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE: {
            // Old children are parked, not freed, because wrappers handed out earlier may still
            // point at them; next is read first since unlinking clears the child's sibling links.
            for (xmlNodePtr child = m_node->children; child;) {
                xmlNodePtr next = child->next;
                xmlUnlinkNode(child);
                m_core->Park(child);
                child = next;
            }
            // The value becomes one text node as it stands, so markup characters in it are not
            // parsed.
            xmlNodePtr textNode = xmlNewDocText(m_core->doc, X(value));
            if (!textNode) return E_OUTOFMEMORY;
            LinkLast(m_node, textNode);
            return S_OK;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            xmlNodeSetContent(m_node, X(value));  // literal for these kinds
            return S_OK;
        default:
            return E_FAIL;
        }
    }
    STDMETHODIMP get_namespaceURI(BSTR* uri) override {
        // Only elements and attributes have namespaces; other kinds, and names without one, report
        // an empty string.
        bool named = m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE;
        return ReturnText(named && m_node->ns ? S(m_node->ns->href) : std::string(), uri);
    }
    STDMETHODIMP get_prefix(BSTR* prefix) override {
        bool named = m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE;
        return ReturnText(named && m_node->ns ? S(m_node->ns->prefix) : std::string(), prefix);
    }
    STDMETHODIMP get_baseName(BSTR* name) override {
        // The local name without any prefix; a processing instruction gives its target.
        bool named = m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE ||
                     m_node->type == XML_PI_NODE;
        return ReturnText(named ? S(m_node->name) : std::string(), name);
    }

    // Links a detached node as the last child (no merging of adjacent text nodes, so that every
    // DOM node keeps its own libxml2 node).
    static void LinkLast(xmlNodePtr parent, xmlNodePtr child) {
        // The child must be detached first, as its old sibling links are overwritten without
        // unlinking.
        child->parent = parent;
        child->next = nullptr;
        child->prev = parent->last;
        if (parent->last)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    }

protected:
    // Turns a libxml2 pointer into a new wrapper owned by the caller; a null node is not an error
    // but S_FALSE with a null out pointer.
    HRESULT Give(xmlNodePtr node, IXMLDOMNode** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!node) return S_FALSE;
        *out = Wrap(m_core, node);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

class ElementNode;
class DocumentNode;

// Every kind other than elements and documents, attributes included, is wrapped as a PlainNode.
class PlainNode final : public NodeImpl<IXMLDOMNode> {
public:
    using NodeImpl::NodeImpl;
};

class ElementNode final : public NodeImpl<IXMLDOMElement> {
public:
    using NodeImpl::NodeImpl;
    STDMETHODIMP get_tagName(BSTR* name) override { return get_nodeName(name); }
    // Matches by qualified name, prefix included, in attribute order, the first match winning;
    // with no match the VARIANT is VT_NULL and the result S_FALSE.
    STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override {
        if (!value) return E_POINTER;
        VariantInit(value);
        value->vt = VT_NULL;
        std::string qname = Utf8Of(name);
        for (xmlAttrPtr attr = m_node->properties; attr; attr = attr->next) {
            std::string candidate;
            if (attr->ns && attr->ns->prefix) candidate = S(attr->ns->prefix) + ":";
            candidate += S(attr->name);
            if (candidate != qname) continue;
            // The value is the attribute's text children joined.
            xmlChar* content = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr));
            BSTR text = nullptr;
            HRESULT hr = ReturnText(S(content), &text);
            xmlFree(content);
            if (FAILED(hr)) return hr;
            value->vt = VT_BSTR;
            value->bstrVal = text;
            return S_OK;
        }
        return S_FALSE;
    }
    STDMETHODIMP setAttribute(BSTR name, VARIANT value) override {
        // Only a string value and a plain name are accepted; a name with a colon is refused, since
        // no namespace can be given here.
        if (value.vt != VT_BSTR) return E_INVALIDARG;
        std::string qname = Utf8Of(name);
        if (qname.empty() || qname.find(':') != std::string::npos ||
            xmlValidateNCName(X(qname), 0) != 0)
            return E_INVALIDARG;
        // An existing attribute of that name without namespace is parked first, so the element
        // never holds both; the new one joins the end of the attribute list.
        xmlAttrPtr existing = xmlHasNsProp(m_node, X(qname), nullptr);
        if (existing) {
            xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(existing));
            m_core->Park(reinterpret_cast<xmlNodePtr>(existing));
        }
        return xmlNewProp(m_node, X(qname), X(Utf8Of(value.bstrVal))) ? S_OK : E_OUTOFMEMORY;
    }
};

// Wraps the libxml2 document node; a load replaces the core and node it wraps, while other
// wrappers of the old document keep the old tree.
class DocumentNode final : public NodeImpl<IXMLDOMDocument> {
public:
    using NodeImpl::NodeImpl;

    STDMETHODIMP get_documentElement(IXMLDOMElement** element) override {
        if (!element) return E_POINTER;
        *element = nullptr;
        // The root is looked up anew on each call; without one the result is S_FALSE with null.
        xmlNodePtr root = xmlDocGetRootElement(m_core->doc);
        if (!root) return S_FALSE;
        IXMLDOMNode* node = Wrap(m_core, root);
        if (!node) return E_OUTOFMEMORY;
        *element = static_cast<IXMLDOMElement*>(node);
        return S_OK;
    }
    STDMETHODIMP createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** out) override;
    STDMETHODIMP load(VARIANT source, VARIANT_BOOL* success) override;
    STDMETHODIMP loadBytes(const BYTE* bytes, ULONG count, VARIANT_BOOL* success) override;
    STDMETHODIMP get_parseError(IXMLDOMParseError** error) override;

    // The result of the last load.
    struct ParseError {
        // Zero on success; after a failure, the code with kParseErrorBase, the path or URL as
        // given, the parser's reason and its position when known.
        LONG code = 0;
        std::string url;
        std::string reason;
        LONG line = 0;
        LONG linepos = 0;
    };

    // Limits belong to this wrapper only and apply to its later loads.
    void SetLimits(const XMLDOM_LOAD_LIMITS& limits) { m_limits = limits; }

private:
    // The byte bound of a load.
    size_t MaxBytes() const {
        // A zero byte limit means the built-in maximum, and a non-zero one can only lower it: 1000
        // gives 1000, while a value above XMLDOM_MAX_DOCUMENT_BYTES gives that maximum.
        return m_limits.bytes ? std::min<size_t>(m_limits.bytes, XMLDOM_MAX_DOCUMENT_BYTES) : XMLDOM_MAX_DOCUMENT_BYTES;
    }
    HRESULT Parse(const char* data, size_t size, const std::string& url, VARIANT_BOOL* success);
    HRESULT Fail(LONG code, const std::string& url, const std::string& reason, LONG line, LONG linepos,
                 VARIANT_BOOL* success);

    ParseError m_error;
    XMLDOM_LOAD_LIMITS m_limits{};
};

class ParseErrorObject final : public SingleInterfaceObject<IXMLDOMParseError, IID_IXMLDOMParseError> {
public:
    // Holds its own copy of the error, so a later load does not change an object already handed
    // out.
    explicit ParseErrorObject(DocumentNode::ParseError error) : m_error(std::move(error)) {}
    STDMETHODIMP get_errorCode(LONG* code) override {
        if (!code) return E_POINTER;
        *code = m_error.code;
        return S_OK;
    }
    STDMETHODIMP get_url(BSTR* url) override { return ReturnText(m_error.url, url); }
    STDMETHODIMP get_reason(BSTR* reason) override { return ReturnText(m_error.reason, reason); }
    STDMETHODIMP get_line(LONG* line) override {
        if (!line) return E_POINTER;
        *line = m_error.line;
        return S_OK;
    }
    STDMETHODIMP get_linepos(LONG* position) override {
        if (!position) return E_POINTER;
        *position = m_error.linepos;
        return S_OK;
    }

private:
    virtual ~ParseErrorObject() = default;
    DocumentNode::ParseError m_error;
};

// A snapshot of a node's children.
class NodeList final : public SingleInterfaceObject<IXMLDOMNodeList, IID_IXMLDOMNodeList> {
public:
    // The list is fixed when made: nodes added or removed later are not seen. Holding the core
    // keeps every listed node allocated even after it leaves the tree.
    NodeList(std::shared_ptr<DocCore> core, std::vector<xmlNodePtr> nodes)
        : m_core(std::move(core)), m_nodes(std::move(nodes)) {}
    STDMETHODIMP get_item(LONG index, IXMLDOMNode** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        // An index out of range, negative ones included, gives S_FALSE with null.
        if (index < 0 || static_cast<size_t>(index) >= m_nodes.size()) return S_FALSE;
        *item = Wrap(m_core, m_nodes[index]);
        return *item ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP get_length(LONG* length) override {
        if (!length) return E_POINTER;
        *length = static_cast<LONG>(m_nodes.size());
        return S_OK;
    }

private:
    virtual ~NodeList() = default;
    std::shared_ptr<DocCore> m_core;
    std::vector<xmlNodePtr> m_nodes;
};

// The attributes of one element (live).
class AttributeMap final : public SingleInterfaceObject<IXMLDOMNamedNodeMap, IID_IXMLDOMNamedNodeMap> {
public:
    // Each call walks the element's current attribute list, so changes show at once; the core
    // keeps the element allocated.
    AttributeMap(std::shared_ptr<DocCore> core, xmlNodePtr element) : m_core(std::move(core)), m_element(element) {}
    STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        std::string qname = Utf8Of(name);
        // Matched by qualified name, as in ElementNode::getAttribute.
        for (xmlAttrPtr attr = m_element->properties; attr; attr = attr->next) {
            std::string candidate;
            if (attr->ns && attr->ns->prefix) candidate = S(attr->ns->prefix) + ":";
            candidate += S(attr->name);
            if (candidate == qname) return GiveAttr(attr, item);
        }
        return S_FALSE;
    }
    STDMETHODIMP setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** outItem) override;
    STDMETHODIMP get_item(LONG index, IXMLDOMNode** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        LONG at = 0;
        // Index lookup walks the list each time; a negative or too large index ends with S_FALSE.
        for (xmlAttrPtr attr = m_element->properties; attr; attr = attr->next, ++at)
            if (at == index) return GiveAttr(attr, item);
        return S_FALSE;
    }
    STDMETHODIMP get_length(LONG* length) override {
        if (!length) return E_POINTER;
        LONG count = 0;
        for (xmlAttrPtr attr = m_element->properties; attr; attr = attr->next) ++count;
        *length = count;
        return S_OK;
    }
    STDMETHODIMP getQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        std::string local = Utf8Of(baseName);
        std::string uri = Utf8Of(namespaceURI);
        // An empty URI looks for an attribute without namespace; otherwise local name and URI must
        // both match, whatever the prefix.
        xmlAttrPtr attr = xmlHasNsProp(m_element, X(local), uri.empty() ? nullptr : X(uri));
        if (!attr) return S_FALSE;
        return GiveAttr(attr, item);
    }

private:
    virtual ~AttributeMap() = default;
    // Callers have already checked and cleared the out pointer.
    HRESULT GiveAttr(xmlAttrPtr attr, IXMLDOMNode** item) {
        *item = Wrap(m_core, reinterpret_cast<xmlNodePtr>(attr));
        return *item ? S_OK : E_OUTOFMEMORY;
    }
    std::shared_ptr<DocCore> m_core;
    xmlNodePtr m_element;
};

// Our own implementation behind a DOM node, or null.
NodeCore* Own(IXMLDOMNode* node);

template <class Base>
STDMETHODIMP NodeImpl<Base>::get_childNodes(IXMLDOMNodeList** children) {
    if (!children) return E_POINTER;
    std::vector<xmlNodePtr> nodes;
    // An attribute reports an empty list rather than its libxml2 text children.
    if (m_node->type != XML_ATTRIBUTE_NODE)
        for (xmlNodePtr child = m_node->children; child; child = child->next) nodes.push_back(child);
    *children = new (std::nothrow) NodeList(m_core, std::move(nodes));
    return *children ? S_OK : E_OUTOFMEMORY;
}

template <class Base>
STDMETHODIMP NodeImpl<Base>::get_attributes(IXMLDOMNamedNodeMap** attributes) {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    // Only elements have attributes; other kinds give S_FALSE with null.
    if (m_node->type != XML_ELEMENT_NODE) return S_FALSE;
    *attributes = new (std::nothrow) AttributeMap(m_core, m_node);
    return *attributes ? S_OK : E_OUTOFMEMORY;
}

// Replaces, in a subtree, every reference to one namespace record by another.
void RepointNamespace(xmlNodePtr top, xmlNsPtr from, xmlNsPtr to) {
    // An iterative pre-order walk kept within top's subtree: it enters element children, otherwise
    // climbs until a node has a next sibling, and ends on reaching top again.
    xmlNodePtr node = top;
    while (node) {
        if (node->type == XML_ELEMENT_NODE) {
            if (node->ns == from) node->ns = to;
            for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
                if (attr->ns == from) attr->ns = to;
        }
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        while (node != top && !node->next) node = node->parent;
        if (node == top) break;
        node = node->next;
    }
}

// After an element joined a tree: drops its own namespace declarations that the new parent
// already has in scope with the same prefix and URI, and declares any namespace the subtree uses
// that is not in scope any more.
void TidyNamespaces(DocCore& core, xmlNodePtr element) {
    xmlDocPtr doc = core.doc;
    // link points at the field holding the current record, so a record can be cut out of the list
    // in place.
    xmlNsPtr* link = &element->nsDef;
    while (*link) {
        xmlNsPtr own = *link;
        // The search starts at the parent, so the element's own declarations are not found. If the
        // parent has p bound to "urn:a" and the appended element declares the same, the inner
        // declaration is removed and its users repointed to the parent's record.
        xmlNsPtr outer =
            element->parent && element->parent->type == XML_ELEMENT_NODE ? xmlSearchNs(doc, element->parent, own->prefix)
                                                                         : nullptr;
        // The same prefix with another URI keeps the inner declaration, which then shadows the
        // outer one.
        if (outer && xmlStrEqual(outer->href, own->href)) {
            RepointNamespace(element, own, outer);
            *link = own->next;
            own->next = nullptr;
            core.parkedNamespaces.push_back(own);  // a detached node may still name it
        } else {
            link = &own->next;
        }
    }
    // libxml2 adds declarations on the element for namespaces its subtree uses that are no longer
    // in scope, such as those of an ancestor left behind by a move.
    xmlReconciliateNs(doc, element);
}

template <class Base>
STDMETHODIMP NodeImpl<Base>::appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) {
    if (outNewChild) *outNewChild = nullptr;
    // Only nodes of this layer from the same document can be appended; foreign or cross-document
    // nodes give E_INVALIDARG.
    NodeCore* child = Own(newChild);
    if (!child || child->Core() != m_core) return E_INVALIDARG;
    xmlNodePtr node = child->Native();
    // Attributes, documents and other kinds cannot become children.
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        break;
    default:
        return E_INVALIDARG;
    }
    if (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_DOCUMENT_NODE) return E_FAIL;
    // Covers appending a node to itself or to one of its own descendants.
    for (xmlNodePtr up = m_node; up; up = up->parent)
        if (up == node) return E_FAIL;  // would make a cycle
    // A document takes no text children and one element only; appending the current root again is
    // allowed and moves it to the end.
    if (m_node->type == XML_DOCUMENT_NODE) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) return E_FAIL;
        if (node->type == XML_ELEMENT_NODE) {
            xmlNodePtr root = xmlDocGetRootElement(m_core->doc);
            if (root && root != node) return E_FAIL;  // one document element
        }
    }
    // A node already in a tree is unlinked and parked; once linked below, it is freed with its new
    // tree rather than on its own.
    if (node->parent) {
        xmlUnlinkNode(node);
        m_core->Park(node);
    }
    LinkLast(m_node, node);
    // Only elements carry namespace declarations that may clash with, or be missing from, the new
    // scope.
    if (node->type == XML_ELEMENT_NODE) TidyNamespaces(*m_core, node);
    if (outNewChild) {
        // On success the caller's own node comes back with an extra reference, not as a new
        // wrapper.
        newChild->AddRef();
        *outNewChild = newChild;
    }
    return S_OK;
}

STDMETHODIMP AttributeMap::setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** outItem) {
    if (outItem) *outItem = nullptr;
    NodeCore* item = Own(newItem);
    // Only attributes of this layer from this document are accepted.
    if (!item || item->Core() != m_core || item->Native()->type != XML_ATTRIBUTE_NODE) return E_INVALIDARG;
    xmlNodePtr source = item->Native();
    // An attribute already on this element is left as it is and returned.
    if (source->parent == m_element) {
        if (outItem) {
            newItem->AddRef();
            *outItem = newItem;
        }
        return S_OK;
    }
    // The attribute is not moved: its name, namespace and value are copied into a new attribute of
    // this element, and the source stays where it was. The namespace comes from createNode's
    // record when there is one, else from the source's own.
    std::string uri, prefix;
    auto found = m_core->attributeNamespaces.find(source);
    if (found != m_core->attributeNamespaces.end()) {
        uri = found->second.first;
        prefix = found->second.second;
    } else if (source->ns) {
        uri = S(source->ns->href);
        prefix = S(source->ns->prefix);
    }
    std::string local = S(source->name);
    xmlChar* content = xmlNodeGetContent(source);
    std::string value = S(content);
    xmlFree(content);

    xmlNsPtr ns = nullptr;
    if (!uri.empty()) {
        // Attributes need a prefixed namespace; reuse one in scope, else declare it here.
        if (!prefix.empty()) {
            // The given prefix is reused only when it is in scope with the same URI.
            xmlNsPtr inScope = xmlSearchNs(m_core->doc, m_element, X(prefix));
            if (inScope && xmlStrEqual(inScope->href, X(uri))) ns = inScope;
        }
        if (!ns) {
            // Otherwise any prefixed in-scope declaration of the URI serves; a default namespace
            // declaration has no prefix and cannot.
            xmlNsPtr byHref = xmlSearchNsByHref(m_core->doc, m_element, X(uri));
            if (byHref && byHref->prefix) ns = byHref;
        }
        if (!ns) {
            // Failing both, a prefix is declared on this element: the given one or "ns0", with
            // numbers appended while taken, so "p" bound elsewhere gives "p1", then "p2".
            std::string use = prefix.empty() ? std::string("ns0") : prefix;
            for (int n = 1; xmlSearchNs(m_core->doc, m_element, X(use)); ++n)
                use = (prefix.empty() ? std::string("ns") : prefix) + std::to_string(n);
            ns = xmlNewNs(m_element, X(uri), X(use));
            if (!ns) return E_OUTOFMEMORY;
        }
    }
    // An attribute with the same local name and namespace is parked and replaced, so the element
    // keeps just one.
    xmlAttrPtr existing = xmlHasNsProp(m_element, X(local), uri.empty() ? nullptr : X(uri));
    if (existing) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(existing));
        m_core->Park(reinterpret_cast<xmlNodePtr>(existing));
    }
    xmlAttrPtr made = xmlNewNsProp(m_element, ns, X(local), X(value));
    if (!made) return E_OUTOFMEMORY;
    if (outItem) {
        *outItem = Wrap(m_core, reinterpret_cast<xmlNodePtr>(made));
        if (!*outItem) return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP DocumentNode::createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The node type may come as a 4- or 2-byte integer; other VARIANT types are refused.
    LONG kind;
    if (type.vt == VT_I4)
        kind = type.lVal;
    else if (type.vt == VT_I2)
        kind = type.iVal;
    else
        return E_INVALIDARG;
    std::string qname = Utf8Of(name);
    std::string uri = Utf8Of(namespaceURI);
    std::string prefix, local = qname;
    // The name splits at its first colon: "p:a" gives prefix "p" and local name "a"; without a
    // colon it is all local.
    size_t colon = qname.find(':');
    if (colon != std::string::npos) {
        prefix = qname.substr(0, colon);
        local = qname.substr(colon + 1);
    }
    xmlNodePtr node = nullptr;
    switch (kind) {
    case NODE_ELEMENT:
    case NODE_ATTRIBUTE:
        // These checks refuse a malformed name, a prefix without URI, and any xmlns name, since
        // namespace declarations are not made as attributes.
        if (xmlValidateQName(X(qname), 0) != 0) return E_INVALIDARG;
        if (!prefix.empty() && uri.empty()) return E_INVALIDARG;
        if (prefix == "xmlns" || (prefix.empty() && local == "xmlns")) return E_INVALIDARG;
        if (kind == NODE_ELEMENT) {
            node = xmlNewDocNode(m_core->doc, nullptr, X(local), nullptr);
            if (!node) return E_OUTOFMEMORY;
            if (!uri.empty()) {
                // The element declares its own namespace, so it carries the declaration wherever
                // it goes; TidyNamespaces drops it later if the new parent has the same one in
                // scope.
                xmlNsPtr ns = xmlNewNs(node, X(uri), prefix.empty() ? nullptr : X(prefix));
                if (!ns) {
                    // Not parked yet, so it is freed here rather than by the core.
                    xmlFreeNode(node);
                    return E_OUTOFMEMORY;
                }
                xmlSetNs(node, ns);
            }
        } else {
            // Attributes are made without a libxml2 namespace and with an empty value; a URI is
            // only recorded, to be declared when setNamedItem places the attribute.
            xmlAttrPtr attr = xmlNewDocProp(m_core->doc, X(local), X(""));
            if (!attr) return E_OUTOFMEMORY;
            node = reinterpret_cast<xmlNodePtr>(attr);
            if (!uri.empty()) m_core->attributeNamespaces[node] = {uri, prefix};
        }
        break;
    // Text and comments start empty; their content is set later through put_text.
    case NODE_TEXT: node = xmlNewDocText(m_core->doc, X("")); break;
    case NODE_COMMENT: node = xmlNewDocComment(m_core->doc, X("")); break;
    case NODE_PROCESSING_INSTRUCTION:
        // A processing instruction's name is its target and must have no colon; it starts without
        // data.
        if (xmlValidateNCName(X(qname), 0) != 0) return E_INVALIDARG;
        node = xmlNewDocPI(m_core->doc, X(qname), nullptr);
        break;
    default: return E_INVALIDARG;
    }
    if (!node) return E_OUTOFMEMORY;
    // Every new node is parked, so the core frees it if it is still detached when the document
    // goes.
    m_core->Park(node);
    *out = Wrap(m_core, node);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT DocumentNode::Fail(LONG code, const std::string& url, const std::string& reason, LONG line, LONG linepos,
                           VARIANT_BOOL* success) {
    // A failure leaves this wrapper on a new empty document, dropping the earlier tree from it;
    // other wrappers of the old document are not affected.
    auto fresh = std::make_shared<DocCore>();
    fresh->doc = xmlNewDoc(X("1.0"));
    if (!fresh->doc) return E_OUTOFMEMORY;
    m_core = fresh;
    m_node = reinterpret_cast<xmlNodePtr>(fresh->doc);
    m_error = ParseError{kParseErrorBase | (code & 0xFFF), url, reason, line, linepos};
    if (success) *success = VARIANT_FALSE;
    // S_FALSE rather than a failure code: callers tell the outcome from *success and
    // get_parseError.
    return S_FALSE;
}

// Set while this thread parses: tells that a document type declaration was met.
thread_local bool t_doctypeSeen = false;

// Called when the parser meets <!DOCTYPE ...>, before any of its declarations are read: stops the
// parse, so no entity or external subset is ever looked at.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    // The flag lives per thread rather than in LoadBudget because the budget exists only when
    // limits are set; Parse clears it before and after each parse.
    t_doctypeSeen = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// Nothing outside the document is ever loaded by the parser.
xmlParserInputPtr NoExternalLoader(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// The node and text bounds of one parse (XMLDOM_LOAD_LIMITS), kept by wrapping the tree builder's
// callbacks: what passes a bound is not built, and the parse stops there. Reached through the
// parser context's user field.
class LoadBudget {
public:
    // m_builder copies the tree builder's handler before the body replaces its fields, so each
    // wrapper can forward to the original callback.
    LoadBudget(xmlParserCtxtPtr ctxt, const XMLDOM_LOAD_LIMITS& limits)
        : m_ctxt(ctxt), m_nodesLeft(limits.nodes), m_countNodes(limits.nodes != 0),
          m_maxText(limits.textBytes), m_builder(*ctxt->sax) {
        // Of finds this object through the context's _private field, so the budget must outlive
        // the parse.
        ctxt->_private = this;
        xmlSAXHandler& sax = *ctxt->sax;
        sax.startElementNs = StartElement;
        sax.endElementNs = EndElement;
        // Callbacks the builder leaves unset stay unset, so no event is newly handled; element
        // start and end are always wrapped since they count nodes and end text runs.
        if (sax.characters) sax.characters = Characters;
        if (sax.ignorableWhitespace) sax.ignorableWhitespace = IgnorableWhitespace;
        if (sax.cdataBlock) sax.cdataBlock = CData;
        if (sax.comment) sax.comment = Comment;
        if (sax.processingInstruction) sax.processingInstruction = Instruction;
    }
    // Why the parse was stopped, or null.
    const char* Exceeded() const { return m_exceeded; }

private:
    enum class Run { None, Text, CData };

    // The callbacks receive the parser context as ctx, whose _private field holds the budget.
    static LoadBudget& Of(void* ctx) {
        return *static_cast<LoadBudget*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    }
    // Ends the parse early and records why, for Exceeded to report.
    bool Stop(const char* why) {
        m_exceeded = why;
        xmlStopParser(m_ctxt);
        return false;
    }
    // A zero node limit means no counting; otherwise a request for more than is left stops the
    // parse without taking any.
    bool TakeNodes(size_t count) {
        if (!m_countNodes) return true;
        if (count > m_nodesLeft) return Stop("The document has more nodes than the parser accepts.");
        m_nodesLeft -= count;
        return true;
    }
    // A zero text limit means no bound.
    bool FitsText(size_t bytes) {
        return !m_maxText || bytes <= m_maxText || Stop("A text of the document is longer than the parser accepts.");
    }
    // Adjacent pieces of one kind of text become one node: they count once, and their bytes add up.
    bool TakeText(Run kind, int length) {
        // A new run counts one node and restarts its byte total: text arriving in pieces of 300
        // and 400 bytes is one run of 700, so a 500-byte limit stops at the second piece.
        if (m_run != kind) {
            if (!TakeNodes(1)) return false;
            m_run = kind;
            m_runBytes = 0;
        }
        m_runBytes += static_cast<size_t>(std::max(length, 0));
        return FitsText(m_runBytes);
    }

    static void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                             int namespaces, const xmlChar** declarations, int attributes, int defaulted,
                             const xmlChar** values) {
        LoadBudget& b = Of(ctx);
        // An element start ends any text run, so text on either side of it counts as separate
        // nodes.
        b.m_run = Run::None;
        // Each namespace declaration and attribute counts as a node of its own, so <a xmlns:p="u"
        // x="1" y="2"> takes 4.
        const size_t nodes = 1 + static_cast<size_t>(std::max(namespaces, 0)) + static_cast<size_t>(std::max(attributes, 0));
        if (!b.TakeNodes(nodes)) return;
        // libxml2 passes five pointers per attribute (local name, prefix, URI, value start, value
        // end), so the last two differ by the value's byte length.
        for (int i = 0; i < attributes; ++i)
            if (!b.FitsText(static_cast<size_t>(values[5 * i + 4] - values[5 * i + 3]))) return;
        // The element is built only when every check above has passed.
        b.m_builder.startElementNs(ctx, localname, prefix, uri, namespaces, declarations, attributes, defaulted,
                                   values);
    }
    static void EndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
        LoadBudget& b = Of(ctx);
        // Closing an element ends the run too, so text after it is a new node.
        b.m_run = Run::None;
        b.m_builder.endElementNs(ctx, localname, prefix, uri);
    }
    // Characters and ignorable whitespace share the Text run, as both become text nodes; CDATA
    // runs are kept apart.
    static void Characters(void* ctx, const xmlChar* text, int length) {
        LoadBudget& b = Of(ctx);
        if (b.TakeText(Run::Text, length)) b.m_builder.characters(ctx, text, length);
    }
    static void IgnorableWhitespace(void* ctx, const xmlChar* text, int length) {
        LoadBudget& b = Of(ctx);
        if (b.TakeText(Run::Text, length)) b.m_builder.ignorableWhitespace(ctx, text, length);
    }
    static void CData(void* ctx, const xmlChar* text, int length) {
        LoadBudget& b = Of(ctx);
        if (b.TakeText(Run::CData, length)) b.m_builder.cdataBlock(ctx, text, length);
    }
    static void Comment(void* ctx, const xmlChar* text) {
        LoadBudget& b = Of(ctx);
        b.m_run = Run::None;
        // A comment or processing instruction counts as one node, its text checked against the
        // same bound as text runs.
        if (b.TakeNodes(1) && b.FitsText(text ? std::strlen(reinterpret_cast<const char*>(text)) : 0))
            b.m_builder.comment(ctx, text);
    }
    static void Instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
        LoadBudget& b = Of(ctx);
        b.m_run = Run::None;
        if (b.TakeNodes(1) && b.FitsText(data ? std::strlen(reinterpret_cast<const char*>(data)) : 0))
            b.m_builder.processingInstruction(ctx, target, data);
    }

    xmlParserCtxtPtr m_ctxt;
    // Nodes still allowed, consulted only when m_countNodes is set.
    size_t m_nodesLeft;
    bool m_countNodes;
    size_t m_maxText;
    xmlSAXHandler m_builder;  // the tree builder's own callbacks
    // The kind of text run in progress, or None after any other event.
    Run m_run = Run::None;
    // Bytes of the current run so far.
    size_t m_runBytes = 0;
    // Set by Stop to a fixed message, which Parse reports as the reason.
    const char* m_exceeded = nullptr;
};

// libxml2 messages end in a line break that the reason should not carry; a missing message gets a
// generic reason.
std::string TrimReason(const char* message) {
    std::string reason = message ? message : "unknown parse error";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return reason;
}

// Drops whitespace-only text nodes (the Windows DOM's default).
void DropBlankText(DocCore& core) {
    // Runs right after the parse, before any node of the new tree is wrapped, so blank text nodes
    // are freed outright instead of parked.
    xmlNodePtr top = reinterpret_cast<xmlNodePtr>(core.doc);
    xmlNodePtr node = top->children;
    while (node) {
        xmlNodePtr next;
        // The next node in document order is found before the current one may be freed: an
        // element's first child, else the nearest next sibling up the ancestors, or null at the
        // end.
        if (node->type == XML_ELEMENT_NODE && node->children) {
            next = node->children;
        } else {
            next = node;
            while (next && next != top && !next->next) next = next->parent;
            next = (next && next != top) ? next->next : nullptr;
        }
        // Blank text inside mixed content goes too, such as the space in <a><b/> <c/></a>.
        if (node->type == XML_TEXT_NODE && IsXmlBlank(node->content)) {
            xmlUnlinkNode(node);
            xmlFreeNode(node);
        }
        node = next;
    }
}

// The parser checks every attribute of a start tag against all earlier ones, so its time grows
// with the square of the attribute count: start tags with more attributes than this are refused
// before parsing.
const size_t kMaxAttributesPerElement = 256;

// Four-byte encodings (UCS-4 and EBCDIC) that the attribute scan below cannot read: refused.
bool IsUnscannableEncoding(const unsigned char* b, size_t size) {
    // Compares the first four bytes with each signature in the table; shorter input passes on to
    // the later checks.
    if (size < 4) return false;
    const unsigned char ucs4[][4] = {{0, 0, 0, 0x3C}, {0x3C, 0, 0, 0}, {0, 0, 0xFE, 0xFF}, {0xFF, 0xFE, 0, 0},
                                     {0, 0, 0x3C, 0}, {0, 0x3C, 0, 0}, {0x4C, 0x6F, 0xA7, 0x94}};
    for (const auto& sig : ucs4)
        if (std::equal(sig, sig + 4, b)) return true;
    return false;
}

// Declared encodings whose bytes may hide ASCII quote, "=" or "<" characters from the attribute
// scan below (shift sequences of ISO-2022, base64 runs of UTF-7): refused.
bool DeclaresUnscannableEncoding(const unsigned char* b, size_t size) {
    // Only the first 256 bytes are searched, lowered for a case-insensitive match; input not
    // starting with "<?xml" declares no encoding and passes.
    std::string head(reinterpret_cast<const char*>(b), std::min<size_t>(size, 256));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = head.find("encoding");
    if (at == std::string::npos || head.compare(0, 5, "<?xml") != 0) return false;
    // Skips past "encoding", spaces, "=" and quotes to the name, so encoding = 'UTF-7' yields
    // "utf-7" and matches; names match by prefix, so any ISO-2022 variant is caught.
    at += 8;
    while (at < head.size() && (head[at] == ' ' || head[at] == '=' || head[at] == '"' || head[at] == '\'')) ++at;
    return head.compare(at, 8, "iso-2022") == 0 || head.compare(at, 5, "utf-7") == 0 ||
           head.compare(at, 6, "csiso2") == 0;
}

// True when some start tag holds more than kMaxAttributesPerElement attributes. Reads the bytes
// as 8-bit or, for UTF-16 (by its byte-order mark or the zero bytes around "<"), 16-bit units;
// comments, CDATA sections, processing instructions and quoted values are skipped.
bool HasTooManyAttributes(const unsigned char* b, size_t size) {
    size_t width = 1, low = 0;  // unit width and the index of the unit's low byte
    // A little-endian byte-order mark, or "<" followed by a zero byte, means little-endian 16-bit
    // units; the big-endian forms put the low byte second.
    if (size >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == '<' && b[1] == 0))) {
        width = 2;
        low = 0;
    } else if (size >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0 && b[1] == '<'))) {
        width = 2;
        low = 1;
    }
    // An odd trailing byte of 16-bit input is not scanned.
    size_t count = size / width;
    // Units are compared with ASCII, so a non-ASCII unit never matches a delimiter.
    auto unit = [&](size_t i) -> unsigned {
        if (width == 1) return b[i];
        return low == 0 ? (b[2 * i] | (b[2 * i + 1] << 8)) : ((b[2 * i] << 8) | b[2 * i + 1]);
    };
    auto startsWith = [&](size_t i, const char* text) {
        for (size_t k = 0; text[k]; ++k)
            if (i + k >= count || unit(i + k) != static_cast<unsigned char>(text[k])) return false;
        return true;
    };
    // Gives count when the end marker is missing, which ends the outer loop.
    auto skipPast = [&](size_t i, const char* end) {
        while (i < count && !startsWith(i, end)) ++i;
        return i;
    };
    size_t i = 0;
    while (i < count) {
        if (unit(i) != '<') {
            ++i;
            continue;
        }
        // Comments, CDATA sections and processing instructions are skipped whole so "=" inside
        // them is not counted; the index lands just past their end marker.
        if (startsWith(i, "<!--")) {
            i = skipPast(i + 4, "-->") + 3;
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>") + 3;
        } else if (startsWith(i, "<?")) {
            i = skipPast(i + 2, "?>") + 2;
        } else {
            // Any other "<", end tags and declarations included, is scanned as a tag up to the
            // next ">" or "<".
            size_t attributes = 0;
            unsigned quote = 0;
            for (++i; i < count; ++i) {
                unsigned c = unit(i);
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    // Each "=" outside quotes counts as one attribute: <e a="x=y" b='1'> counts 2,
                    // the quoted "=" being skipped.
                    if (++attributes > kMaxAttributesPerElement) return true;
                } else if (c == '>' || c == '<') {
                    break;
                }
            }
        }
    }
    return false;
}

HRESULT DocumentNode::Parse(const char* data, size_t size, const std::string& url, VARIANT_BOOL* success) {
    // *success stays false until the very end, so every early return reports failure.
    if (success) *success = VARIANT_FALSE;
    // The cheap checks run first and refuse without calling libxml2: size, emptiness, unreadable
    // encodings, then the attribute scan.
    if (size > MaxBytes())
        return Fail(XML_ERR_NO_MEMORY, url, "The document is larger than the parser accepts.", 0, 0, success);
    if (size == 0) return Fail(XML_ERR_DOCUMENT_EMPTY, url, "Document is empty", 1, 1, success);
    auto bytes = reinterpret_cast<const unsigned char*>(data);
    if (IsUnscannableEncoding(bytes, size) || DeclaresUnscannableEncoding(bytes, size))
        return Fail(XML_ERR_UNSUPPORTED_ENCODING, url, "The document's encoding is not supported.", 1, 1, success);
    if (HasTooManyAttributes(bytes, size))
        return Fail(XML_ERR_ATTRIBUTE_WITHOUT_VALUE, url, "An element has more attributes than the parser accepts.",
                    0, 0, success);
    InitLibxml();
    // Parsing from memory: load reads files itself, so the parser opens no path.
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data, static_cast<int>(size));
    if (!ctxt) return E_OUTOFMEMORY;
    // No network, no DTD loading, no entity substitution (none of XML_PARSE_NOENT, DTDLOAD,
    // DTDATTR, HUGE); the parser's default limits (nesting depth 256) stay.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // With the document type handler replaced, a <!DOCTYPE> stops the parse at once; external
    // subsets and entity resolution get no handler.
    ctxt->sax->internalSubset = RefuseDoctype;
    ctxt->sax->externalSubset = nullptr;
    ctxt->sax->resolveEntity = nullptr;
    std::optional<LoadBudget> budget;
    // The budget is built only when a node or text limit is set; without one the tree builder runs
    // unwrapped.
    if (m_limits.nodes || m_limits.textBytes) budget.emplace(ctxt, m_limits);
    t_doctypeSeen = false;
    xmlParseDocument(ctxt);
    // From here this function owns the tree: it frees it on failure or hands it to a new core.
    xmlDocPtr doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    bool doctype = t_doctypeSeen;
    t_doctypeSeen = false;
    const char* exceeded = budget ? budget->Exceeded() : nullptr;
    // A refused DOCTYPE or passed limit discards whatever was built, even if the input was well
    // formed so far.
    if (doctype || exceeded) {
        if (doc) xmlFreeDoc(doc);
        // The line is read before the context is freed; these stops report no column.
        LONG line = ctxt->input ? ctxt->input->line : 0;
        xmlFreeParserCtxt(ctxt);
        return Fail(XML_ERR_USER_STOP, url, doctype ? "DTD is prohibited." : exceeded, line, 0, success);
    }
    // Ill-formed XML or namespaces fail with libxml2's last error, whose int2 holds the column.
    if (!doc || !ctxt->wellFormed || !ctxt->nsWellFormed) {
        const xmlError* error = &ctxt->lastError;
        // A missing code becomes an internal error, so a failure never carries code 0.
        LONG code = error->code ? error->code : XML_ERR_INTERNAL_ERROR;
        std::string reason = TrimReason(error->message);
        LONG line = error->line, column = error->int2;
        if (doc) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return Fail(code, url, reason, line, column, success);
    }
    xmlFreeParserCtxt(ctxt);
    // Success gives this wrapper a new core; wrappers of the old document keep the old one.
    auto fresh = std::make_shared<DocCore>();
    fresh->doc = doc;
    DropBlankText(*fresh);
    m_core = fresh;
    m_node = reinterpret_cast<xmlNodePtr>(doc);
    // Code 0 with the URL, so get_parseError after a success reports no error.
    m_error = ParseError{0, url, std::string(), 0, 0};
    if (success) *success = VARIANT_TRUE;
    return S_OK;
}

STDMETHODIMP DocumentNode::loadBytes(const BYTE* bytes, ULONG count, VARIANT_BOOL* success) {
    // A null buffer is accepted only with a zero count, which then fails as an empty document.
    if (!bytes && count) return E_POINTER;
    return Parse(reinterpret_cast<const char*>(bytes), count, std::string(), success);
}

STDMETHODIMP DocumentNode::load(VARIANT source, VARIANT_BOOL* success) {
    if (success) *success = VARIANT_FALSE;
    // Only a string path or URL is accepted.
    if (source.vt != VT_BSTR) return E_INVALIDARG;
    std::u16string path(source.bstrVal ? source.bstrVal : u"", source.bstrVal ? SysStringLen(source.bstrVal) : 0);
    std::string shown = plat::Utf16ToUtf8(path);
    std::u16string lower = plat::ToLower(path);
    if (lower.rfind(u"file:///", 0) == 0) {
        path = path.substr(7);  // "file:///c:/x" -> "/c:/x" stays a host path; "file:///C:\x" below
        if (path.size() > 2 && path[2] == u':') path = path.substr(1);
    } else if (lower.find(u"://") != std::u16string::npos) {
        return Fail(XML_IO_NETWORK_ATTEMPT, shown, "Network access is off: only files can be loaded.", 0, 0,
                    success);
    }
    std::string host;
    // The path must map to a host path; an empty or unmappable one fails like a missing file.
    if (path.empty() || plat::MapToHostPath(path, host) != 0)
        return Fail(XML_IO_LOAD_ERROR, shown, "The system cannot locate the object specified.", 0, 0, success);
    FILE* file = std::fopen(host.c_str(), "rb");
    if (!file)
        return Fail(XML_IO_LOAD_ERROR, shown, "The system cannot locate the object specified.", 0, 0, success);
    std::vector<char> data;
    char buffer[64 * 1024];
    bool tooLarge = false;
    // Reads in 64 KiB pieces and stops once the total would pass MaxBytes, so an oversized file is
    // never held whole.
    for (;;) {
        size_t got = std::fread(buffer, 1, sizeof buffer, file);
        if (got == 0) break;
        if (data.size() + got > MaxBytes()) {
            tooLarge = true;
            break;
        }
        data.insert(data.end(), buffer, buffer + got);
    }
    // The error state is read before closing, as the stream is gone after fclose.
    bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (tooLarge)
        return Fail(XML_ERR_NO_MEMORY, shown, "The document is larger than the parser accepts.", 0, 0, success);
    if (readError) return Fail(XML_IO_LOAD_ERROR, shown, "The file could not be read.", 0, 0, success);
    // shown, the path as given, becomes the URL of any parse error.
    return Parse(data.data(), data.size(), shown, success);
}

STDMETHODIMP DocumentNode::get_parseError(IXMLDOMParseError** error) {
    if (!error) return E_POINTER;
    *error = new (std::nothrow) ParseErrorObject(m_error);
    return *error ? S_OK : E_OUTOFMEMORY;
}

// Each call makes a new wrapper, even for a node already wrapped; null means allocation failed.
IXMLDOMNode* Wrap(const std::shared_ptr<DocCore>& core, xmlNodePtr node) {
    switch (node->type) {
    case XML_ELEMENT_NODE: return new (std::nothrow) ElementNode(core, node);
    case XML_DOCUMENT_NODE: return new (std::nothrow) DocumentNode(core, node);
    default: return new (std::nothrow) PlainNode(core, node);
    }
}

// Recognises this layer's nodes by the private interface id, any other implementation giving null;
// the result is borrowed, with no reference added.
NodeCore* Own(IXMLDOMNode* node) {
    if (!node) return nullptr;
    void* probe = nullptr;
    if (node->QueryInterface(IID_PlatXmlNode, &probe) != S_OK) return nullptr;
    return static_cast<NodeCore*>(probe);
}

HRESULT SetLoadLimits(IXMLDOMDocument* document, const XMLDOM_LOAD_LIMITS* limits) {
    NodeCore* own = Own(document);
    if (!own || !own->Native() || own->Native()->type != XML_DOCUMENT_NODE) return E_INVALIDARG;
    // Every document of this DOM is a DocumentNode.
    static_cast<DocumentNode*>(document)->SetLimits(limits ? *limits : XMLDOM_LOAD_LIMITS{});
    return S_OK;
}

}  // namespace

// Runs once per process however many callers there are; the external entity loader it installs
// applies to every parse in the process.
void InitLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(NoExternalLoader);
    });
}

// Null for null input and for nodes not made by this layer.
xmlNodePtr NativeNode(IXMLDOMNode* node) {
    NodeCore* own = Own(node);
    return own ? own->Native() : nullptr;
}

}  // namespace plat::xml

// Returns a new empty document holding one reference for the caller; if wrapping fails, the core
// and its document are freed with the shared pointer.
HRESULT WINAPI CreateXMLDOMDocument(IXMLDOMDocument** document) {
    if (!document) return E_POINTER;
    *document = nullptr;
    plat::xml::InitLibxml();
    auto core = std::make_shared<plat::xml::DocCore>();
    core->doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!core->doc) return E_OUTOFMEMORY;
    IXMLDOMNode* node = plat::xml::Wrap(core, reinterpret_cast<xmlNodePtr>(core->doc));
    if (!node) return E_OUTOFMEMORY;
    *document = static_cast<IXMLDOMDocument*>(node);
    return S_OK;
}

HRESULT WINAPI XMLDOMSetLoadLimits(IXMLDOMDocument* document, const XMLDOM_LOAD_LIMITS* limits) {
    // A null document is E_POINTER; one of another implementation gives E_INVALIDARG.
    if (!document) return E_POINTER;
    return plat::xml::SetLoadLimits(document, limits);
}
