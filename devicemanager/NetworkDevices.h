// The collection of installed network devices.
#pragma once

#include "devicemanager/DevicesT.h"
#include "devicemanager/NetworkDevice.h"

namespace QVDeviceManager {

// Thread-bound. Listing the installed network devices is not available in this build yet:
// GetInstalledDevices fails with DMError_NotSupported and leaves the collection empty.
class CNetworkDevices : public CDevicesT<CNetworkDevice> {
public:
    HRESULT GetInstalledDevices(QVUtils::IProgress* progress) override;
};

}  // namespace QVDeviceManager
