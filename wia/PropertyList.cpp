// PropertyList: property records gathered in one pass and written to an item with three calls.
#include "wia/PropertyList.h"

#include <cstring>
#include <new>

namespace ZQWIA {

namespace {

// A local-memory copy of `count` elements, or null.
template <class T>
T* LocalCopy(const T* elements, ULONG count) {
    // LMEM_FIXED makes the returned handle the block's own address, so it is used directly as the
    // array.
    auto* copy = reinterpret_cast<T*>(LocalAlloc(LMEM_FIXED, sizeof(T) * count));
    if (copy) std::memcpy(copy, elements, sizeof(T) * count);
    return copy;
}

void FreeLocal(void* block) {
    if (block) LocalFree(reinterpret_cast<HLOCAL>(block));
}

}  // namespace

PropertyList::Record::~Record() {
    WIA_PROPERTY_INFO& info = attributes;
    // The list's memory is chosen by the attribute's type: VT_CLSID lists live in ListGuid, every
    // other list in List.
    if (info.lAccessFlags & WIA_PROP_LIST) {
        if (info.vt == VT_CLSID)
            FreeLocal(info.ValidVal.ListGuid.pList);
        else
            FreeLocal(info.ValidVal.List.pList);
    }
    if (value.vt == VT_BSTR) SysFreeString(value.bstrVal);
    // A GUID value, from AddGuid or AddGuidList, is a LocalAlloc copy.
    if (value.vt == VT_CLSID) FreeLocal(value.puuid);
    // The counted arrays of the vector types share one layout in the union, so cal.pElems frees
    // any of them.
    if (value.vt & VT_VECTOR) FreeLocal(value.cal.pElems);
}

PropertyList::~PropertyList() = default;

HRESULT PropertyList::Fail(HRESULT hr) {
    // Only the first failure is kept; later errors are returned without replacing it, and every
    // later Add and ApplyToItem returns it unchanged.
    if (SUCCEEDED(m_result)) m_result = hr;
    return m_result;
}

PropertyList::Record* PropertyList::Begin(PROPID id, const WCHAR* name, ULONG access, VARTYPE vt) {
    // A record with the same id is removed, its destructor freeing its memory, and the new one is
    // appended, so re-adding moves the property to the end: ids 2, 3, then 2 again give the order
    // 3, 2.
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        if ((*it)->id == id) {
            m_records.erase(it);
            break;
        }
    }
    std::unique_ptr<Record> record(new (std::nothrow) Record());
    if (!record) {
        Fail(E_OUTOFMEMORY);
        return nullptr;
    }
    record->name = name;
    record->id = id;
    // vt is set on both the value and the attributes, which the destructor reads to choose what to
    // free.
    record->value.vt = vt;
    record->spec.ulKind = PRSPEC_PROPID;
    record->spec.propid = id;
    record->attributes.lAccessFlags = access;
    record->attributes.vt = vt;
    try {
        m_records.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        Fail(E_OUTOFMEMORY);
        return nullptr;
    }
    return m_records.back().get();
}

HRESULT PropertyList::AddLong(PROPID id, const WCHAR* name, ULONG access, LONG value) {
    // A list that has already failed takes no more records.
    if (FAILED(m_result)) return m_result;
    if (!name) return Fail(E_INVALIDARG);
    Record* r = Begin(id, name, access, VT_I4);
    if (!r) return m_result;
    r->value.lVal = value;
    return m_result;
}

HRESULT PropertyList::AddFlag(PROPID id, const WCHAR* name, ULONG access, LONG value, LONG validBits) {
    if (FAILED(m_result)) return m_result;
    if (!name) return Fail(E_INVALIDARG);
    Record* r = Begin(id, name, access, VT_I4);
    if (!r) return m_result;
    r->value.lVal = value;
    r->attributes.ValidVal.Flag.Nom = value;
    r->attributes.ValidVal.Flag.ValidBits = validBits;
    return m_result;
}

HRESULT PropertyList::AddRange(PROPID id, const WCHAR* name, ULONG access, LONG current, LONG nominal, LONG minimum,
                               LONG maximum, LONG step) {
    if (FAILED(m_result)) return m_result;
    if (!name) return Fail(E_INVALIDARG);
    // The range must be non-empty, hold nominal and current, and have a positive step: minimum 0,
    // maximum 100, nominal 50, current 75, step 1 passes; minimum equal to maximum, or step 0,
    // fails the whole list with E_INVALIDARG.
    if (!(minimum < maximum) || nominal < minimum || nominal > maximum || current < minimum || current > maximum ||
        step <= 0)
        return Fail(E_INVALIDARG);
    Record* r = Begin(id, name, access, VT_I4);
    if (!r) return m_result;
    r->value.lVal = current;
    r->attributes.ValidVal.Range.Min = minimum;
    r->attributes.ValidVal.Range.Nom = nominal;
    r->attributes.ValidVal.Range.Max = maximum;
    r->attributes.ValidVal.Range.Inc = step;
    return m_result;
}

