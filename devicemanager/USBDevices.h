// The collection of installed USB devices.
#pragma once

#include "devicemanager/DevicesT.h"
#include "devicemanager/USBDevice.h"

namespace QVDeviceManager {

// Thread-bound. Lists one device per composite USB node of the product known to the hardware
// profile, present or not; nodes of other devices are passed over.
class CUSBDevices : public CDevicesT<CUSBDevice> {
public:
    HRESULT GetInstalledDevices(QVUtils::IProgress* progress) override;
};

}  // namespace QVDeviceManager
