// DOM access of the data-binding runtime: documents in and out, namespaced elements and
// attributes.
#include "altova/XmlRuntime.h"

#include "altova/Exception.h"
#include "platform/src/xml/XmlDom.h"
#include "platform/text.h"
#include "win/comdef.h"

#include <libxml/encoding.h>
#include <libxml/xmlsave.h>

namespace altova {
namespace xml {

// Namespace URI of the XML Schema instance attributes such as xsi:type and xsi:nil.
const char16_t kXsiNamespace[] = u"http://www.w3.org/2001/XMLSchema-instance";

namespace {

// A BSTR owned for the length of a call.
class Bstr {
public:
    Bstr() = default;
    // Copies the text with its explicit length, so embedded null characters survive. A null result
    // from the allocator is reported as out of memory rather than left as an empty string.
    explicit Bstr(const std::u16string& text) : m_text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
        if (!m_text) throw _com_error(E_OUTOFMEMORY);
    }
    // SysFreeString ignores a null BSTR, so a default-constructed Bstr that never received a value
    // is freed without harm.
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    // Lets COM getters write their result straight into the held pointer. Use it only on an empty
    // Bstr: any string held before is overwritten without being freed.
    BSTR* operator&() { return &m_text; }
    operator BSTR() const { return m_text; }
    // A null BSTR, which the getters return for "no value", reads as an empty string. The length
    // comes from SysStringLen, so embedded nulls are kept.
    std::u16string str() const { return m_text ? std::u16string(m_text, SysStringLen(m_text)) : std::u16string(); }

private:
    BSTR m_text = nullptr;
};

// Only failure codes throw; success codes such as S_FALSE pass through unchanged.
void Check(HRESULT hr) {
    if (FAILED(hr)) throw _com_error(hr);
}

// Non-element nodes never match. An empty uri matches elements in no namespace, because a missing
// namespace reads back as an empty string.
bool Matches(IXMLDOMNode* node, const std::u16string& uri, const std::u16string& localName) {
    DOMNodeType type = NODE_INVALID;
    Check(node->get_nodeType(&type));
    if (type != NODE_ELEMENT) return false;
    return GetLocalName(node) == localName && GetNamespaceURI(node) == uri;
}

CComPtr<IXMLDOMElement> AsElement(IXMLDOMNode* node) {
    CComPtr<IXMLDOMElement> element;
    // A node that reports NODE_ELEMENT but does not expose IXMLDOMElement makes QueryInterface
    // fail, which throws here.
    Check(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element)));
    return element;
}

// Allows 1 to 40 ASCII letters, digits and the characters - _ . : only. The name is spliced into
// the hand-written declaration and passed to libxml2, so quotes, spaces and angle brackets are
// kept out. For example, "ISO-8859-1" passes and "UTF 8" fails on the space.
bool IsSafeEncodingName(const std::u16string& name) {
    if (name.empty() || name.size() > 40) return false;
    for (char16_t c : name) {
        bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                  c == u'_' || c == u'.' || c == u':';
        if (!ok) return false;
    }
    return true;
}

// The tree of a document (no declaration) in the encoding libxml2 is given.
std::string SerializeTree(xmlDocPtr doc, const char* encoding, bool pretty) {
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) throw _com_error(E_OUTOFMEMORY);
    // The declaration is left out because SaveDocument writes its own in front of the body.
    int options = XML_SAVE_NO_DECL | (pretty ? XML_SAVE_FORMAT : 0);
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, encoding, options);
    // libxml2 returns no save context when it has no converter for the encoding.
    if (!save) {
        xmlBufferFree(buffer);
        throw DataTargetUnavailableException(u"The document could not be written in that encoding.");
    }
    // A negative result means the save failed. The buffer is copied only on success, and it is
    // freed on both paths before any exception is thrown.
    long written = xmlSaveDoc(save, doc);
    xmlSaveClose(save);
    std::string out;
    if (written >= 0) out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    if (written < 0) throw DataTargetUnavailableException(u"The document could not be written.");
    return out;
}

}  // namespace

