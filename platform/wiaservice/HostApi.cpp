// The service's side beside the wias* functions: contexts of driver items, properties as an
// application reads them, and application writes validated by the minidriver.
#include "ServiceItem.h"

namespace plat::wia {

namespace {

// Copies every field of a property into the record an application reads, so the caller holds
// values that are not tied to the store or its lock.
PropertyRecord RecordOf(const Property& p) {
    PropertyRecord record;
    record.id = p.id;
    record.name = p.name;
    record.current = p.current;
    record.old = p.old;
    record.valid = p.valid;
    return record;
}

}  // namespace

// The context is the item's own address; a driver item that is not a live service item gives null.
BYTE* ContextOf(IWiaDrvItem* item) {
    CServiceItem* serviceItem = CServiceItem::FromDriverItem(item);
    return serviceItem ? serviceItem->Context() : nullptr;
}

// Resolve takes a reference that the temporary ItemRef gives back at once, so this only reports
// whether the item was alive at the moment of the call.
bool IsLiveContext(BYTE* context) { return static_cast<bool>(CServiceItem::Resolve(context)); }

size_t LiveItemCount() { return CServiceItem::LiveCount(); }

// The output is cleared first, so an unknown context leaves it empty; the snapshot is taken in
// definition order under the item's property lock.
HRESULT ReadProperties(BYTE* context, std::vector<PropertyRecord>& out) {
    out.clear();
    ItemRef item = CServiceItem::Resolve(context);
    if (!item) return E_INVALIDARG;
    item->WithProperties([&](PropertyStore& store) {
        for (const Property& p : store.All()) out.push_back(RecordOf(p));
    });
    return S_OK;
}

HRESULT ReadProperty(BYTE* context, PROPID id, PropertyRecord& out) {
    ItemRef item = CServiceItem::Resolve(context);
    if (!item) return E_INVALIDARG;
    // The record is written only when the property exists, so `out` is unchanged on failure.
    return item->WithProperties([&](PropertyStore& store) -> HRESULT {
        const Property* p = store.Find(id);
        if (!p) return E_INVALIDARG;
        out = RecordOf(*p);
        return S_OK;
    });
}

HRESULT WriteAsApplication(BYTE* context, ULONG count, const PROPSPEC* specs, const PROPVARIANT* values,
                           const std::function<HRESULT()>& validate) {
    if (count == 0 || !specs || !values) return E_INVALIDARG;
    ItemRef item = CServiceItem::Resolve(context);
    if (!item) return E_INVALIDARG;
    std::vector<PropValue> written;
    written.reserve(count);
    // Specs and values are copied and type-checked before any lock is taken, so a malformed spec
    // or a value whose copy does not keep the caller's type is refused before the store is
    // touched.
    for (ULONG i = 0; i < count; ++i) {
        if (!IsWellFormed(specs[i])) return E_INVALIDARG;
        written.emplace_back(values[i]);
        if (written.back().Type() != values[i].vt) return DISP_E_BADVARTYPE;
    }
    std::vector<Property> before;
    HRESULT hr = item->WithProperties([&](PropertyStore& store) -> HRESULT {
        // Every spec is checked before any change, so a missing, read-only or wrongly typed
        // property leaves the store untouched.
        for (ULONG i = 0; i < count; ++i) {
            const Property* p = store.Find(specs[i]);
            if (!p) return E_INVALIDARG;
            if (!(p->valid.access & WIA_PROP_WRITE)) return E_ACCESSDENIED;
            if (!SameType(p->current.Type(), values[i].vt)) return DISP_E_TYPEMISMATCH;
        }
        // The snapshot is taken before every property's old value is set to its current one, so a
        // refused write restores both.
        before = store.All();
        for (Property& p : store.All()) p.old = p.current;
        for (ULONG i = 0; i < count; ++i) store.Find(specs[i])->current = written[i];
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    // Validation runs outside the property lock, so a validator that reads properties through
    // WithProperties does not wait on the same lock; its failure restores the whole snapshot.
    hr = validate ? validate() : S_OK;
    if (FAILED(hr)) {
        item->WithProperties([&](PropertyStore& store) { store.All() = std::move(before); });
    }
    return hr;
}

}  // namespace plat::wia
