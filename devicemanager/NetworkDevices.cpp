// The collection of installed network devices (listing not available in this build yet).
#include "devicemanager/NetworkDevices.h"

namespace QVDeviceManager {

HRESULT CNetworkDevices::GetInstalledDevices(QVUtils::IProgress*) {
    Clear();
    return DMError_NotSupported;
}

}  // namespace QVDeviceManager
