// The DOM stand-in: loading, whitespace, namespaces, creation and appending, attributes, errors.
#include <windows.h>
#include "win/atlcomptr.h"
#include "win/msxml6.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies the BSTR using SysStringLen, so embedded zeros are kept, then frees it. Each getter's
// output should be passed here exactly once. A null BSTR gives an empty string.
std::u16string Take(BSTR text) {
    std::u16string out = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return out;
}

// Makes a fresh document and loads the bytes into it. The document is returned even when loading
// fails, so tests can read its parse error. The load result is written to ok only when a pointer
// is given. Creation is checked with EXPECT_EQ, not ASSERT_EQ.
CComPtr<IXMLDOMDocument> Parse(const std::string& text, VARIANT_BOOL* ok = nullptr) {
    CComPtr<IXMLDOMDocument> doc;
    EXPECT_EQ(CreateXMLDOMDocument(&doc), S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadBytes takes an explicit length, so the text needs no terminating zero.
    doc->loadBytes(reinterpret_cast<const BYTE*>(text.data()), static_cast<ULONG>(text.size()), &loaded);
    if (ok) *ok = loaded;
    return doc;
}

// Returns the node's qualified name. The prefix is kept, as the u"a:Root" check shows.
std::u16string Name(IXMLDOMNode* node) {
    BSTR text = nullptr;
    EXPECT_EQ(node->get_nodeName(&text), S_OK);
    return Take(text);
}

// The input puts a comment before the root, uses a prefixed root with its own declaration, and has
// only-whitespace text between the child elements.
TEST(XmlDom, LoadsBytesDropsBlankTextAndGivesQualifiedNames) {
    VARIANT_BOOL ok;
    auto doc = Parse("<?xml version=\"1.0\"?>\n<!-- c --><a:Root xmlns:a=\"urn:a\">\n  <a:X> 12 </a:X>\n  <Y/>\n</a:Root>", &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(doc->get_documentElement(&root), S_OK);
    EXPECT_EQ(Name(root), u"a:Root");
    BSTR text = nullptr;
    // baseName drops the prefix that nodeName keeps.
    root->get_baseName(&text);
    EXPECT_EQ(Take(text), u"Root");
    // Take has already freed the previous BSTR, so reusing text leaks nothing.
    root->get_namespaceURI(&text);
    EXPECT_EQ(Take(text), u"urn:a");
    CComPtr<IXMLDOMNodeList> children;
    ASSERT_EQ(root->get_childNodes(&children), S_OK);
    LONG length = 0;
    // Only the two elements are counted; the newline-and-indent runs between them make no nodes.
    children->get_length(&length);
    EXPECT_EQ(length, 2);  // the blank text between the elements is gone
    CComPtr<IXMLDOMNode> x;
    children->get_item(0, &x);
    x->get_text(&text);
    EXPECT_EQ(Take(text), u" 12 ");  // text inside an element stays as it is
    CComPtr<IXMLDOMNode> y;
    children->get_item(1, &y);
    // Y has no prefix and no default namespace is declared, so its namespace URI is empty.
    y->get_namespaceURI(&text);
    EXPECT_EQ(Take(text), u"");
    CComPtr<IXMLDOMNode> none;
    // Reading past the end is not an error. It reports S_FALSE and leaves the out pointer null.
    EXPECT_EQ(children->get_item(2, &none), S_FALSE);
    EXPECT_EQ(none.p, nullptr);
    // The comment before the root is the document's first child.
    CComPtr<IXMLDOMNode> first;
    // The XML declaration yields no node ahead of the comment.
    doc->get_firstChild(&first);
    DOMNodeType type;
    first->get_nodeType(&type);
    EXPECT_EQ(type, NODE_COMMENT);
}

TEST(XmlDom, ParseErrorGivesReasonAndLeavesDocumentEmpty) {
    VARIANT_BOOL ok = VARIANT_TRUE;
    // ok starts as VARIANT_TRUE, so the next check shows that Parse really wrote VARIANT_FALSE.
    auto doc = Parse("<Root><Open></Root>", &ok);
    EXPECT_EQ(ok, VARIANT_FALSE);
    CComPtr<IXMLDOMElement> root;
    // After a failed load there is no document element, and the getter reports S_FALSE.
    EXPECT_EQ(doc->get_documentElement(&root), S_FALSE);
    CComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(doc->get_parseError(&error), S_OK);
    LONG code = 0;
    error->get_errorCode(&code);
    // Only a nonzero code is required; its exact value is not pinned.
    EXPECT_NE(code, 0);
    BSTR reason = nullptr;
    error->get_reason(&reason);
    // Only this part of the reason is matched, so the wording around it may change.
    EXPECT_NE(Take(reason).find(u"Premature end of data in tag Root"), std::u16string::npos);
    LONG line = 0;
    error->get_line(&line);
    EXPECT_EQ(line, 1);
}

TEST(XmlDom, CreatesAndAppendsNamespacedElementsWithoutRepeatingDeclarations) {
    CComPtr<IXMLDOMDocument> doc;
    ASSERT_EQ(CreateXMLDOMDocument(&doc), S_OK);
    // The node type travels as a VT_I4 variant here. The attribute-map test passes it as VT_I2, so
    // createNode accepts both widths.
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_I4;
    element.lVal = NODE_ELEMENT;
    // These BSTRs belong to the test and are freed at its end.
    BSTR rootName = SysAllocString(u"s:Root"), ns = SysAllocString(u"urn:s"), childName = SysAllocString(u"s:Child");
    CComPtr<IXMLDOMNode> root, child, child2;
    ASSERT_EQ(doc->createNode(element, rootName, ns, &root), S_OK);
    // A null last argument means the caller does not want the appended node back.
    ASSERT_EQ(doc->appendChild(root, nullptr), S_OK);
    ASSERT_EQ(doc->createNode(element, childName, ns, &child), S_OK);
    ASSERT_EQ(root->appendChild(child, nullptr), S_OK);
    // A second document element and a cycle are refused.
    ASSERT_EQ(doc->createNode(element, childName, ns, &child2), S_OK);
    // The document already has a root, so a second element directly under it is refused.
    EXPECT_EQ(doc->appendChild(child2, nullptr), E_FAIL);
    // root is an ancestor of child, so putting it under child would make a cycle. This is refused
    // with E_FAIL.
    EXPECT_EQ(child->appendChild(root, nullptr), E_FAIL);
    // A prefixed name needs a namespace.
    CComPtr<IXMLDOMNode> bad;
    // The name has the s: prefix but no namespace is given, which gives E_INVALIDARG instead of a
    // node.
    EXPECT_EQ(doc->createNode(element, childName, nullptr, &bad), E_INVALIDARG);
    BSTR text = SysAllocString(u"a < b & c");
    // The < and & are stored as plain text, not parsed as markup.
    ASSERT_EQ(child->put_text(text), S_OK);
    SysFreeString(text);
    BSTR got = nullptr;
    root->get_text(&got);
    // An element's text joins the text of its descendants. Only child holds text, so root's text
    // equals it.
    EXPECT_EQ(Take(got), u"a < b & c");
    // A node of another document is refused.
    CComPtr<IXMLDOMDocument> other;
    CreateXMLDOMDocument(&other);
    CComPtr<IXMLDOMNode> foreign;
    other->createNode(element, childName, ns, &foreign);
    // A node from another document gets E_INVALIDARG, unlike the E_FAIL of the structural refusals
    // above.
    EXPECT_EQ(root->appendChild(foreign, nullptr), E_INVALIDARG);
    SysFreeString(rootName);
    SysFreeString(ns);
    SysFreeString(childName);
}

TEST(XmlDom, DetachedSubtreesGoWithTheirDocument) {
    CComPtr<IXMLDOMDocument> doc;
    ASSERT_EQ(CreateXMLDOMDocument(&doc), S_OK);
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_I4;
    element.lVal = NODE_ELEMENT;
    BSTR outerName = SysAllocString(u"Outer"), innerName = SysAllocString(u"Inner");
    // Several detached elements, each holding others made the same way, none ever in the tree.
    for (int i = 0; i < 8; ++i) {
        CComPtr<IXMLDOMNode> outer, inner, innermost;
        // An unprefixed name needs no namespace, so null is accepted here.
        ASSERT_EQ(doc->createNode(element, outerName, nullptr, &outer), S_OK);
        ASSERT_EQ(doc->createNode(element, innerName, nullptr, &inner), S_OK);
        ASSERT_EQ(doc->createNode(element, innerName, nullptr, &innermost), S_OK);
        ASSERT_EQ(inner->appendChild(innermost, nullptr), S_OK);
        ASSERT_EQ(outer->appendChild(inner, nullptr), S_OK);
        BSTR text = SysAllocString(u"x");
        // Setting text twice replaces the first text node. The removed node must still be freed
        // exactly once.
        innermost->put_text(text);
        innermost->put_text(text);  // the first text node is taken out again
        SysFreeString(text);
    }
    SysFreeString(outerName);
    SysFreeString(innerName);
    // The loop's CComPtrs are gone by now, so the document is the only owner left of these
    // detached subtrees.
    doc.Release();  // frees every node once (AddressSanitizer watches)
}

TEST(XmlDom, ReplacedAttributeKeepsItsNamespaceAfterTheElementMoves) {
    CComPtr<IXMLDOMDocument> doc;
    ASSERT_EQ(CreateXMLDOMDocument(&doc), S_OK);
    VARIANT element, attribute;
    VariantInit(&element);
    element.vt = VT_I4;
    element.lVal = NODE_ELEMENT;
    // Copies the element variant and changes only lVal, so vt stays VT_I4.
    attribute = element;
    attribute.lVal = NODE_ATTRIBUTE;
    BSTR ns = SysAllocString(u"urn:s"), rootName = SysAllocString(u"s:Root"), name = SysAllocString(u"s:E"),
         attrName = SysAllocString(u"s:a");
    CComPtr<IXMLDOMNode> root, e, first, second, placed;
    ASSERT_EQ(doc->createNode(element, rootName, ns, &root), S_OK);
    ASSERT_EQ(doc->appendChild(root, nullptr), S_OK);
    ASSERT_EQ(doc->createNode(element, name, ns, &e), S_OK);
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    ASSERT_EQ(e->get_attributes(&attributes), S_OK);
    ASSERT_EQ(doc->createNode(attribute, attrName, ns, &first), S_OK);
    // placed receives the attribute node as stored in the map.
    ASSERT_EQ(attributes->setNamedItem(first, &placed), S_OK);
    ASSERT_EQ(doc->createNode(attribute, attrName, ns, &second), S_OK);
    // second has the same qualified name and namespace, so it replaces first. placed keeps a
    // reference to the removed node.
    ASSERT_EQ(attributes->setNamedItem(second, nullptr), S_OK);  // the placed one is taken out
    // Under a parent that declares the same namespace, the element drops its own declaration.
    ASSERT_EQ(root->appendChild(e, nullptr), S_OK);
    BSTR uri = nullptr;
    // The removed attribute must still report its own namespace after e is moved under root and
    // its declarations change.
    ASSERT_EQ(placed->get_namespaceURI(&uri), S_OK);
    EXPECT_EQ(Take(uri), u"urn:s");
    // Frees all four BSTRs through one braced list.
    for (BSTR b : {ns, rootName, name, attrName}) SysFreeString(b);
}

TEST(XmlDom, NamespacedAttributesThroughTheAttributeMap) {
    // The root has one ordinary attribute besides its namespace declaration.
    auto doc = Parse("<r:Root xmlns:r=\"urn:r\" plain=\"1\"/>");
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(doc->get_documentElement(&root), S_OK);
    VARIANT kind;
    VariantInit(&kind);
    // Same node type as before, but passed as VT_I2.
    kind.vt = VT_I2;
    kind.iVal = NODE_ATTRIBUTE;
    BSTR name = SysAllocString(u"xsi:schemaLocation"), ns = SysAllocString(u"http://www.w3.org/2001/XMLSchema-instance");
    CComPtr<IXMLDOMNode> attribute;
    ASSERT_EQ(doc->createNode(kind, name, ns, &attribute), S_OK);
    BSTR value = SysAllocString(u"urn:r r.xsd");
    // On an attribute node, put_text sets the attribute's value.
    attribute->put_text(value);
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    ASSERT_EQ(root->get_attributes(&attributes), S_OK);
    ASSERT_EQ(attributes->setNamedItem(attribute, nullptr), S_OK);
    LONG length = 0;
    attributes->get_length(&length);
    // 2 means plain plus the new attribute; the xmlns:r declaration is not counted as a map entry.
    EXPECT_EQ(length, 2);
    BSTR local = SysAllocString(u"schemaLocation");
    CComPtr<IXMLDOMNode> found;
    // Lookup is by local name and namespace URI, not by the qualified name.
    ASSERT_EQ(attributes->getQualifiedItem(local, ns, &found), S_OK);
    EXPECT_EQ(Name(found), u"xsi:schemaLocation");
    BSTR got = nullptr;
    found->get_text(&got);
    EXPECT_EQ(Take(got), u"urn:r r.xsd");
    // Setting it again replaces it, and the replaced node stays usable.
    BSTR value2 = SysAllocString(u"urn:r other.xsd");
    CComPtr<IXMLDOMNode> again;
    doc->createNode(kind, name, ns, &again);
    again->put_text(value2);
    // Same local name and namespace, so the entry is replaced and the length stays 2.
    ASSERT_EQ(attributes->setNamedItem(again, nullptr), S_OK);
    attributes->get_length(&length);
    EXPECT_EQ(length, 2);
    // found is the replaced node, and it keeps its old value.
    found->get_text(&got);
    EXPECT_EQ(Take(got), u"urn:r r.xsd");
    VARIANT plain;
    BSTR plainName = SysAllocString(u"plain");
    // getAttribute returns the value as a BSTR inside the VARIANT. VariantClear frees it.
    EXPECT_EQ(root->getAttribute(plainName, &plain), S_OK);
    EXPECT_EQ(plain.vt, VT_BSTR);
    VariantClear(&plain);
    for (BSTR b : {name, ns, value, local, value2, plainName}) SysFreeString(b);
}

TEST(XmlDom, LoadFromFileAndRefusedUrls) {
    CComPtr<IXMLDOMDocument> doc;
    CreateXMLDOMDocument(&doc);
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    // An http URL: the load is refused with S_FALSE and ok set false, and the reason names the
    // refusal.
    source.bstrVal = SysAllocString(u"http://127.0.0.1:9/x.xml");
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc->load(source, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    CComPtr<IXMLDOMParseError> error;
    doc->get_parseError(&error);
    BSTR reason = nullptr;
    error->get_reason(&reason);
    EXPECT_NE(Take(reason).find(u"Network access is off"), std::u16string::npos);
    // VariantClear frees bstrVal and resets vt to VT_EMPTY, so vt has to be set again.
    VariantClear(&source);
    source.vt = VT_BSTR;
    // A file path that does not exist. Only the S_FALSE result is checked, not a reason.
    source.bstrVal = SysAllocString(u"/nonexistent/folder/x.xml");
    EXPECT_EQ(doc->load(source, &ok), S_FALSE);
    VariantClear(&source);
}

}  // namespace
