// Reading an asynchronous print UI request (the XML a monitor sends through its notification
// channel) with the platform's XML DOM.
#include "platform/asyncui.h"

#include <windows.h>

#include "win/atlcomptr.h"
#include "win/msxml6.h"

namespace plat::spooler {

// Every element the parser accepts must have this namespace URI. The same name in another
// namespace, or in none, is refused by Is.
const char16_t kAsyncUiRequestNamespace[] = u"http://schemas.microsoft.com/2003/print/asyncui/v1/request";
// SendNotification compares a notification's type with this GUID to decide whether its bytes are
// an async UI request.
const GUID kAsyncUiNotificationType = {0xF6853F92, 0xEB31, 0x4E23, {0xB6, 0xE7, 0xFD, 0x69, 0x05, 0x61, 0x53, 0xF0}};

namespace {

// Takes ownership of the BSTR and frees it after copying SysStringLen characters, which keeps any
// embedded zeros. A null BSTR gives an empty string.
std::u16string Take(BSTR text) {
    std::u16string value = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return value;
}

// The node's only element child (text and comments around it allowed), null when there is none
// or more than one.
CComPtr<IXMLDOMNode> OnlyElement(IXMLDOMNode* node) {
    // The walk continues past the first element so that a second element sibling makes the result
    // null. For example, <v1><a/><b/></v1> fails.
    CComPtr<IXMLDOMNode> found, child;
    if (FAILED(node->get_firstChild(&child))) return nullptr;
    while (child) {
        DOMNodeType type = NODE_INVALID;
        // If the type cannot be read, it stays NODE_INVALID and the child is skipped.
        child->get_nodeType(&type);
        if (type == NODE_ELEMENT) {
            if (found) return nullptr;
            found = child;
        }
        CComPtr<IXMLDOMNode> next;
        // When get_nextSibling fails or there is no next sibling, next stays null and the loop
        // ends.
        child->get_nextSibling(&next);
        child = next;
    }
    return found;
}

// Both the local name and the namespace must match, while the prefix is ignored, so "r:v1" and a
// default-namespaced "v1" are treated alike.
bool Is(IXMLDOMNode* node, const char16_t* name) {
    BSTR base = nullptr, uri = nullptr;
    node->get_baseName(&base);
    node->get_namespaceURI(&uri);
    std::u16string baseName = Take(base), namespaceUri = Take(uri);
    return baseName == name && namespaceUri == kAsyncUiRequestNamespace;
}

// Returns an empty string when the attribute is missing, so a missing dll and dll="" look the same
// to the caller, which rejects both.
std::u16string Attribute(IXMLDOMNode* node, const char16_t* name) {
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    CComPtr<IXMLDOMNode> item;
    // The name is passed to getNamedItem as a BSTR, and it is freed before either return.
    BSTR key = SysAllocString(name);
    HRESULT hr = node->get_attributes(&attributes);
    if (SUCCEEDED(hr) && attributes) hr = attributes->getNamedItem(key, &item);
    SysFreeString(key);
    if (FAILED(hr) || !item) return {};
    BSTR text = nullptr;
    item->get_text(&text);
    return Take(text);
}

// Only text and CDATA sections inside.
bool HoldsOnlyText(IXMLDOMNode* node) {
    // An element with no children counts as holding only text, so an empty customUI passes with
    // empty text.
    CComPtr<IXMLDOMNode> child;
    node->get_firstChild(&child);
    while (child) {
        DOMNodeType type = NODE_INVALID;
        child->get_nodeType(&type);
        if (type != NODE_TEXT && type != NODE_CDATA_SECTION) return false;
        CComPtr<IXMLDOMNode> next;
        child->get_nextSibling(&next);
        child = next;
    }
    return true;
}

}  // namespace

// The request is cleared first so that every failure leaves it empty, and it is replaced whole
// only on success. Every format fault returns ERROR_INVALID_DATA.
DWORD ParseAsyncUiRequest(const BYTE* data, size_t size, AsyncUiRequest& request) {
    request = AsyncUiRequest{};
    // The bytes are UTF-16, so a count under 2, an odd count, or one above kMaxAsyncUiRequestBytes
    // is refused.
    if (!data || size < 2 || size % 2 || size > kMaxAsyncUiRequestBytes) return ERROR_INVALID_DATA;
    // Only one trailing zero character is dropped. For example, 10 bytes ending in 00 00 load as
    // 8.
    if (data[size - 2] == 0 && data[size - 1] == 0) size -= 2;  // the terminating zero
    CComPtr<IXMLDOMDocument> document;
    if (FAILED(CreateXMLDOMDocument(&document))) return ERROR_INVALID_DATA;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadBytes returns S_FALSE when it cannot parse the bytes, so any result other than S_OK is
    // refused, as is loaded being false.
    if (document->loadBytes(data, static_cast<ULONG>(size), &loaded) != S_OK || !loaded) return ERROR_INVALID_DATA;
    CComPtr<IXMLDOMElement> root;
    if (FAILED(document->get_documentElement(&root)) || !root || !Is(root, u"asyncPrintUIRequest"))
        return ERROR_INVALID_DATA;
    // The required shape is asyncPrintUIRequest, then v1, then requestOpen, then customUI, each
    // being the only element inside its parent.
    CComPtr<IXMLDOMNode> v1 = OnlyElement(root);
    if (!v1 || !Is(v1, u"v1")) return ERROR_INVALID_DATA;
    CComPtr<IXMLDOMNode> open = OnlyElement(v1);
    if (!open || !Is(open, u"requestOpen")) return ERROR_INVALID_DATA;
    CComPtr<IXMLDOMNode> custom = OnlyElement(open);
    if (!custom || !Is(custom, u"customUI") || !HoldsOnlyText(custom)) return ERROR_INVALID_DATA;
    AsyncUiRequest result;
    result.dll = Attribute(custom, u"dll");
    result.entryPoint = Attribute(custom, u"entrypoint");
    result.bidi = Attribute(custom, u"bidi");
    BSTR text = nullptr;
    // get_text joins the text and CDATA children that HoldsOnlyText allowed.
    custom->get_text(&text);
    result.text = Take(text);
    // dll and entrypoint are required, while bidi may be empty.
    if (result.dll.empty() || result.entryPoint.empty()) return ERROR_INVALID_DATA;
    request = std::move(result);
    return ERROR_SUCCESS;
}

}  // namespace plat::spooler