CComPtr<IXMLDOMDocument> CreateDocument() {
    CComPtr<IXMLDOMDocument> document;
    HRESULT hr = CreateXMLDOMDocument(&document);
    // A success code with a null document is treated the same as a failure.
    if (FAILED(hr) || !document) throw DataTargetUnavailableException(u"The XML DOM document could not be created.");
    return document;
}

namespace {

// Must run before load or loadBytes so that the limits apply to the parse.
void Limit(IXMLDOMDocument* document, const XMLDOM_LOAD_LIMITS& limits) {
    HRESULT hr = XMLDOMSetLoadLimits(document, &limits);
    if (FAILED(hr)) throw _com_error(hr);
}

CComPtr<IXMLDOMDocument> Loaded(CComPtr<IXMLDOMDocument> document, HRESULT hr, VARIANT_BOOL ok,
                                const std::u16string& location) {
    if (SUCCEEDED(hr) && ok == VARIANT_TRUE) return document;
    std::u16string reason = u"the document could not be loaded";
    CComPtr<IXMLDOMParseError> error;
    if (SUCCEEDED(hr) && SUCCEEDED(document->get_parseError(&error)) && error) {
        Bstr text;
        if (SUCCEEDED(error->get_reason(&text)) && !text.str().empty()) reason = text.str();
        LONG line = 0;
        if (SUCCEEDED(error->get_line(&line)) && line > 0) reason += u" (line " + plat::Utf8ToUtf16(std::to_string(line)) + u")";
    }
    throw DataSourceUnavailableException(u"Error loading \"" + location + u"\": " + reason);
}

}  // namespace

CComPtr<IXMLDOMDocument> LoadDocument(const std::u16string& location, const XMLDOM_LOAD_LIMITS* limits) {
    CComPtr<IXMLDOMDocument> document = CreateDocument();
    if (limits) Limit(document, *limits);
    Bstr path(location);
    // The VARIANT only borrows the string owned by path, so it is deliberately not cleared;
    // clearing it would free the string a second time.
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = path;
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = document->load(source, &ok);
    return Loaded(document, hr, ok, location);
}

CComPtr<IXMLDOMDocument> LoadDocument(const BYTE* bytes, size_t count, const XMLDOM_LOAD_LIMITS* limits) {
    CComPtr<IXMLDOMDocument> document = CreateDocument();
    if (limits) Limit(document, *limits);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // loadBytes takes a ULONG, so sizes above 4 GiB are refused with E_INVALIDARG. Loaded then
    // skips the parse error and reports the generic reason for "bytes".
    HRESULT hr = count > 0xFFFFFFFFull ? E_INVALIDARG : document->loadBytes(bytes, static_cast<ULONG>(count), &ok);
    return Loaded(document, hr, ok, u"bytes");
}

