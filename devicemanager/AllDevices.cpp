// All installed devices: the USB and network collections behind one combined list.
#include "devicemanager/AllDevices.h"

#include "devicemanager/NetworkDevices.h"
#include "devicemanager/USBDevices.h"
#include "foundation/utils/Progress.h"

#include <algorithm>
#include <new>

namespace QVDeviceManager {

// The public constructor lists from the real USB and network collections; the protected one lets a
// caller supply its own.
CAllDevices::CAllDevices() : CAllDevices(std::make_unique<CUSBDevices>(), std::make_unique<CNetworkDevices>()) {}

CAllDevices::CAllDevices(std::unique_ptr<CDevicesT<CUSBDevice>> usbDevices,
                         std::unique_ptr<CDevicesT<CNetworkDevice>> networkDevices)
    : m_pUSBDevices(std::move(usbDevices)), m_pNetworkDevices(std::move(networkDevices)) {}

CAllDevices::~CAllDevices() = default;

DWORD CAllDevices::GetCount() {
    return static_cast<DWORD>(m_allDevices.size());
}

IDevice* CAllDevices::GetDevice(DWORD index) {
    // An index past the end gives null rather than an error, so a caller can stop at the first
    // null.
    return index < m_allDevices.size() ? m_allDevices[index] : nullptr;
}

HRESULT CAllDevices::GetInstalledDevices(QVUtils::IProgress* progress) {
    return GetInstalledDevices(DeviceTypeMask_All, progress);
}

void CAllDevices::Clear() {
    // The combined list is emptied along with the collections, so it never keeps pointers to
    // devices the collections have released.
    m_allDevices.clear();
    m_pUSBDevices->Clear();
    m_pNetworkDevices->Clear();
}

HRESULT CAllDevices::Detach(DWORD index, IDevice** out) {
    if (index >= m_allDevices.size()) return DMError_InvalidArg;
    // The entry is looked up in its collection by identity, so the combined list and the
    // collections can never hand out or delete different devices.
    IDevice* device = m_allDevices[index];
    // The USB collection is searched before the network one; the first collection holding the same
    // pointer detaches it.
    for (IDevices* collection : {static_cast<IDevices*>(m_pUSBDevices.get()), static_cast<IDevices*>(m_pNetworkDevices.get())}) {
        for (DWORD position = 0; position < collection->GetCount(); ++position) {
            if (collection->GetDevice(position) != device) continue;
            HRESULT hr = collection->Detach(position, out);
            // The combined entry is erased only when the collection's detach succeeds; on failure
            // both lists keep the device.
            if (hr == 0) m_allDevices.erase(m_allDevices.begin() + index);
            return hr;
        }
    }
    // A device found in neither collection gives DMError_InvalidArg, the same as an index out of
    // range.
    return DMError_InvalidArg;
}

HRESULT CAllDevices::ListInto(IDevices& collection, QVUtils::IProgress* progress) {
    HRESULT hr = collection.GetInstalledDevices(progress);
    if (hr != 0) return hr;
    for (DWORD index = 0; index < collection.GetCount(); ++index) m_allDevices.push_back(collection.GetDevice(index));
    return 0;
}

HRESULT CAllDevices::GetInstalledDevices(DWORD mask, QVUtils::IProgress* progress) {
    try {
        Clear();
        // Clear runs before the mask check, so even a rejected mask empties the previous listing.
        if ((mask & DeviceTypeMask_All) == 0) return DMError_InvalidArg;
        // There are two progress steps, one per kind, and each is advanced even when its kind is
        // masked out, so the reported progress always covers both.
        QVUtils::CProgressAggregator aggregator(progress, 2);
        struct Kind {
            DWORD bit;
            IDevices* collection;
        } kinds[] = {{DeviceTypeMask_USB, m_pUSBDevices.get()}, {DeviceTypeMask_Network, m_pNetworkDevices.get()}};
        for (const Kind& kind : kinds) {
            if (mask & kind.bit) {
                HRESULT hr = ListInto(*kind.collection, &aggregator);
                if (hr != 0) return hr;
            }
            if (!aggregator.NextStep(0)) return DMError_Cancelled;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        Clear();
        return DMError_OutOfMemory;
    }
}

}  // namespace QVDeviceManager
