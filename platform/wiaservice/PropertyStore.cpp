// Item properties of the service: lookup, valid values and owned PROPVARIANTs.
#include "PropertyStore.h"

#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace plat::wia {

namespace {

// The longest list of valid values the service keeps.
constexpr LONG kMaxListEntries = 65536;

// Integer types are interchangeable: a VT_I4 property accepts a VT_UI4 value (see SameType).
bool IsInteger(VARTYPE vt) { return vt == VT_I4 || vt == VT_UI4 || vt == VT_INT || vt == VT_UINT; }

// A null string reads as empty.
std::u16string TextOf(const OLECHAR* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

// ---- PropValue ----

PropValue::PropValue() { PropVariantInit(&m_value); }

// When PropVariantCopy fails, the value is reset to VT_EMPTY rather than left half-copied.
PropValue::PropValue(const PROPVARIANT& value) {
    PropVariantInit(&m_value);
    if (FAILED(PropVariantCopy(&m_value, &value))) PropVariantInit(&m_value);
}

PropValue::PropValue(const PropValue& other) : PropValue(other.m_value) {}

// Takes the variant's bits and resets the source to VT_EMPTY, so only this object clears what they
// point to.
PropValue::PropValue(PropValue&& other) noexcept {
    std::memcpy(&m_value, &other.m_value, sizeof(m_value));
    PropVariantInit(&other.m_value);
}

// Copy-and-swap: `other` is already a copy, its contents trade places with ours, and our old value
// is cleared when `other` is destroyed.
PropValue& PropValue::operator=(PropValue other) noexcept {
    PROPVARIANT mine;
    std::memcpy(&mine, &m_value, sizeof(mine));
    std::memcpy(&m_value, &other.m_value, sizeof(m_value));
    std::memcpy(&other.m_value, &mine, sizeof(mine));
    return *this;
}

PropValue::~PropValue() { PropVariantClear(&m_value); }

PropValue PropValue::Long(LONG value) {
    PropValue v;
    v.m_value.vt = VT_I4;
    v.m_value.lVal = value;
    return v;
}

// When allocation fails, the type stays VT_EMPTY.
PropValue PropValue::Text(const std::u16string& text) {
    PropValue v;
    v.m_value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (v.m_value.bstrVal) v.m_value.vt = VT_BSTR;
    return v;
}

PropValue PropValue::Guid(const GUID& guid) {
    PropValue v;
    // The GUID lives in task memory that PropVariantClear frees; if allocation fails, the value
    // stays VT_EMPTY.
    v.m_value.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    if (v.m_value.puuid) {
        *v.m_value.puuid = guid;
        v.m_value.vt = VT_CLSID;
    }
    return v;
}

// Clears the old contents first, so a callee writing through the pointer does not leak them.
PROPVARIANT* PropValue::Put() {
    PropVariantClear(&m_value);
    return &m_value;
}

std::u16string PropValue::AsText() const {
    // A BSTR is read by its stored length, so embedded nulls are kept; a wide string stops at its
    // first null.
    if (m_value.vt == VT_BSTR && m_value.bstrVal) return std::u16string(m_value.bstrVal, SysStringLen(m_value.bstrVal));
    if (m_value.vt == VT_LPWSTR) return TextOf(m_value.pwszVal);
    return std::u16string();
}

// Values of different variant types never compare equal, even a VT_I4 and a VT_UI4 holding the
// same number.
bool PropValue::operator==(const PropValue& other) const {
    if (m_value.vt != other.m_value.vt) return false;
    switch (m_value.vt) {
    case VT_EMPTY:
        return true;
    case VT_BSTR:
    case VT_LPWSTR:
        return AsText() == other.AsText();
    case VT_CLSID:
        return AsGuid() == other.AsGuid();
    // Eight-byte types compare all 64 bits; every other type falls to the 32-bit lVal comparison.
    case VT_I8:
    case VT_UI8:
    case VT_R8:
        return m_value.hVal == other.m_value.hVal;
    default:
        return m_value.lVal == other.m_value.lVal;
    }
}

bool ValidValues::operator==(const ValidValues& other) const {
    return access == other.access && vt == other.vt && min == other.min && nom == other.nom && max == other.max &&
           inc == other.inc && list == other.list && validBits == other.validBits && nomGuid == other.nomGuid &&
           guids == other.guids && nomText == other.nomText && texts == other.texts;
}

// ---- the store ----

Property* PropertyStore::Find(PROPID id) {
    // Linear search in definition order; the first match wins.
    for (Property& p : m_properties)
        if (p.id == id) return &p;
    return nullptr;
}

Property* PropertyStore::FindByName(std::u16string_view name) {
    // Case-insensitive; unnamed properties are skipped, so an empty name never matches an unnamed
    // property.
    for (Property& p : m_properties)
        if (!p.name.empty() && plat::EqualsNoCase(p.name, name)) return &p;
    return nullptr;
}

// Any other kind, or a null name, gives null.
Property* PropertyStore::Find(const PROPSPEC& spec) {
    if (spec.ulKind == PRSPEC_PROPID) return Find(spec.propid);
    if (spec.ulKind == PRSPEC_LPWSTR && spec.lpwstr) return FindByName(spec.lpwstr);
    return nullptr;
}

// An existing id is returned as it is, with its name and values kept.
Property& PropertyStore::Define(PROPID id) {
    if (Property* p = Find(id)) return *p;
    m_properties.emplace_back();
    m_properties.back().id = id;
    return m_properties.back();
}

bool IsWellFormed(const PROPSPEC& spec) {
    return spec.ulKind == PRSPEC_PROPID || (spec.ulKind == PRSPEC_LPWSTR && spec.lpwstr != nullptr);
}

bool SameType(VARTYPE current, VARTYPE vt) {
    if (current == vt) return true;
    return IsInteger(current) && IsInteger(vt);
}

// Everything is built in a local and moved into `out` only at the end, so `out` is untouched on
// any failure. Range, list and flag are tried in that order, so only the first of those flags that
// is set counts.
HRESULT CopyValidValues(const WIA_PROPERTY_INFO& info, ValidValues& out) {
    ValidValues v;
    v.access = info.lAccessFlags;
    v.vt = info.vt;
    if (info.lAccessFlags & WIA_PROP_RANGE) {
        if (!IsInteger(info.vt)) return E_INVALIDARG;
        v.min = info.ValidVal.Range.Min;
        v.nom = info.ValidVal.Range.Nom;
        v.max = info.ValidVal.Range.Max;
        v.inc = info.ValidVal.Range.Inc;
    } else if (info.lAccessFlags & WIA_PROP_LIST) {
        // The integer list's count is checked first; GUID and BSTR lists then re-read the count
        // from their own member of the union and check it again.
        LONG count = info.ValidVal.List.cNumList;
        if (count < 0 || count > kMaxListEntries) return E_INVALIDARG;
        if (IsInteger(info.vt)) {
            const auto* values = reinterpret_cast<const LONG*>(info.ValidVal.List.pList);
            if (count > 0 && !values) return E_INVALIDARG;
            v.nom = info.ValidVal.List.Nom;
            // With a count of 0 and a null list, this copies nothing.
            v.list.assign(values, values + count);
        } else if (info.vt == VT_CLSID) {
            count = info.ValidVal.ListGuid.cNumList;
            if (count < 0 || count > kMaxListEntries || (count > 0 && !info.ValidVal.ListGuid.pList)) return E_INVALIDARG;
            v.nomGuid = info.ValidVal.ListGuid.Nom;
            v.guids.assign(info.ValidVal.ListGuid.pList, info.ValidVal.ListGuid.pList + count);
        } else if (info.vt == VT_BSTR) {
            count = info.ValidVal.ListBStr.cNumList;
            if (count < 0 || count > kMaxListEntries || (count > 0 && !info.ValidVal.ListBStr.pList)) return E_INVALIDARG;
            v.nomText = TextOf(info.ValidVal.ListBStr.Nom);
            for (LONG i = 0; i < count; ++i) v.texts.push_back(TextOf(info.ValidVal.ListBStr.pList[i]));
        } else {
            return E_INVALIDARG;
        }
    } else if (info.lAccessFlags & WIA_PROP_FLAG) {
        if (!IsInteger(info.vt)) return E_INVALIDARG;
        v.nom = info.ValidVal.Flag.Nom;
        v.validBits = info.ValidVal.Flag.ValidBits;
    }
    out = std::move(v);
    return S_OK;
}

bool IsValidValue(const ValidValues& valid, const PROPVARIANT& value) {
    // A VT_EMPTY type places no limit on the value's type.
    if (valid.vt != VT_EMPTY && !SameType(valid.vt, value.vt)) return false;
    if (valid.access & WIA_PROP_RANGE) {
        if (!IsInteger(value.vt)) return false;
        LONG v = value.lVal;
        if (v < valid.min || v > valid.max) return false;
        // The difference is taken in 64 bits so it cannot overflow; an inc of 0 or less accepts
        // any value in range. Example: min 100, max 1200, inc 100: 350 gives 250 % 100 = 50 and is
        // refused, while 300 is accepted.
        return valid.inc <= 0 || (static_cast<int64_t>(v) - valid.min) % valid.inc == 0;
    }
    if (valid.access & WIA_PROP_LIST) {
        if (IsInteger(value.vt)) return std::find(valid.list.begin(), valid.list.end(), value.lVal) != valid.list.end();
        if (value.vt == VT_CLSID)
            return value.puuid && std::find(valid.guids.begin(), valid.guids.end(), *value.puuid) != valid.guids.end();
        if (value.vt == VT_BSTR) {
            // A null BSTR compares as the empty string.
            std::u16string text = value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : u"";
            return std::find(valid.texts.begin(), valid.texts.end(), text) != valid.texts.end();
        }
        // Values of any other type never match a list.
        return false;
    }
    if (valid.access & WIA_PROP_FLAG) {
        if (!IsInteger(value.vt)) return false;
        // Only bits inside validBits may be set: with validBits 0x3, the value 0x5 leaves 0x4 and
        // is refused.
        return (value.lVal & ~valid.validBits) == 0;
    }
    // With no range, list or flag, any value of the right type is accepted.
    return true;
}

}  // namespace plat::wia
