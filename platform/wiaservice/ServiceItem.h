// An item of the service's tree: the driver item a minidriver sees (IWiaDrvItem) and, at the same
// time, the WIA context it is called with, holding the item's properties.
//
// Thread-safe. The links of every tree are guarded by one process-wide lock; each item's
// properties by the item's own lock; items are reference counted and a context is resolved to an
// item only while the item lives (ItemRef holds it for the length of a call).
#pragma once

#include "PropertyStore.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat::wia {

class CServiceItem;

// A counted reference for the length of one call.
class ItemRef {
public:
    ItemRef() = default;
    explicit ItemRef(CServiceItem* item) : m_item(item) {}  // adopts a reference
    ItemRef(const ItemRef&) = delete;
    ItemRef& operator=(const ItemRef&) = delete;
    ItemRef(ItemRef&& other) noexcept : m_item(other.m_item) { other.m_item = nullptr; }
    ItemRef& operator=(ItemRef&& other) noexcept;
    ~ItemRef();
    CServiceItem* operator->() const { return m_item; }
    CServiceItem* Get() const { return m_item; }
    explicit operator bool() const { return m_item != nullptr; }

private:
    CServiceItem* m_item = nullptr;
};

class CServiceItem final : public IWiaDrvItem {
public:
    // Null when memory runs out. The item starts with one reference.
    static CServiceItem* Create(LONG flags, const std::u16string& name, const std::u16string& fullName,
                                IWiaMiniDrv* miniDriver, size_t contextBytes);
    // The live item a context names, with a reference (empty for anything else).
    static ItemRef Resolve(BYTE* context);
    static CServiceItem* FromDriverItem(IWiaDrvItem* item);
    static size_t LiveCount();

    BYTE* Context() { return reinterpret_cast<BYTE*>(this); }
    LONG Flags() const { return m_flags; }
    IWiaMiniDrv* MiniDriver() const { return m_miniDriver; }
    // The root of the item's tree (the item itself when it has no parent), with a reference.
    ItemRef Root();

    // Runs `f(store)` under the item's property lock.
    template <class F>
    auto WithProperties(F&& f) {
        std::lock_guard<std::mutex> guard(m_propertyLock);
        return f(m_properties);
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IWiaDrvItem
    STDMETHODIMP GetItemFlags(LONG* plFlags) override;
    STDMETHODIMP GetDeviceSpecContext(BYTE** ppSpecContext) override;
    STDMETHODIMP GetFullItemName(BSTR* pbstrFullItemName) override;
    STDMETHODIMP GetItemName(BSTR* pbstrItemName) override;
    STDMETHODIMP AddItemToFolder(IWiaDrvItem* pIParent) override;
    STDMETHODIMP UnlinkItemTree(LONG lReason) override;
    STDMETHODIMP RemoveItemFromFolder(LONG lReason) override;
    STDMETHODIMP FindItemByName(LONG lFlags, BSTR bstrFullItemName, IWiaDrvItem** ppItem) override;
    STDMETHODIMP FindChildItemByName(BSTR bstrItemName, IWiaDrvItem** ppIChildItem) override;
    STDMETHODIMP GetParentItem(IWiaDrvItem** ppIParentItem) override;
    STDMETHODIMP GetFirstChildItem(IWiaDrvItem** ppIChildItem) override;
    STDMETHODIMP GetNextSiblingItem(IWiaDrvItem** ppSiblingItem) override;
    STDMETHODIMP DumpItemData(BSTR* bstrDrvItemData) override;

private:
    CServiceItem(LONG flags, std::u16string name, std::u16string fullName, IWiaMiniDrv* miniDriver,
                 std::unique_ptr<BYTE[]> context);
    ~CServiceItem();
    bool TryAddRef();
    // Takes every descendant out of the tree; the references the tree held go to `released`
    // (tree lock held).
    void UnlinkChildren(std::vector<CServiceItem*>& released);
    // Takes the item out of its parent's children (tree lock held); the parent's reference to it
    // goes to `released`.
    void Detach(std::vector<CServiceItem*>& released);

    std::atomic<ULONG> m_refs{1};
    const LONG m_flags;
    const std::u16string m_name;
    const std::u16string m_fullName;
    IWiaMiniDrv* const m_miniDriver;  // not counted: the minidriver owns its tree
    std::unique_ptr<BYTE[]> m_context;
    // Guarded by the process-wide tree lock.
    CServiceItem* m_parent = nullptr;
    std::vector<CServiceItem*> m_children;  // each holds a reference
    std::mutex m_propertyLock;
    PropertyStore m_properties;
};

}  // namespace plat::wia
