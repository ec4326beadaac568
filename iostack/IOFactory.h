// The connection factory: the device connection of the right transport for a device.
#pragma once

#include "devicemanager/IDevice.h"
#include "iostack/IDeviceConnection.h"

namespace QVIOStack {

// Stateless: thread-safe as far as the device it is given may be used by the calling thread.
class CIOFactory {
public:
    // A new, initialised connection holding one reference that the caller owns; null on every
    // failure (no device, an unknown or unavailable transport, a failed initialisation).
    static IDeviceConnection* CreateDeviceConnection(QVDeviceManager::IDevice* device,
                                                     FunctionTypeList functionTypes);
};

}  // namespace QVIOStack
