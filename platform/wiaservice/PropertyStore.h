// The properties of one item of the service: names, current and old values, access and valid
// values, in the order they were defined; and the check of a value against its valid values.
//
// Thread-bound by itself: its item guards it with the item's own lock.
#pragma once

#include "platform/wiaservice.h"

#include <string_view>
#include <vector>

namespace plat::wia {

struct Property {
    PROPID id = 0;
    std::u16string name;
    PropValue current;
    PropValue old;
    ValidValues valid;
};

class PropertyStore {
public:
    Property* Find(PROPID id);
    Property* FindByName(std::u16string_view name);
    // The property a specification names (null when the item lacks it).
    Property* Find(const PROPSPEC& spec);
    // The property of `id`, appended (with an empty value) when it is not defined yet.
    Property& Define(PROPID id);
    std::vector<Property>& All() { return m_properties; }

private:
    std::vector<Property> m_properties;
};

// Whether a specification is well-formed (a known kind, a name where one is named).
bool IsWellFormed(const PROPSPEC& spec);

// The owned form of a WIA_PROPERTY_INFO. E_INVALIDARG for a list or range of a type other than
// VT_I4, VT_UI4, VT_CLSID (lists) and VT_BSTR (lists), a negative or huge count, or a missing list.
HRESULT CopyValidValues(const WIA_PROPERTY_INFO& info, ValidValues& out);

// Whether `value` is one of the property's valid values (its type included).
bool IsValidValue(const ValidValues& valid, const PROPVARIANT& value);

// Whether a value of type `vt` may be stored in a property whose value has type `current`.
bool SameType(VARTYPE current, VARTYPE vt);

}  // namespace plat::wia
