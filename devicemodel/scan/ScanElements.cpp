// Element access of the scan document readers and writers.
#include "devicemodel/scan/ScanElements.h"

#include "devicemodel/binding/SchemaNamespaces.h"
#include "devicemodel/documents/XmlDocument.h"

#include "altova/Conversions.h"
#include "altova/XmlRuntime.h"

#include <cstdint>
#include <limits>
#include <string>

namespace QVDeviceModel {
namespace ScanElements {

namespace {

// The element's value as a 64-bit integer within [low, high]; CXmlNotAccessibleException
// otherwise.
int64_t ReadRange(const altova::TypeBase& element, int64_t low, int64_t high) {
    // An empty element raises the same exception as a malformed or out-of-range one, so every
    // reader built on ReadRange answers a missing integer as information the device did not
    // supply.
    if (!element) throw CXmlNotAccessibleException("integer element missing");
    const std::u16string name = altova::xml::GetLocalName(element.GetNode());
    // The local name is narrowed one code unit at a time only to build the exception's message
    // text.
    const std::string narrow(name.begin(), name.end());
    int64_t value = 0;
    try {
        value = altova::ParseInt64(altova::xml::GetText(element.GetNode()));
    } catch (const altova::ConversionException&) {
        // The library's conversion error is rethrown as the element-access exception, carrying the
        // element's name, so callers catch a single exception type.
        throw CXmlNotAccessibleException("malformed integer in " + narrow);
    }
    // Both bounds are inclusive. For example, a text of "-1" read through ReadNonNegative (low 0)
    // raises "integer out of range", and "4294967296" read through ReadUnsigned is above
    // 0xFFFFFFFF and raises too.
    if (value < low || value > high) throw CXmlNotAccessibleException("integer out of range in " + narrow);
    return value;
}

}  // namespace

altova::TypeBase Child(const altova::TypeBase& parent, const char16_t* localName, size_t index) {
    // An empty parent gives an empty result, so a chain of Child calls over a missing path needs a
    // single check at its end.
    if (!parent) return altova::TypeBase();
    CComPtr<IXMLDOMElement> found =
        altova::xml::FindChildElement(parent.GetNode(), SchemaNamespaces::kScan, localName, index);
    return altova::TypeBase(found.p);
}

altova::TypeBase Require(const altova::TypeBase& parent, const char16_t* localName, const char* what) {
    altova::TypeBase child = Child(parent, localName);
    // Require is Child with index 0 plus a throw, so optional elements use Child and mandatory
    // ones use Require.
    if (!child) throw CXmlNotAccessibleException(what);
    return child;
}

std::vector<altova::TypeBase> Children(const altova::TypeBase& parent, const char16_t* localName) {
    std::vector<altova::TypeBase> children;
    if (!parent) return children;
    // Starts at the first matching child and follows NextSiblingElement until it returns null,
    // keeping each element in document order.
    for (CComPtr<IXMLDOMElement> at =
             altova::xml::FindChildElement(parent.GetNode(), SchemaNamespaces::kScan, localName, 0);
         at; at = altova::xml::NextSiblingElement(at))
        children.emplace_back(at.p);
    return children;
}

altova::TypeBase Append(const altova::TypeBase& parent, const char16_t* localName) {
    std::u16string name = localName;
    BSTR prefix = nullptr;
    // When the parent has a non-empty prefix, the new element takes it. For example, a parent
    // "scan:ScanSettings" and "Width" give "scan:Width"; an unprefixed parent gives plain "Width".
    if (parent.GetNode()->get_prefix(&prefix) == S_OK && prefix) {
        std::u16string given(prefix, SysStringLen(prefix));
        if (!given.empty()) name = given + u":" + name;
    }
    // The BSTR is freed whenever get_prefix filled it, whether or not the call reported S_OK.
    if (prefix) SysFreeString(prefix);
    CComPtr<IXMLDOMElement> child = altova::xml::AppendElement(parent.GetNode(), SchemaNamespaces::kScan, name);
    return altova::TypeBase(child.p);
}

void AppendText(const altova::TypeBase& parent, const char16_t* localName, const std::u16string& text) {
    altova::TypeBase child = Append(parent, localName);
    child.SetText(text);
}

LONG ReadInt(const altova::TypeBase& element) {
    // The range is the full int32 range, so the cast to LONG keeps the value unchanged.
    return static_cast<LONG>(
        ReadRange(element, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

LONG ReadNonNegative(const altova::TypeBase& element) {
    return static_cast<LONG>(ReadRange(element, 0, std::numeric_limits<int32_t>::max()));
}

ULONG ReadUnsigned(const altova::TypeBase& element) {
    // The uint32 maximum lies within int64, so the range check covers every ULONG value, and the
    // cast keeps it.
    return static_cast<ULONG>(ReadRange(element, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace ScanElements
}  // namespace QVDeviceModel
