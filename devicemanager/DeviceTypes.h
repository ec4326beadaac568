// The device-manager types that the device connections name: function and connection types and
// the device interface (declared here as far as the connections need it).
#pragma once

#include <windows.h>

#include <list>

namespace QVDeviceManager {

// The services a device may offer; the value is also the index into a device's function table.
enum FunctionType : DWORD {
    FunctionType_ConfigurationChannel = 1,
    FunctionType_Fax = 2,
    FunctionType_Scan = 3,
    FunctionType_Print = 4,
    FunctionType_Storage = 5,
};

// How a device is attached; 4 (no device of the device manager has it) selects the simulated
// connection.
enum ConnectionType : DWORD {
    ConnectionType_USB = 1,
    ConnectionType_Network = 2,
    ConnectionType_Simulated = 4,
};

// A physical device of the product; its operations come with the device manager.
class IDevice;

}  // namespace QVDeviceManager

namespace QVIOStack {

// The function types a connection may use on its device.
typedef std::list<QVDeviceManager::FunctionType> FunctionTypeList;

}  // namespace QVIOStack
