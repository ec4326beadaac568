// The log module `DeviceManagerLib` of the device manager.
#include "devicemanager/DeviceManagerLog.h"

namespace QVDeviceManager {

QVLogging::CLogModule* DeviceManagerLogModule() {
    static QVLogging::CLogModule s_module(u"DeviceManagerLib", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

}  // namespace QVDeviceManager
