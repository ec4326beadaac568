// PropertyList: builds an item's property set in one pass and hands it to the WIA service with
// three calls (names, values, attributes). Errors are sticky: the first failing add is kept,
// every later add is ignored, and ApplyToItem returns it without calling the service.
//
// Thread-bound: one list per drvInitItemProperties call.
#pragma once

#include <windows.h>

#include "win/wiamindr.h"

#include <memory>
#include <vector>

namespace ZQWIA {

class PropertyList {
public:
    PropertyList() = default;
    ~PropertyList();
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;

    // Every add takes the property id, its display name (a static text, kept by pointer; null is
    // E_INVALIDARG) and the access flags, and answers the list's Result afterwards. Adding an id
    // already in the list replaces the earlier record, and the new one goes last.

    // A plain integer (the attributes hold the access flags only).
    HRESULT AddLong(PROPID id, const WCHAR* name, ULONG access, LONG value);
    // A flag set: nominal = value, and the valid bits.
    HRESULT AddFlag(PROPID id, const WCHAR* name, ULONG access, LONG value, LONG validBits);
    // E_INVALIDARG unless minimum < maximum, minimum <= nominal, current <= maximum and step > 0.
    HRESULT AddRange(PROPID id, const WCHAR* name, ULONG access, LONG current, LONG nominal, LONG minimum,
                     LONG maximum, LONG step);
    // E_INVALIDARG for an empty or missing list.
    HRESULT AddList(PROPID id, const WCHAR* name, ULONG access, LONG current, LONG nominal, const LONG* values,
                    ULONG count);
    // A BSTR copy of `text` (null: E_INVALIDARG).
    HRESULT AddString(PROPID id, const WCHAR* name, ULONG access, const WCHAR* text);
    HRESULT AddGuid(PROPID id, const WCHAR* name, ULONG access, const GUID& guid);
    // E_INVALIDARG for an empty or missing list.
    HRESULT AddGuidList(PROPID id, const WCHAR* name, ULONG access, const GUID& current, const GUID& nominal,
                        const GUID* guids, ULONG count);

    // The list's first error, or S_OK.
    HRESULT Result() const { return m_result; }
    size_t Count() const { return m_records.size(); }

    // Hands the list to the item: wiasSetItemPropNames, wiasWriteMultiple, wiasSetItemPropAttribs,
    // stopping at the first failure. Result's error first; E_INVALIDARG for a null context; S_OK
    // for an empty list (nothing is called).
    HRESULT ApplyToItem(BYTE* pWiasContext);

private:
    struct Record {
        const WCHAR* name = nullptr;
        PROPID id = 0;
        PROPVARIANT value{};
        PROPSPEC spec{};
        WIA_PROPERTY_INFO attributes{};
        ~Record();
    };

    // The record for `id` (an earlier one is removed), or null once the list has failed.
    Record* Begin(PROPID id, const WCHAR* name, ULONG access, VARTYPE vt);
    HRESULT Fail(HRESULT hr);

    HRESULT m_result = S_OK;
    std::vector<std::unique_ptr<Record>> m_records;
};

}  // namespace ZQWIA