HRESULT PropertyList::AddList(PROPID id, const WCHAR* name, ULONG access, LONG current, LONG nominal,
                              const LONG* values, ULONG count) {
    if (FAILED(m_result)) return m_result;
    if (!name || !values || count == 0) return Fail(E_INVALIDARG);
    // The values are copied before the record is begun, and the copy is freed if the record cannot
    // be made.
    LONG* copy = LocalCopy(values, count);
    if (!copy) return Fail(E_OUTOFMEMORY);
    Record* r = Begin(id, name, access, VT_I4);
    if (!r) {
        FreeLocal(copy);
        return m_result;
    }
    r->value.lVal = current;
    r->attributes.ValidVal.List.cNumList = static_cast<LONG>(count);
    r->attributes.ValidVal.List.Nom = nominal;
    r->attributes.ValidVal.List.pList = reinterpret_cast<BYTE*>(copy);
    return m_result;
}

HRESULT PropertyList::AddString(PROPID id, const WCHAR* name, ULONG access, const WCHAR* text) {
    if (FAILED(m_result)) return m_result;
    if (!name || !text) return Fail(E_INVALIDARG);
    // SysAllocString copies the text up to its terminator; the record's destructor frees the BSTR.
    BSTR copy = SysAllocString(text);
    if (!copy) return Fail(E_OUTOFMEMORY);
    Record* r = Begin(id, name, access, VT_BSTR);
    if (!r) {
        SysFreeString(copy);
        return m_result;
    }
    r->value.bstrVal = copy;
    return m_result;
}

HRESULT PropertyList::AddGuid(PROPID id, const WCHAR* name, ULONG access, const GUID& guid) {
    if (FAILED(m_result)) return m_result;
    if (!name) return Fail(E_INVALIDARG);
    GUID* copy = LocalCopy(&guid, 1);
    if (!copy) return Fail(E_OUTOFMEMORY);
    Record* r = Begin(id, name, access, VT_CLSID);
    if (!r) {
        FreeLocal(copy);
        return m_result;
    }
    r->value.puuid = copy;
    return m_result;
}

HRESULT PropertyList::AddGuidList(PROPID id, const WCHAR* name, ULONG access, const GUID& current,
                                  const GUID& nominal, const GUID* guids, ULONG count) {
    if (FAILED(m_result)) return m_result;
    if (!name || !guids || count == 0) return Fail(E_INVALIDARG);
    // Both copies are attempted before either is checked; FreeLocal skips whichever is null.
    GUID* value = LocalCopy(&current, 1);
    GUID* list = LocalCopy(guids, count);
    if (!value || !list) {
        FreeLocal(value);
        FreeLocal(list);
        return Fail(E_OUTOFMEMORY);
    }
    Record* r = Begin(id, name, access, VT_CLSID);
    if (!r) {
        FreeLocal(value);
        FreeLocal(list);
        return m_result;
    }
    r->value.puuid = value;
    r->attributes.ValidVal.ListGuid.cNumList = static_cast<LONG>(count);
    // Nominal is stored by value; only the current value and the list are owned copies.
    r->attributes.ValidVal.ListGuid.Nom = nominal;
    r->attributes.ValidVal.ListGuid.pList = list;
    return m_result;
}

HRESULT PropertyList::ApplyToItem(BYTE* pWiasContext) {
    if (FAILED(m_result)) return m_result;
    if (!pWiasContext) return E_INVALIDARG;
    // An empty list writes nothing and succeeds.
    if (m_records.empty()) return S_OK;
    std::vector<LPOLESTR> names;
    std::vector<PROPID> ids;
    std::vector<PROPSPEC> specs;
    std::vector<PROPVARIANT> values;
    std::vector<WIA_PROPERTY_INFO> attributes;
    // The arrays hold member-wise copies of the records; the pointers inside still belong to the
    // records.
    try {
        for (const auto& record : m_records) {
            names.push_back(const_cast<LPOLESTR>(record->name));
            ids.push_back(record->id);
            specs.push_back(record->spec);
            values.push_back(record->value);
            attributes.push_back(record->attributes);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    LONG count = static_cast<LONG>(m_records.size());
    // Names, then values, then attributes, each call only after the one before succeeded; the
    // first failure is returned.
    HRESULT hr = wiasSetItemPropNames(pWiasContext, count, ids.data(), names.data());
    if (SUCCEEDED(hr)) hr = wiasWriteMultiple(pWiasContext, static_cast<ULONG>(count), specs.data(), values.data());
    if (SUCCEEDED(hr)) hr = wiasSetItemPropAttribs(pWiasContext, count, specs.data(), attributes.data());
    return hr;
}

}  // namespace ZQWIA
