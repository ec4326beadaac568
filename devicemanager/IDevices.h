// The interface of a collection of devices found by enumeration.
#pragma once

#include "devicemanager/IDevice.h"

namespace QVDeviceManager {

// Slot order is fixed. Not thread-safe: a collection is used by one thread at a time.
class IDevices {
public:
    virtual DWORD GetCount() = 0;                                        // 0
    // The device at the index (the collection keeps it); null when out of range.
    virtual IDevice* GetDevice(DWORD index) = 0;                         // 1
    // Deletes every device still held.
    virtual ~IDevices() = default;                                       // 2
    // Fills the collection; class-specific.
    virtual HRESULT GetInstalledDevices(QVUtils::IProgress* progress) = 0;  // 3
    // Deletes every device held and empties the collection.
    virtual void Clear() = 0;                                            // 4
    // The device leaves the collection: handed to the caller through out, or deleted when out is
    // null. DMError_InvalidArg for an index at or beyond the count. The others keep their order.
    virtual HRESULT Detach(DWORD index, IDevice** out) = 0;              // 5
};

// The abstract base of the collection classes. Thread-bound.
class CDevices : public IDevices {};

}  // namespace QVDeviceManager
