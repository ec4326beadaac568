// Items of the service's tree: lifetime, the registry of live contexts, tree links.
#include "ServiceItem.h"

#include "platform/text.h"

#include <new>
#include <unordered_set>

namespace plat::wia {

namespace {

// Addresses of every item created and not yet destroyed; a pointer is treated as an item only when
// it is found here.
struct Registry {
    std::mutex lock;
    std::unordered_set<CServiceItem*> live;
};

Registry& Items() {
    static auto* registry = new Registry();  // outlives static destructors
    return *registry;
}

// One lock for the links of every tree; like the registry, it is heap-allocated and never freed.
std::mutex& TreeLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// Called only after the tree lock is dropped: a release can destroy an item, and its destructor
// takes the same non-recursive lock.
void ReleaseAll(std::vector<CServiceItem*>& items) {
    for (CServiceItem* item : items) item->Release();
    items.clear();
}

// E_OUTOFMEMORY when the string cannot be allocated.
HRESULT CopyText(const std::u16string& text, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// S_FALSE for no item, leaving the caller's null in place; otherwise the caller gets its own
// reference, taken while the tree lock keeps the item linked.
HRESULT HandOut(CServiceItem* item, IWiaDrvItem** out) {
    if (!item) return S_FALSE;
    item->AddRef();
    *out = item;
    return S_OK;
}

}  // namespace

// The self-check stops a self-move from releasing the reference it then keeps.
ItemRef& ItemRef::operator=(ItemRef&& other) noexcept {
    if (this != &other) {
        if (m_item) m_item->Release();
        m_item = other.m_item;
        other.m_item = nullptr;
    }
    return *this;
}

ItemRef::~ItemRef() {
    if (m_item) m_item->Release();
}

CServiceItem::CServiceItem(LONG flags, std::u16string name, std::u16string fullName, IWiaMiniDrv* miniDriver,
                           std::unique_ptr<BYTE[]> context)
    : m_flags(flags),
      m_name(std::move(name)),
      m_fullName(std::move(fullName)),
      m_miniDriver(miniDriver),
      m_context(std::move(context)) {}

// Children are unlinked under the tree lock but released after it, since a release can destroy a
// child whose destructor takes the lock again.
CServiceItem::~CServiceItem() {
    std::vector<CServiceItem*> released;
    {
        std::lock_guard<std::mutex> guard(TreeLock());
        for (CServiceItem* child : m_children) {
            child->m_parent = nullptr;
            released.push_back(child);
        }
        m_children.clear();
    }
    ReleaseAll(released);
}

CServiceItem* CServiceItem::Create(LONG flags, const std::u16string& name, const std::u16string& fullName,
                                   IWiaMiniDrv* miniDriver, size_t contextBytes) {
    // The device-specific buffer is zero-filled; with contextBytes 0 the item has none, and
    // GetDeviceSpecContext hands out null.
    std::unique_ptr<BYTE[]> context;
    if (contextBytes) {
        context.reset(new (std::nothrow) BYTE[contextBytes]());
        if (!context) return nullptr;
    }
    auto* item = new (std::nothrow) CServiceItem(flags, name, fullName, miniDriver, std::move(context));
    if (!item) return nullptr;
    // What the service gives every item and the minidriver only reads.
    item->WithProperties([&](PropertyStore& store) {
        struct Seed {
            PROPID id;
            const char16_t* name;
            PropValue value;
        } seeds[] = {{WIA_IPA_ITEM_NAME, u"Item Name", PropValue::Text(name)},
                     {WIA_IPA_FULL_ITEM_NAME, u"Full Item Name", PropValue::Text(fullName)},
                     {WIA_IPA_ITEM_FLAGS, u"Item Flags", PropValue::Long(flags)}};
        for (Seed& seed : seeds) {
            Property& p = store.Define(seed.id);
            p.name = seed.name;
            p.current = seed.value;
            p.old = seed.value;
            // Seeded read-only with no valid-value limit, and typed by the seed value.
            p.valid.access = WIA_PROP_READ | WIA_PROP_NONE;
            p.valid.vt = seed.value.Type();
        }
    });
    // Registered only after the properties are seeded, so Resolve never returns a half-built item.
    Registry& registry = Items();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.live.insert(item);
    return item;
}

// Adds a reference only while the count is above zero; an item whose count has reached zero but
// which is not yet erased from the registry is not revived.
bool CServiceItem::TryAddRef() {
    ULONG refs = m_refs.load();
    while (refs != 0)
        if (m_refs.compare_exchange_weak(refs, refs + 1)) return true;
    return false;
}

ItemRef CServiceItem::Resolve(BYTE* context) {
    if (!context) return ItemRef();
    auto* item = reinterpret_cast<CServiceItem*>(context);
    Registry& registry = Items();
    std::lock_guard<std::mutex> guard(registry.lock);
    // The registry lock is held across the lookup and TryAddRef, and Release erases under that
    // lock before deleting, so a found address has not been freed yet.
    if (registry.live.count(item) == 0 || !item->TryAddRef()) return ItemRef();
    return ItemRef(item);
}

CServiceItem* CServiceItem::FromDriverItem(IWiaDrvItem* item) {
    if (!item) return nullptr;
    // Compared as an address first: `item` may be another implementation of the interface. The
    // interface is the item's only base, so both pointers are the same address.
    auto* candidate = reinterpret_cast<CServiceItem*>(item);
    Registry& registry = Items();
    std::lock_guard<std::mutex> guard(registry.lock);
    // No reference is added; the result stays valid only as long as the caller's own reference to
    // `item`.
    return registry.live.count(candidate) ? static_cast<CServiceItem*>(item) : nullptr;
}

size_t CServiceItem::LiveCount() {
    Registry& registry = Items();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.live.size();
}

ItemRef CServiceItem::Root() {
    std::lock_guard<std::mutex> guard(TreeLock());
    CServiceItem* root = this;
    while (root->m_parent) root = root->m_parent;
    root->AddRef();  // a parent is alive while it holds this item
    return ItemRef(root);
}

// Only IUnknown and IWiaDrvItem are offered.
STDMETHODIMP CServiceItem::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IWiaDrvItem)) {
        *ppv = static_cast<IWiaDrvItem*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CServiceItem::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CServiceItem::Release() {
    // At zero the item leaves the registry before it is deleted, so no lookup can find a freed
    // address; the count after the decrement is returned.
    ULONG refs = --m_refs;
    if (refs == 0) {
        {
            Registry& registry = Items();
            std::lock_guard<std::mutex> guard(registry.lock);
            registry.live.erase(this);
        }
        delete this;
    }
    return refs;
}

STDMETHODIMP CServiceItem::GetItemFlags(LONG* plFlags) {
    if (!plFlags) return E_INVALIDARG;
    *plFlags = m_flags;
    return S_OK;
}

STDMETHODIMP CServiceItem::GetDeviceSpecContext(BYTE** ppSpecContext) {
    if (!ppSpecContext) return E_INVALIDARG;
    *ppSpecContext = m_context.get();
    return S_OK;
}

STDMETHODIMP CServiceItem::GetFullItemName(BSTR* pbstrFullItemName) { return CopyText(m_fullName, pbstrFullItemName); }

STDMETHODIMP CServiceItem::GetItemName(BSTR* pbstrItemName) { return CopyText(m_name, pbstrItemName); }

// The parent must be a live service item other than this one. Walking up from the parent catches
// cycles: if A holds B, adding A into B finds A on B's path up, and the call is refused.
STDMETHODIMP CServiceItem::AddItemToFolder(IWiaDrvItem* pIParent) {
    CServiceItem* parent = FromDriverItem(pIParent);
    if (!parent || parent == this) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(TreeLock());
    if (m_parent) return E_INVALIDARG;  // already in a folder
    for (CServiceItem* up = parent; up; up = up->m_parent)
        if (up == this) return E_INVALIDARG;  // would make a cycle
    // The parent's children list holds a reference, which Detach, UnlinkChildren or the parent's
    // destructor gives back.
    AddRef();
    parent->m_children.push_back(this);
    m_parent = parent;
    return S_OK;
}

// The parent's reference is not released here because the tree lock is held; the caller releases
// it afterwards.
void CServiceItem::Detach(std::vector<CServiceItem*>& released) {
    if (!m_parent) return;
    auto& siblings = m_parent->m_children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (*it == this) {
            siblings.erase(it);
            released.push_back(this);
            break;
        }
    }
    m_parent = nullptr;
}