std::vector<BYTE> SaveDocument(IXMLDOMNode* document, const std::u16string& encoding, bool pretty, bool bigEndian,
                               bool byteOrderMark, bool declaration) {
    // Only document nodes created by this layer have a libxml2 tree behind them; any other node is
    // rejected.
    xmlNodePtr native = plat::xml::NativeNode(document);
    if (!native || native->type != XML_DOCUMENT_NODE)
        throw DataTargetUnavailableException(u"The node to save is not a document.");
    if (!IsSafeEncodingName(encoding)) throw DataTargetUnavailableException(u"Unknown encoding \"" + encoding + u"\".");
    xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(native);
    std::string name = plat::Utf16ToUtf8(encoding);
    std::string head;
    // The declaration uses the encoding name exactly as the caller spelled it, not a normalised
    // form.
    if (declaration) head = "<?xml version=\"1.0\" encoding=\"" + name + "\"?>\n";

    // Names are compared case-insensitively, so "utf-16le" counts as UTF-16LE.
    bool utf16 = plat::EqualsNoCase(encoding, u"UTF-16") || plat::EqualsNoCase(encoding, u"UTF-16LE") ||
                 plat::EqualsNoCase(encoding, u"UTF-16BE");
    bool utf8 = plat::EqualsNoCase(encoding, u"UTF-8");
    std::vector<BYTE> out;
    if (utf16) {
        // An explicit LE or BE in the name overrides the bigEndian flag. Plain "UTF-16" follows
        // the flag.
        if (plat::EqualsNoCase(encoding, u"UTF-16LE")) bigEndian = false;
        if (plat::EqualsNoCase(encoding, u"UTF-16BE")) bigEndian = true;
        // The tree is serialised as UTF-8 and then converted, so the declaration is encoded in
        // UTF-16 along with the body.
        std::u16string text = plat::Utf8ToUtf16(head + SerializeTree(doc, "UTF-8", pretty));
        if (byteOrderMark) {
            // The byte order mark is FE FF for big-endian and FF FE for little-endian.
            out.push_back(bigEndian ? 0xFE : 0xFF);
            out.push_back(bigEndian ? 0xFF : 0xFE);
        }
        out.reserve(out.size() + text.size() * 2);
        for (char16_t c : text) {
            // Each UTF-16 code unit is split into two bytes, so surrogate pairs pass through
            // unchanged. For example, 0x00E9 gives 00 E9 big-endian and E9 00 little-endian.
            BYTE hi = static_cast<BYTE>(c >> 8), lo = static_cast<BYTE>(c & 0xFF);
            out.push_back(bigEndian ? hi : lo);
            out.push_back(bigEndian ? lo : hi);
        }
        return out;
    }
    std::string body;
    if (utf8) {
        body = SerializeTree(doc, "UTF-8", pretty);
        // The UTF-8 byte order mark goes in front of the declaration.
        if (byteOrderMark) out = {0xEF, 0xBB, 0xBF};
    } else {
        // The handler lookup only probes whether libxml2 knows the encoding, so an unknown name
        // fails with a clear message before any serialisation. The handler is closed straight
        // away.
        xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
        if (!handler) throw DataTargetUnavailableException(u"Unknown encoding \"" + encoding + u"\".");
        xmlCharEncCloseFunc(handler);
        body = SerializeTree(doc, name.c_str(), pretty);
    }
    // The declaration is written as plain ASCII bytes in front of the body, whatever the target
    // encoding.
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::u16string GetNamespaceURI(IXMLDOMNode* node) {
    Bstr text;
    Check(node->get_namespaceURI(&text));
    return text.str();
}

std::u16string GetLocalName(IXMLDOMNode* node) {
    Bstr text;
    // baseName is the local part of the name, without any prefix.
    Check(node->get_baseName(&text));
    return text.str();
}

std::u16string GetText(IXMLDOMNode* node) {
    Bstr text;
    Check(node->get_text(&text));
    return text.str();
}

void SetText(IXMLDOMNode* node, const std::u16string& text) {
    Bstr value(text);
    Check(node->put_text(value));
}

// Skips text, comment and processing-instruction children. Returns null when no child element
// exists.
CComPtr<IXMLDOMElement> FirstElementChild(IXMLDOMNode* parent) {
    CComPtr<IXMLDOMNode> child;
    Check(parent->get_firstChild(&child));
    while (child) {
        DOMNodeType type = NODE_INVALID;
        Check(child->get_nodeType(&type));
        if (type == NODE_ELEMENT) return AsElement(child);
        CComPtr<IXMLDOMNode> next;
        Check(child->get_nextSibling(&next));
        child = std::move(next);
    }
    return CComPtr<IXMLDOMElement>();
}

// index is zero-based and counts only matching children. For example, with children a, b, a and
// index 1, the second a is returned. Null means there are fewer matches than index + 1.
CComPtr<IXMLDOMElement> FindChildElement(IXMLDOMNode* parent, const std::u16string& uri,
                                         const std::u16string& localName, size_t index) {
    CComPtr<IXMLDOMNode> child;
    Check(parent->get_firstChild(&child));
    while (child) {
        if (Matches(child, uri, localName)) {
            if (index == 0) return AsElement(child);
            --index;
        }
        CComPtr<IXMLDOMNode> next;
        Check(child->get_nextSibling(&next));
        child = std::move(next);
    }
    return CComPtr<IXMLDOMElement>();
}

// Finds the next sibling with the same local name and namespace as element, skipping all others. A
// null element gives null.
CComPtr<IXMLDOMElement> NextSiblingElement(IXMLDOMElement* element) {
    if (!element) return CComPtr<IXMLDOMElement>();
    std::u16string uri = GetNamespaceURI(element), localName = GetLocalName(element);
    CComPtr<IXMLDOMNode> sibling;
    Check(element->get_nextSibling(&sibling));
    while (sibling) {
        if (Matches(sibling, uri, localName)) return AsElement(sibling);
        CComPtr<IXMLDOMNode> next;
        Check(sibling->get_nextSibling(&next));
        sibling = std::move(next);
    }
    return CComPtr<IXMLDOMElement>();
}

// Uses the same matching as FindChildElement, so the count bounds the indexes that
// FindChildElement accepts.
size_t CountChildElements(IXMLDOMNode* parent, const std::u16string& uri, const std::u16string& localName) {
    size_t count = 0;
    CComPtr<IXMLDOMNode> child;
    Check(parent->get_firstChild(&child));
    while (child) {
        if (Matches(child, uri, localName)) ++count;
        CComPtr<IXMLDOMNode> next;
        Check(child->get_nextSibling(&next));
        child = std::move(next);
    }
    return count;
}

namespace {

CComPtr<IXMLDOMDocument> OwnerOf(IXMLDOMNode* node) {
    CComPtr<IXMLDOMDocument> document;
    // A document node has no owner document in the DOM, so a document passed as the node is used
    // as its own owner.
    HRESULT hr = node->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&document));
    if (SUCCEEDED(hr)) return document;
    Check(node->get_ownerDocument(&document));
    if (!document) throw _com_error(E_UNEXPECTED);
    return document;
}

