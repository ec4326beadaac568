// Metadata records of the XML data-binding runtime: the constant tables that describe one
// binding's namespaces, types, members and facets, and the facet walk of simple types.
//
// A binding defines one Binding object over four arrays of these records. Constant data:
// thread-safe.
#pragma once

#include "altova/Conversions.h"

#include <cstddef>
#include <string>
#include <vector>

namespace altova {

struct Binding;

// How a type's values become text.
enum ValueFormatter : int {
    kFormatNone = 0,  // complex types
    kFormatString = 1,
    kFormatInteger = 2,
    kFormatBoolean = 3,
    kFormatDecimal = 4,
};

// Member kinds: a child element or an attribute (the text of a simple-content type is an
// attribute-kind member without name).
enum MemberKind : int { kMemberElement = 0, kMemberAttribute = 2 };

// Types [typeBegin, typeEnd) of the type table belong to this namespace.
struct NamespaceInfo {
    const Binding* binding;
    const char16_t* uri;     // empty for the no-namespace entry
    const char16_t* prefix;  // empty for the no-namespace entry
    int typeBegin;
    int typeEnd;
};

struct TypeInfo {
    const Binding* binding;
    int namespaceIndex;
    const char16_t* localName;  // empty for anonymous types
    int baseType;               // -1 for none
    int memberBegin;            // members [memberBegin, memberEnd) of the member table
    int memberEnd;
    int facetIndex;  // first facet, -1 for none; the type's facets end at an all-empty record
    int whitespace;  // WhitespaceRule (Conversions.h)
    ValueFormatter formatter;
};

struct MemberInfo {
    const Binding* binding;
    const char16_t* namespaceURI;  // empty for no namespace and for text content
    const char16_t* localName;     // empty for text content
    int containingType;
    int dataType;
    int kind;  // MemberKind
    int minOccurs;
    int maxOccurs;  // -1 for unbounded
};

struct FacetInfo {
    const char16_t* facet;  // such as "enumeration"; null or empty ends a type's facets
    const char16_t* value;
};

struct Binding {
    const char16_t* name;
    const NamespaceInfo* namespaces;
    size_t namespaceCount;
    const TypeInfo* types;
    size_t typeCount;
    const MemberInfo* members;
    size_t memberCount;
    const FacetInfo* facets;
    size_t facetCount;
};

// The values of the type's "enumeration" facets in facet order (other facets skipped): the walk
// starts at the type's first facet and ends at the first record without a facet name or at the
// end of the binding's facet table.
std::vector<std::u16string> CollectEnumerations(const TypeInfo& type);

// The prefix of the member's namespace in its binding (empty when the binding has no record of
// that namespace or it has none).
std::u16string PrefixOf(const MemberInfo& member);

}  // namespace altova
