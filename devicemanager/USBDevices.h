// The collection of installed USB devices.
#pragma once

#include "devicemanager/DevicesT.h"
#include "devicemanager/USBDevice.h"

namespace QVDeviceManager {

// Thread-bound. Listing by device nodes is not available in this build yet: GetInstalledDevices
// fails with DMError_NotSupported and leaves the collection empty.
class CUSBDevices : public CDevicesT<CUSBDevice> {
public:
    HRESULT GetInstalledDevices(QVUtils::IProgress* progress) override;
};

}  // namespace QVDeviceManager
