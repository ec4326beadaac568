// CCapabilityLists: the events and commands the minidriver offers the WIA service, as the records
// drvGetCapabilities hands out: the command list, the event list and the joined list (events,
// then commands). Every GUID and text lives in task memory owned by the first two lists; the
// joined list holds copies of their records.
//
// Thread-bound: built and read under the service's device lock.
#pragma once

#include <windows.h>

#include "win/wiamindr.h"

#include <vector>

namespace ZQWIA {

class CCapabilityLists {
public:
    CCapabilityLists() = default;
    ~CCapabilityLists() { Clear(); }
    CCapabilityLists(const CCapabilityLists&) = delete;
    CCapabilityLists& operator=(const CCapabilityLists&) = delete;

    // Copies the GUID and the three texts into task memory and appends the entry to the event list
    // (flags with WIA_NOTIFICATION_EVENT or WIA_ACTION_EVENT) or the command list. E_OUTOFMEMORY
    // leaves the lists as they were.
    HRESULT AddCapability(const GUID& guid, const WCHAR* name, const WCHAR* description, ULONG flags,
                          const WCHAR* icon);
    // Commands plus events.
    LONG Count() const { return static_cast<LONG>(m_commands.size() + m_events.size()); }
    LONG CommandCount() const { return static_cast<LONG>(m_commands.size()); }
    LONG EventCount() const { return static_cast<LONG>(m_events.size()); }
    WIA_DEV_CAP_DRV* Commands() { return m_commands.data(); }
    WIA_DEV_CAP_DRV* Events() { return m_events.data(); }
    // The joined list, rebuilt when its length differs from the two lists'. Null when memory runs
    // out.
    WIA_DEV_CAP_DRV* GetAllCapabilities();
    void Clear();

private:
    std::vector<WIA_DEV_CAP_DRV> m_commands;
    std::vector<WIA_DEV_CAP_DRV> m_events;
    std::vector<WIA_DEV_CAP_DRV> m_all;
};

}  // namespace ZQWIA
