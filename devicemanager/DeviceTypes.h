// The device-manager value types: function, connection and device types, and the function-type
// list that connections and services choose by.
#pragma once

#include <windows.h>

#include <list>

namespace QVDeviceManager {

// The services a device may offer; the value is also the index into a device's function table.
enum FunctionType : DWORD {
    FunctionType_ConfigurationChannel = 1,  // the HTTP channel that serves the device's resources
    FunctionType_Fax = 2,
    FunctionType_Scan = 3,
    FunctionType_Print = 4,
    FunctionType_Storage = 5,  // the device's memory-card drive
    FunctionType_Unused = 6,   // a valid table index that no device kind fills
};

// Slots of a device's function table: 0 (never used) to FunctionType_Unused.
constexpr DWORD FunctionTableSize = 7;

// How a device is attached; 4 (no device of the device manager has it) selects the simulated
// connection.
enum ConnectionType : DWORD {
    ConnectionType_USB = 1,
    ConnectionType_Network = 2,
    ConnectionType_Simulated = 4,
};

// Which installed devices a listing asks for; a mask without any of the three bits is invalid.
enum DeviceTypeMask : DWORD {
    DeviceTypeMask_USB = 0x1,
    DeviceTypeMask_Network = 0x2,
    DeviceTypeMask_Other = 0x4,  // accepted, contributes no devices
    DeviceTypeMask_All = 0x7,
};

// Network attachment of a network device.
enum NetworkType : DWORD {
    NetworkType_Unknown = 0,
    NetworkType_Ethernet = 1,
    NetworkType_Wireless = 2,
};

class IDevice;  // IDevice.h

}  // namespace QVDeviceManager

namespace QVIOStack {

// The function types a connection may use on its device.
typedef std::list<QVDeviceManager::FunctionType> FunctionTypeList;

}  // namespace QVIOStack