// Depth first: each descendant's own subtree is unlinked before it leaves its parent, and every
// reference the tree held is collected.
void CServiceItem::UnlinkChildren(std::vector<CServiceItem*>& released) {
    for (CServiceItem* child : m_children) {
        child->UnlinkChildren(released);
        child->m_parent = nullptr;
        released.push_back(child);
    }
    m_children.clear();
}

// The reason is ignored. Takes the item out of its parent and dismantles its whole subtree; the
// releases that follow can destroy items.
STDMETHODIMP CServiceItem::UnlinkItemTree(LONG) {
    std::vector<CServiceItem*> released;
    {
        std::lock_guard<std::mutex> guard(TreeLock());
        Detach(released);
        UnlinkChildren(released);
    }
    ReleaseAll(released);
    return S_OK;
}

// Only this item leaves its parent; its children stay linked to it. E_INVALIDARG when it has no
// parent.
STDMETHODIMP CServiceItem::RemoveItemFromFolder(LONG) {
    std::vector<CServiceItem*> released;
    {
        std::lock_guard<std::mutex> guard(TreeLock());
        if (!m_parent) return E_INVALIDARG;
        Detach(released);
    }
    ReleaseAll(released);
    return S_OK;
}

// Searches this item and its descendants depth first by full name, without regard to case;
// children are pushed in reverse so the first child is popped first. S_FALSE when nothing matches.
STDMETHODIMP CServiceItem::FindItemByName(LONG, BSTR bstrFullItemName, IWiaDrvItem** ppItem) {
    if (!ppItem || !bstrFullItemName) return E_INVALIDARG;
    *ppItem = nullptr;
    std::lock_guard<std::mutex> guard(TreeLock());
    std::vector<CServiceItem*> pending{this};
    while (!pending.empty()) {
        CServiceItem* item = pending.back();
        pending.pop_back();
        if (plat::EqualsNoCase(item->m_fullName, bstrFullItemName)) return HandOut(item, ppItem);
        pending.insert(pending.end(), item->m_children.rbegin(), item->m_children.rend());
    }
    return S_FALSE;
}

