// The collection of installed USB devices (listing not available in this build yet).
#include "devicemanager/USBDevices.h"

namespace QVDeviceManager {

HRESULT CUSBDevices::GetInstalledDevices(QVUtils::IProgress*) {
    Clear();
    return DMError_NotSupported;
}

}  // namespace QVDeviceManager
