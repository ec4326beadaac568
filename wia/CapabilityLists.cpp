// CCapabilityLists: capability entries in task memory and the joined list of events and commands.
#include "wia/CapabilityLists.h"

#include <cstring>
#include <new>

namespace ZQWIA {

namespace {

LPOLESTR CopyText(const WCHAR* text) {
    // A null text is stored as an empty string, so every entry has three allocated texts.
    if (!text) text = u"";
    size_t length = 0;
    while (text[length]) ++length;
    // The length counts WCHARs, and the extra one copies the terminator.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    if (copy) std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
    return copy;
}

void FreeEntry(WIA_DEV_CAP_DRV& entry) {
    CoTaskMemFree(entry.guid);
    CoTaskMemFree(entry.wszName);
    CoTaskMemFree(entry.wszDescription);
    CoTaskMemFree(entry.wszIcon);
    entry = {};
}

}  // namespace

HRESULT CCapabilityLists::AddCapability(const GUID& guid, const WCHAR* name, const WCHAR* description, ULONG flags,
                                        const WCHAR* icon) {
    WIA_DEV_CAP_DRV entry = {};
    entry.ulFlags = flags;
    entry.guid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (entry.guid) *entry.guid = guid;
    entry.wszName = CopyText(name);
    entry.wszDescription = CopyText(description);
    entry.wszIcon = CopyText(icon);
    // All four allocations are tried before any is checked; FreeEntry then frees whichever
    // succeeded, since CoTaskMemFree ignores null.
    if (!entry.guid || !entry.wszName || !entry.wszDescription || !entry.wszIcon) {
        FreeEntry(entry);
        return E_OUTOFMEMORY;
    }
    std::vector<WIA_DEV_CAP_DRV>& list = (flags & (WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT)) ? m_events : m_commands;
    try {
        // The list takes over the entry's memory; if appending throws, the copies are freed here
        // and both lists stay as they were.
        list.push_back(entry);
    } catch (const std::bad_alloc&) {
        FreeEntry(entry);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

WIA_DEV_CAP_DRV* CCapabilityLists::GetAllCapabilities() {
    // Rebuilt when the counts differ: 2 events and 3 commands give 5 entries, the events at 0 and
    // 1. A pointer returned earlier is invalid after a rebuild or Clear.
    if (m_all.size() != m_commands.size() + m_events.size()) {
        try {
            m_all.assign(m_events.begin(), m_events.end());
            m_all.insert(m_all.end(), m_commands.begin(), m_commands.end());
        } catch (const std::bad_alloc&) {
            m_all.clear();
            return nullptr;
        }
    }
    return m_all.data();
}

void CCapabilityLists::Clear() {
    // The joined list holds only copies of pointers owned by the other two, so it is emptied
    // without freeing, and each entry is freed once through its own list.
    m_all.clear();
    for (WIA_DEV_CAP_DRV& entry : m_commands) FreeEntry(entry);
    for (WIA_DEV_CAP_DRV& entry : m_events) FreeEntry(entry);
    m_commands.clear();
    m_events.clear();
}

}  // namespace ZQWIA