// Looks only at direct children, by short name; the first match in child order wins.
STDMETHODIMP CServiceItem::FindChildItemByName(BSTR bstrItemName, IWiaDrvItem** ppIChildItem) {
    if (!ppIChildItem || !bstrItemName) return E_INVALIDARG;
    *ppIChildItem = nullptr;
    std::lock_guard<std::mutex> guard(TreeLock());
    for (CServiceItem* child : m_children)
        if (plat::EqualsNoCase(child->m_name, bstrItemName)) return HandOut(child, ppIChildItem);
    return S_FALSE;
}

// S_FALSE at a root.
STDMETHODIMP CServiceItem::GetParentItem(IWiaDrvItem** ppIParentItem) {
    if (!ppIParentItem) return E_INVALIDARG;
    *ppIParentItem = nullptr;
    std::lock_guard<std::mutex> guard(TreeLock());
    return HandOut(m_parent, ppIParentItem);
}

STDMETHODIMP CServiceItem::GetFirstChildItem(IWiaDrvItem** ppIChildItem) {
    if (!ppIChildItem) return E_INVALIDARG;
    *ppIChildItem = nullptr;
    std::lock_guard<std::mutex> guard(TreeLock());
    return HandOut(m_children.empty() ? nullptr : m_children.front(), ppIChildItem);
}

STDMETHODIMP CServiceItem::GetNextSiblingItem(IWiaDrvItem** ppSiblingItem) {
    if (!ppSiblingItem) return E_INVALIDARG;
    *ppSiblingItem = nullptr;
    std::lock_guard<std::mutex> guard(TreeLock());
    if (!m_parent) return S_FALSE;
    auto& siblings = m_parent->m_children;
    // The loop stops before the last child, so the last child gets S_FALSE.
    for (size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i] == this) return HandOut(siblings[i + 1], ppSiblingItem);
    return S_FALSE;
}

// The output is nulled even though the call is not implemented.
STDMETHODIMP CServiceItem::DumpItemData(BSTR* bstrDrvItemData) {
    if (bstrDrvItemData) *bstrDrvItemData = nullptr;
    return E_NOTIMPL;
}

}  // namespace plat::wia
