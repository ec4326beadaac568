// The interface of a device attached by USB.
#pragma once

#include "devicemanager/IDevice.h"

#include <list>

namespace QVDeviceManager {

// Slots 20-21 follow those of IDevice. Not thread-safe, like IDevice.
class IUSBDevice : public IDevice {
public:
    // The instance ID of the device node the device was built from.
    virtual const std::u16string& GetDevNodeInstanceID() = 0;                  // 20
    // The instance IDs of the nodes found with an install problem.
    virtual const std::list<std::u16string>& GetBadDevNodeInstanceIDList() = 0;  // 21
};

}  // namespace QVDeviceManager
