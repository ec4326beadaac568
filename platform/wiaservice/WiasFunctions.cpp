// The wias* service functions a minidriver calls: items, property values, attributes, property
// contexts, validation, formats and the transfer context.
#include "ServiceItem.h"

#include <algorithm>
#include <cstring>
#include <limits>

using plat::wia::CServiceItem;
using plat::wia::IsValidValue;
using plat::wia::ItemRef;
using plat::wia::Property;
using plat::wia::PropertyStore;
using plat::wia::PropValue;

namespace {

// The longest lists the service takes in one call.
constexpr ULONG kMaxSpecs = 4096;
// Upper bound on the device-specific block wiasCreateDrvItem accepts: 64 * 1024 = 65536 bytes,
// with 0 also allowed.
constexpr LONG kMaxContextBytes = 64 * 1024;

// The four 32-bit integer types the Long readers accept. Any other type, VT_I2 or VT_BOOL
// included, makes wiasReadPropLong and wiasGetChangedValueLong return DISP_E_TYPEMISMATCH, while
// wiasGetImageInformation treats such a property as absent.
bool IsIntegerType(VARTYPE vt) { return vt == VT_I4 || vt == VT_UI4 || vt == VT_INT || vt == VT_UINT; }

// Reads one property's current (and old) value under the item's lock.
template <class F>
HRESULT ReadOne(BYTE* context, PROPID id, BOOL mustExist, F&& take) {
    // A context that resolves to no item is E_INVALIDARG whatever mustExist says. Only a missing
    // property inside a found item is softened to S_FALSE; in that case take is never called and
    // the caller's outputs stay as they were.
    ItemRef item = CServiceItem::Resolve(context);
    if (!item) return E_INVALIDARG;
    return item->WithProperties([&](PropertyStore& store) -> HRESULT {
        Property* p = store.Find(id);
        if (!p) return mustExist ? E_INVALIDARG : S_FALSE;
        // take's HRESULT is passed back unchanged, so each reader chooses its own type-mismatch
        // result.
        return take(*p);
    });
}

HRESULT WriteOne(BYTE* context, PROPID id, const PropValue& value) {
    ItemRef item = CServiceItem::Resolve(context);
    if (!item) return E_INVALIDARG;
    // A value of type VT_EMPTY is reported as E_OUTOFMEMORY before the store is touched, so no
    // writer built on WriteOne can set a property to empty.
    if (value.Type() == VT_EMPTY) return E_OUTOFMEMORY;
    return item->WithProperties([&](PropertyStore& store) -> HRESULT {
        Property* p = store.Find(id);
        if (!p) return E_INVALIDARG;
        // A write never changes a property's type: on a mismatch the current value stays as it
        // was. Only current is replaced; old keeps whatever it held.
        if (!plat::wia::SameType(p->current.Type(), value.Type())) return DISP_E_TYPEMISMATCH;
        p->current = value;
        return S_OK;
    });
}

// Builds the BSTR by length, so embedded nulls survive. It returns null when allocation fails,
// which wiasReadPropStr checks for the current value.
BSTR ToBstr(const PropValue& value) {
    std::u16string text = value.AsText();
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// The scanner properties that depend on others, which every property context also holds.
const PROPID kDependentProperties[] = {
    WIA_IPS_CUR_INTENT,     WIA_IPA_DATATYPE,         WIA_IPA_DEPTH,          WIA_IPA_CHANNELS_PER_PIXEL,
    WIA_IPA_BITS_PER_CHANNEL, WIA_IPS_XRES,           WIA_IPS_YRES,           WIA_IPS_XPOS,
    WIA_IPS_YPOS,           WIA_IPS_XEXTENT,          WIA_IPS_YEXTENT,        WIA_IPA_PIXELS_PER_LINE,
    WIA_IPA_NUMBER_OF_LINES, WIA_IPA_BYTES_PER_LINE,  WIA_IPA_ITEM_SIZE,      WIA_IPA_FORMAT,
    WIA_IPA_TYMED,          WIA_IPA_COMPRESSION,      WIA_DPS_PAGE_SIZE,      WIA_DPS_PAGE_WIDTH,
    WIA_DPS_PAGE_HEIGHT,    WIA_DPS_DOCUMENT_HANDLING_SELECT, WIA_DPS_PAGES,  WIA_IPS_ORIENTATION,
};

// Linear search for the first match, giving its index or -1. A context built by
// wiasCreatePropContext holds at most 2 * 4096 + 24 ids, so the index fits a LONG.
LONG FindInContext(const WIA_PROPERTY_CONTEXT& context, PROPID id) {
    for (ULONG i = 0; i < context.cProps; ++i)
        if (context.pProps[i] == id) return static_cast<LONG>(i);
    return -1;
}

// An empty context is accepted even with null arrays, which is how wiasFreePropContext leaves it.
// A non-empty one needs both arrays, but their lengths cannot be checked against cProps here.
bool IsContextWellFormed(const WIA_PROPERTY_CONTEXT* context) {
    return context && (context->cProps == 0 || (context->pProps && context->pChanged));
}

}  // namespace

extern "C" {

HRESULT wiasCreateDrvItem(LONG lObjectFlags, BSTR bstrItemName, BSTR bstrFullItemName, IWiaMiniDrv* pIMiniDrv,
                          LONG cbDevSpecContext, BYTE** ppDevSpecContext, IWiaDrvItem** ppIWiaDrvItem) {
    // Both outputs are cleared before any check, so every failure leaves them null.
    if (ppIWiaDrvItem) *ppIWiaDrvItem = nullptr;
    if (ppDevSpecContext) *ppDevSpecContext = nullptr;
    if (!bstrItemName || !bstrFullItemName || !pIMiniDrv || !ppIWiaDrvItem) return E_INVALIDARG;
    // Sizes from 0 to 65536 are allowed. A size of 0 lets ppDevSpecContext be null, but any
    // positive size needs somewhere to return the block's pointer.
    if (cbDevSpecContext < 0 || cbDevSpecContext > kMaxContextBytes) return E_INVALIDARG;
    if (cbDevSpecContext > 0 && !ppDevSpecContext) return E_INVALIDARG;
    // Names are copied by their BSTR length prefix, not up to a terminating null.
    CServiceItem* item =
        CServiceItem::Create(lObjectFlags, std::u16string(bstrItemName, SysStringLen(bstrItemName)),
                             std::u16string(bstrFullItemName, SysStringLen(bstrFullItemName)), pIMiniDrv,
                             static_cast<size_t>(cbDevSpecContext));
    if (!item) return E_OUTOFMEMORY;
    // The block's pointer is asked for whenever the caller passed somewhere to put it, even for a
    // size of 0.
    if (ppDevSpecContext) item->GetDeviceSpecContext(ppDevSpecContext);
    *ppIWiaDrvItem = item;
    return S_OK;
}

HRESULT wiasGetDrvItem(BYTE* pWiasContext, IWiaDrvItem** ppIWiaDrvItem) {
    if (!ppIWiaDrvItem) return E_INVALIDARG;
    *ppIWiaDrvItem = nullptr;
    // A null or unknown context gives E_INVALIDARG with *ppIWiaDrvItem already set to null.
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    *ppIWiaDrvItem = item.Get();
    return S_OK;
}

HRESULT wiasGetItemType(BYTE* pWiasContext, LONG* plType) {
    if (!plType) return E_INVALIDARG;
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    *plType = item->Flags();
    return S_OK;
}

HRESULT wiasGetRootItem(BYTE* pWiasContext, BYTE** ppWiasContext) {
    if (!ppWiasContext) return E_INVALIDARG;
    *ppWiasContext = nullptr;
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    *ppWiasContext = item->Root()->Context();
    return S_OK;
}

HRESULT wiasReadPropLong(BYTE* pWiasContext, PROPID propid, LONG* plVal, LONG* plValOld, BOOL bMustExist) {
    if (!plVal) return E_INVALIDARG;
    return ReadOne(pWiasContext, propid, bMustExist, [&](Property& p) -> HRESULT {
        if (!IsIntegerType(p.current.Type())) return DISP_E_TYPEMISMATCH;
        *plVal = p.current.AsLong();
        // When old is not an integer, for instance while still empty, the old value falls back to
        // the current one. Example: current 300 with old empty gives 300 and 300.
        if (plValOld) *plValOld = IsIntegerType(p.old.Type()) ? p.old.AsLong() : p.current.AsLong();
        return S_OK;
    });
}

HRESULT wiasWritePropLong(BYTE* pWiasContext, PROPID propid, LONG lVal) {
    return WriteOne(pWiasContext, propid, PropValue::Long(lVal));
}

HRESULT wiasReadPropStr(BYTE* pWiasContext, PROPID propid, BSTR* pbstr, BSTR* pbstrOld, BOOL bMustExist) {
    if (!pbstr) return E_INVALIDARG;
    *pbstr = nullptr;
    if (pbstrOld) *pbstrOld = nullptr;
    return ReadOne(pWiasContext, propid, bMustExist, [&](Property& p) -> HRESULT {
        // Both string types are accepted; AsText reads either one into UTF-16.
        if (p.current.Type() != VT_BSTR && p.current.Type() != VT_LPWSTR) return DISP_E_TYPEMISMATCH;
        *pbstr = ToBstr(p.current);
        if (!*pbstr) return E_OUTOFMEMORY;
        // An empty old value falls back to a copy of current, so the caller gets two separate
        // BSTRs to free.
        if (pbstrOld) *pbstrOld = ToBstr(p.old.Type() == VT_EMPTY ? p.current : p.old);
        return S_OK;
    });
}

HRESULT wiasWritePropStr(BYTE* pWiasContext, PROPID propid, BSTR bstr) {
    // A null BSTR is written as an empty u16string; otherwise the text is taken by length.
    return WriteOne(pWiasContext, propid,
                    PropValue::Text(bstr ? std::u16string(bstr, SysStringLen(bstr)) : std::u16string()));
}

HRESULT wiasReadPropGuid(BYTE* pWiasContext, PROPID propid, GUID* pguidVal, GUID* pguidValOld, BOOL bMustExist) {
    if (!pguidVal) return E_INVALIDARG;
    return ReadOne(pWiasContext, propid, bMustExist, [&](Property& p) -> HRESULT {
        if (p.current.Type() != VT_CLSID) return DISP_E_TYPEMISMATCH;
        *pguidVal = p.current.AsGuid();
        // Same fallback as the Long reader: an old value that is not VT_CLSID reports the current
        // GUID twice.
        if (pguidValOld) *pguidValOld = p.old.Type() == VT_CLSID ? p.old.AsGuid() : p.current.AsGuid();
        return S_OK;
    });
}

HRESULT wiasReadMultiple(BYTE* pWiasContext, ULONG ulCount, const PROPSPEC* ps, PROPVARIANT* pv,
                         PROPVARIANT* pvOld) {
    // A count of 0 is an error here, not a no-op; at most 4096 specs are taken in one call.
    if (!ps || !pv || ulCount == 0 || ulCount > kMaxSpecs) return E_INVALIDARG;
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    // Every spec is checked before any output slot is touched, so a malformed spec leaves pv and
    // pvOld untouched.
    for (ULONG i = 0; i < ulCount; ++i)
        if (!plat::wia::IsWellFormed(ps[i])) return E_INVALIDARG;
    return item->WithProperties([&](PropertyStore& store) -> HRESULT {
        HRESULT result = S_OK;
        for (ULONG i = 0; i < ulCount; ++i) {
            // Each slot is initialised only when reached. A missing property leaves VT_EMPTY in
            // pv[i] (and pvOld[i]), turns the result into S_FALSE, and the remaining specs are
            // still read.
            PropVariantInit(&pv[i]);
            if (pvOld) PropVariantInit(&pvOld[i]);
            Property* p = store.Find(ps[i]);
            if (!p) {
                result = S_FALSE;
                continue;
            }
            // PropVariantCopy makes deep copies, so on success the caller owns every filled slot
            // and must PropVariantClear it.
            HRESULT hr = PropVariantCopy(&pv[i], &p->current.Get());
            if (SUCCEEDED(hr) && pvOld)
                hr = PropVariantCopy(&pvOld[i], p->old.Type() == VT_EMPTY ? &p->current.Get() : &p->old.Get());
            if (FAILED(hr)) {
                // On a copy failure every slot up to and including i is cleared, so the caller has
                // nothing to free. Slots after i are never touched.
                for (ULONG j = 0; j <= i; ++j) {
                    PropVariantClear(&pv[j]);
                    if (pvOld) PropVariantClear(&pvOld[j]);
                }
                return hr;
            }
        }
        return result;
    });
}

HRESULT wiasWriteMultiple(BYTE* pWiasContext, ULONG ulCount, const PROPSPEC* ps, const PROPVARIANT* pv) {
    if (!ps || !pv || ulCount == 0 || ulCount > kMaxSpecs) return E_INVALIDARG;
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    // Every value is converted before the store is entered, so a bad spec or an unsupported type
    // aborts with nothing written.
    std::vector<PropValue> values;
    values.reserve(ulCount);
    for (ULONG i = 0; i < ulCount; ++i) {
        if (!plat::wia::IsWellFormed(ps[i])) return E_INVALIDARG;
        // The PropValue is built from the caller's PROPVARIANT outside the lock.
        values.emplace_back(pv[i]);
        if (values.back().Type() != pv[i].vt) return DISP_E_BADVARTYPE;  // a type the store does not copy
    }
    return item->WithProperties([&](PropertyStore& store) -> HRESULT {
        for (ULONG i = 0; i < ulCount; ++i)
            if (ps[i].ulKind == PRSPEC_LPWSTR && !store.Find(ps[i])) return E_INVALIDARG;
        for (ULONG i = 0; i < ulCount; ++i) {
            Property* p = store.Find(ps[i]);
            bool created = !p;
            // A spec given by PROPID that is not yet in the store defines a new property.
            if (created) p = &store.Define(ps[i].propid);
            // A new property, or one whose current value was empty, also gets the value as old, so
            // old-value readers see it instead of an empty value. For every other property old
            // stays as it was.
            if (created || p->current.Type() == VT_EMPTY) p->old = values[i];
            // No SameType check happens here, unlike WriteOne, so this path can change a
            // property's type.
            p->current = std::move(values[i]);
        }
        return S_OK;
    });
}

HRESULT wiasSetItemPropNames(BYTE* pWiasContext, LONG cItemProps, PROPID* ppId, LPOLESTR* ppszNames) {
    if (!ppId || !ppszNames || cItemProps <= 0 || static_cast<ULONG>(cItemProps) > kMaxSpecs) return E_INVALIDARG;
    // All names are checked before the item is resolved, so a null in any slot changes nothing.
    for (LONG i = 0; i < cItemProps; ++i)
        if (!ppszNames[i]) return E_INVALIDARG;
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    return item->WithProperties([&](PropertyStore& store) -> HRESULT {
        // Define is called for every id without a Find first, so names can be given to ids the
        // store did not yet hold.
        for (LONG i = 0; i < cItemProps; ++i) store.Define(ppId[i]).name = ppszNames[i];
        return S_OK;
    });
}

HRESULT wiasSetItemPropAttribs(BYTE* pWiasContext, LONG cPropSpec, PROPSPEC* pPropSpec, PWIA_PROPERTY_INFO pwpi) {
    if (!pPropSpec || !pwpi || cPropSpec <= 0 || static_cast<ULONG>(cPropSpec) > kMaxSpecs) return E_INVALIDARG;
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    // One ValidValues is copied per spec outside the lock. A malformed spec or a failed copy
    // returns before any property changes.
    std::vector<plat::wia::ValidValues> valid(static_cast<size_t>(cPropSpec));
    for (LONG i = 0; i < cPropSpec; ++i) {
        if (!plat::wia::IsWellFormed(pPropSpec[i])) return E_INVALIDARG;
        HRESULT hr = plat::wia::CopyValidValues(pwpi[i], valid[static_cast<size_t>(i)]);
        if (FAILED(hr)) return hr;
    }
    return item->WithProperties([&](PropertyStore& store) -> HRESULT {
        for (LONG i = 0; i < cPropSpec; ++i)
            if (!store.Find(pPropSpec[i])) return E_INVALIDARG;
        // The whole valid record is replaced, access flags included, by the copy made from pwpi.
        for (LONG i = 0; i < cPropSpec; ++i) store.Find(pPropSpec[i])->valid = std::move(valid[static_cast<size_t>(i)]);
        return S_OK;
    });
}

HRESULT wiasSetValidRangeLong(BYTE* pWiasContext, PROPID propid, LONG lMin, LONG lNom, LONG lMax, LONG lStep) {
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    return item->WithProperties([&](PropertyStore& store) -> HRESULT {
        Property* p = store.Find(propid);
        // Only a property already marked WIA_PROP_RANGE takes a new range. The four numbers are
        // stored exactly as given.
        if (!p || !(p->valid.access & WIA_PROP_RANGE)) return E_INVALIDARG;
        p->valid.min = lMin;
        p->valid.nom = lNom;
        p->valid.max = lMax;
        p->valid.inc = lStep;
        return S_OK;
    });
}

HRESULT wiasCreatePropContext(ULONG cPropSpec, PROPSPEC* pPropSpec, ULONG cProps, PROPID* pProps,
                              WIA_PROPERTY_CONTEXT* pContext) {
    if (!pContext) return E_INVALIDARG;
    // Zeroed first, so after any failure pContext is an empty context that wiasFreePropContext and
    // IsContextWellFormed accept.
    std::memset(pContext, 0, sizeof(*pContext));
    // Null arrays are allowed only with a count of 0, and each list is capped at 4096.
    if ((cPropSpec && !pPropSpec) || (cProps && !pProps) || cPropSpec > kMaxSpecs || cProps > kMaxSpecs)
        return E_INVALIDARG;
    std::vector<PROPID> ids;
    std::vector<BOOL> changed;
    // Keeps the ids unique in first-seen order. A repeat never clears a mark but marks an existing
    // entry when it is marked itself. Example: specs {A}, then props {A, B}, give ids {A, B} with
    // changed {TRUE, FALSE}.
    auto add = [&](PROPID id, BOOL mark) {
        auto it = std::find(ids.begin(), ids.end(), id);
        if (it == ids.end()) {
            ids.push_back(id);
            changed.push_back(mark);
        } else if (mark) {
            changed[static_cast<size_t>(it - ids.begin())] = TRUE;
        }
    };
    for (ULONG i = 0; i < cPropSpec; ++i) {
        if (pPropSpec[i].ulKind != PRSPEC_PROPID) return E_INVALIDARG;  // names need an item
        add(pPropSpec[i].propid, TRUE);
    }
    // Extra ids join unmarked; those already present keep their mark.
    for (ULONG i = 0; i < cProps; ++i) add(pProps[i], FALSE);
    // The fixed dependent list is always appended. As a result ids is never empty and neither
    // allocation below asks for zero bytes.
    for (PROPID id : kDependentProperties) add(id, FALSE);
    // Both arrays come from CoTaskMemAlloc, so wiasFreePropContext can release them with
    // CoTaskMemFree.
    auto* idCopy = static_cast<PROPID*>(CoTaskMemAlloc(ids.size() * sizeof(PROPID)));
    auto* changedCopy = static_cast<BOOL*>(CoTaskMemAlloc(changed.size() * sizeof(BOOL)));
    // If either allocation fails, both are freed (CoTaskMemFree ignores null) and pContext stays
    // zeroed.
    if (!idCopy || !changedCopy) {
        CoTaskMemFree(idCopy);
        CoTaskMemFree(changedCopy);
        return E_OUTOFMEMORY;
    }
    std::memcpy(idCopy, ids.data(), ids.size() * sizeof(PROPID));
    std::memcpy(changedCopy, changed.data(), changed.size() * sizeof(BOOL));
    pContext->cProps = static_cast<ULONG>(ids.size());
    pContext->pProps = idCopy;
    pContext->pChanged = changedCopy;
    return S_OK;
}

HRESULT wiasFreePropContext(WIA_PROPERTY_CONTEXT* pContext) {
    if (!pContext) return E_INVALIDARG;
    CoTaskMemFree(pContext->pProps);
    CoTaskMemFree(pContext->pChanged);
    // Zeroing after the frees makes a second call harmless and leaves a valid empty context.
    std::memset(pContext, 0, sizeof(*pContext));
    return S_OK;
}

HRESULT wiasSetPropChanged(PROPID propid, WIA_PROPERTY_CONTEXT* pContext, BOOL bChanged) {
    if (!IsContextWellFormed(pContext)) return E_INVALIDARG;
    LONG index = FindInContext(*pContext, propid);
    // Only ids already in the context can be marked; an unknown id is E_INVALIDARG and changes
    // nothing.
    if (index < 0) return E_INVALIDARG;
    // Any nonzero bChanged is stored as TRUE.
    pContext->pChanged[index] = bChanged ? TRUE : FALSE;
    return S_OK;
}

HRESULT wiasGetChangedValueLong(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* pContext, BOOL bNoValidation,
                                PROPID propID, WIAS_CHANGED_VALUE_INFO* pInfo) {
    if (!pInfo || !IsContextWellFormed(pContext)) return E_INVALIDARG;
    // Zeroed before the lookup, so a failure leaves no stale values from an earlier call.
    std::memset(pInfo, 0, sizeof(*pInfo));
    LONG index = FindInContext(*pContext, propID);
    // A property absent from the context counts as unchanged, so it is never validated here.
    BOOL changed = index >= 0 && pContext->pChanged[index];
    return ReadOne(pWiasContext, propID, TRUE, [&](Property& p) -> HRESULT {
        if (!IsIntegerType(p.current.Type())) return DISP_E_TYPEMISMATCH;
        pInfo->bChanged = changed;
        // The type is reported as VT_I4 even when the value is stored as VT_UI4, VT_INT or
        // VT_UINT.
        pInfo->vt = VT_I4;
        pInfo->Current.lVal = p.current.AsLong();
        pInfo->Old.lVal = IsIntegerType(p.old.Type()) ? p.old.AsLong() : p.current.AsLong();
        // Validation runs last, so an E_INVALIDARG here still leaves the current and old values in
        // pInfo. It is skipped for unchanged properties or when bNoValidation is set.
        if (changed && !bNoValidation && !IsValidValue(p.valid, p.current.Get())) return E_INVALIDARG;
        return S_OK;
    });
}

HRESULT wiasValidateItemProperties(BYTE* pWiasContext, ULONG nPropSpec, const PROPSPEC* pPropSpec) {
    if (!pPropSpec || nPropSpec == 0 || nPropSpec > kMaxSpecs) return E_INVALIDARG;
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    return item->WithProperties([&](PropertyStore& store) -> HRESULT {
        HRESULT result = S_OK;
        for (ULONG i = 0; i < nPropSpec; ++i) {
            // Specs are checked only as they are reached, so a malformed one ends the call after
            // the earlier ones were validated. Nothing is written either way.
            if (!plat::wia::IsWellFormed(pPropSpec[i])) return E_INVALIDARG;
            Property* p = store.Find(pPropSpec[i]);
            if (!p) {
                result = S_FALSE;
                continue;
            }
            // An invalid value ends the call with E_INVALIDARG, which takes precedence over an
            // S_FALSE recorded earlier.
            if (!IsValidValue(p->valid, p->current.Get())) return E_INVALIDARG;
        }
        return result;
    });
}

HRESULT wiasUpdateValidFormat(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* pContext, IWiaMiniDrv* pIMiniDrv) {
    if (!pIMiniDrv || !IsContextWellFormed(pContext)) return E_INVALIDARG;
    LONG tymed = 0;
    HRESULT hr = wiasReadPropLong(pWiasContext, WIA_IPA_TYMED, &tymed, nullptr, TRUE);
    // Any success code other than S_OK is also refused and turned into E_INVALIDARG.
    if (hr != S_OK) return FAILED(hr) ? hr : E_INVALIDARG;
    // The minidriver is asked without any lock of the service held.
    LONG count = 0;
    WIA_FORMAT_INFO* formats = nullptr;
    LONG deviceError = 0;
    // The returned array is only read here; this function never frees it.
    hr = pIMiniDrv->drvGetWiaFormatInfo(pWiasContext, 0, &count, &formats, &deviceError);
    if (FAILED(hr)) return hr;
    if (count < 0 || (count > 0 && !formats)) return E_INVALIDARG;
    std::vector<GUID> valid;
    // At most 4096 entries are scanned whatever count says. Entries for other tymed values are
    // dropped, and duplicates are kept.
    for (LONG i = 0; i < count && static_cast<ULONG>(i) < kMaxSpecs; ++i)
        if (formats[i].lTymed == tymed) valid.push_back(formats[i].guidFormatID);
    // No format for the current tymed fails the call and leaves the property untouched.
    if (valid.empty()) return E_INVALIDARG;
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    bool replaced = false;
    hr = item->WithProperties([&](PropertyStore& store) -> HRESULT {
        Property* p = store.Find(WIA_IPA_FORMAT);
        if (!p || p->current.Type() != VT_CLSID) return E_INVALIDARG;
        // Access becomes a list: the range, flag and none bits are cleared and all other bits
        // kept.
        p->valid.access = (p->valid.access & ~(WIA_PROP_RANGE | WIA_PROP_FLAG | WIA_PROP_NONE)) | WIA_PROP_LIST;
        p->valid.vt = VT_CLSID;
        p->valid.guids = valid;
        p->valid.nomGuid = valid.front();
        // The first match is the nominal value and replaces a current format missing from the
        // list. Example: entries (BMP, file), (JPEG, file), (BMP, callback) with tymed file give
        // the list {BMP, JPEG} and nominal BMP, and a current PNG becomes BMP.
        if (std::find(valid.begin(), valid.end(), p->current.AsGuid()) == valid.end()) {
            p->current = PropValue::Guid(valid.front());
            replaced = true;
        }
        return S_OK;
    });
    // The mark is set after the store is released, and only when the context holds WIA_IPA_FORMAT,
    // so wiasSetPropChanged always finds it.
    if (SUCCEEDED(hr) && replaced && FindInContext(*pContext, WIA_IPA_FORMAT) >= 0)
        wiasSetPropChanged(WIA_IPA_FORMAT, pContext, TRUE);
    return hr;
}

HRESULT wiasGetImageInformation(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc) {
    if (!pmdtc) return E_INVALIDARG;
    ItemRef item = CServiceItem::Resolve(pWiasContext);
    if (!item) return E_INVALIDARG;
    struct Values {
        LONG width = 0, lines = 0, depth = 0, xres = 0, yres = 0, compression = 0, tymed = 0;
        bool hasTymed = false;
        GUID format = GUID_NULL;
    } v;
    HRESULT hr = item->WithProperties([&](PropertyStore& store) -> HRESULT {
        // Returns false only when a required property is missing or not an integer. A missing
        // optional property leaves its field at 0.
        auto readLong = [&](PROPID id, LONG& out, bool required) {
            Property* p = store.Find(id);
            if (!p || !IsIntegerType(p->current.Type())) return !required;
            out = p->current.AsLong();
            return true;
        };
        if (!readLong(WIA_IPA_PIXELS_PER_LINE, v.width, true) || !readLong(WIA_IPA_NUMBER_OF_LINES, v.lines, true) ||
            !readLong(WIA_IPA_DEPTH, v.depth, true))
            return E_INVALIDARG;
        readLong(WIA_IPS_XRES, v.xres, false);
        readLong(WIA_IPS_YRES, v.yres, false);
        readLong(WIA_IPA_COMPRESSION, v.compression, false);
        // Records presence alone; a TYMED of non-integer type leaves tymed at 0 while hasTymed is
        // true.
        v.hasTymed = store.Find(WIA_IPA_TYMED) != nullptr;
        readLong(WIA_IPA_TYMED, v.tymed, false);
        if (Property* p = store.Find(WIA_IPA_FORMAT)) v.format = p->current.AsGuid();
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    // Negative width or lines, or a depth of 0 or less, fail before pmdtc is touched.
    if (v.width < 0 || v.lines < 0 || v.depth <= 0) return E_INVALIDARG;
    // Without WIAS_INIT_CONTEXT, every field not written below keeps the caller's value.
    if (lFlags & WIAS_INIT_CONTEXT) std::memset(pmdtc, 0, sizeof(*pmdtc));
    pmdtc->lSize = sizeof(MINIDRV_TRANSFER_CONTEXT);
    pmdtc->lWidthInPixels = v.width;
    pmdtc->lLines = v.lines;
    pmdtc->lDepth = v.depth;
    pmdtc->lXRes = v.xres;
    pmdtc->lYRes = v.yres;
    pmdtc->lCompression = v.compression;
    pmdtc->guidFormatID = v.format;
    // tymed is written only when the item has a TYMED property.
    if (v.hasTymed) pmdtc->tymed = v.tymed;
    // Sizes in 64 bits; an item too large for the record's 32 bits is reported as -1.
    const int64_t limit = std::numeric_limits<LONG>::max();
    bool bmp = v.format == WiaImgFmt_BMP || v.format == WiaImgFmt_MEMORYBMP;
    int64_t bits = static_cast<int64_t>(v.width) * v.depth;
    // BMP rows are padded to 4 bytes, other rows to whole bytes. Example: width 1001 at depth 24
    // is 24024 bits; the BMP stride is (24024 + 31) / 32 * 4 = 3004 and the raw stride is (24024 +
    // 7) / 8 = 3003.
    int64_t stride = bmp ? (bits + 31) / 32 * 4 : (bits + 7) / 8;
    int64_t header = 0;
    if (bmp) {
        // Depths up to 8 get a palette of 2^depth four-byte entries: depth 1 gives 8 bytes, depth
        // 8 gives 1024. BMP adds the 14-byte file header before the 40-byte info header, so BMP at
        // depth 8 has a 1078-byte header.
        int64_t palette = v.depth <= 8 ? (int64_t{1} << v.depth) * 4 : 0;
        header = (v.format == WiaImgFmt_BMP ? 14 : 0) + 40 + palette;
    }
    int64_t image = stride * v.lines;
    pmdtc->cbWidthInBytes = stride > limit ? -1 : static_cast<LONG>(stride);
    // The header is at most 14 + 40 + 1024 = 1078 bytes, so the cast cannot overflow.
    pmdtc->lHeaderSize = static_cast<LONG>(header);
    pmdtc->lImageSize = image > limit ? -1 : static_cast<LONG>(image);
    // Non-BMP formats report an item size of 0. Example: BMP 1001 x 1000 at depth 24 gives image
    // 3004000, header 54, item 3004054.
    pmdtc->lItemSize = !bmp ? 0 : (header + image > limit ? -1 : static_cast<LONG>(header + image));
    return S_OK;
}

}  // extern "C"