// name may carry a prefix ("p:item"). The node is created in the document but not attached to any
// parent.
CComPtr<IXMLDOMNode> MakeNode(IXMLDOMDocument* document, DOMNodeType kind, const std::u16string& name,
                              const std::u16string& uri) {
    VARIANT type;
    VariantInit(&type);
    type.vt = VT_I4;
    type.lVal = kind;
    Bstr bname(name), buri(uri);
    CComPtr<IXMLDOMNode> node;
    Check(document->createNode(type, bname, buri, &node));
    return node;
}

}  // namespace

// parent may be a document or an element. The new element is appended after any existing children.
CComPtr<IXMLDOMElement> AppendElement(IXMLDOMNode* parent, const std::u16string& uri,
                                      const std::u16string& qualifiedName) {
    CComPtr<IXMLDOMDocument> document = OwnerOf(parent);
    CComPtr<IXMLDOMNode> node = MakeNode(document, NODE_ELEMENT, qualifiedName, uri);
    Check(parent->appendChild(node, nullptr));
    return AsElement(node);
}

void SetAttribute(IXMLDOMElement* element, const std::u16string& uri, const std::u16string& qualifiedName,
                  const std::u16string& value) {
    // With no namespace a plain setAttribute is enough. Otherwise the attribute is built as a
    // namespaced node, and setNamedItem replaces an existing attribute with the same name.
    if (uri.empty()) {
        Bstr name(qualifiedName), text(value);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = text;
        Check(element->setAttribute(name, v));
        return;
    }
    CComPtr<IXMLDOMDocument> document = OwnerOf(element);
    CComPtr<IXMLDOMNode> attribute = MakeNode(document, NODE_ATTRIBUTE, qualifiedName, uri);
    SetText(attribute, value);
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    Check(element->get_attributes(&attributes));
    if (!attributes) throw _com_error(E_UNEXPECTED);
    Check(attributes->setNamedItem(attribute, nullptr));
}

// Looks the attribute up by local name and namespace; an empty uri means no namespace. When the
// attribute is absent it returns false and leaves value untouched.
bool GetAttribute(IXMLDOMElement* element, const std::u16string& uri, const std::u16string& localName,
                  std::u16string& value) {
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    Check(element->get_attributes(&attributes));
    if (!attributes) return false;
    Bstr name(localName), ns(uri);
    CComPtr<IXMLDOMNode> attribute;
    Check(attributes->getQualifiedItem(name, ns, &attribute));
    if (!attribute) return false;
    value = GetText(attribute);
    return true;
}

}  // namespace xml
}  // namespace altova
