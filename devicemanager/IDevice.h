// The interface of a physical device of the product: identity, connection type, state flags and
// its table of functions.
#pragma once

#include "devicemanager/DeviceTypes.h"
#include "devicemanager/IDeviceFunction.h"

#include <string>

namespace QVUtils {
class IProgress;
}

namespace QVDeviceManager {

class IBluetoothDevice;
class INetworkDevice;
class IUSBDevice;

// Slot order is fixed (0-19); the destructor follows the slots. Not thread-safe: a device is used
// by one thread at a time.
class IDevice {
public:
    virtual bool IsInstalled() = 0;                                            // 0
    virtual bool IsOnline() = 0;                                               // 1
    // False for a type outside 1..6, else whether the table slot holds a function.
    virtual bool SupportsFunction(FunctionType type) = 0;                      // 2
    // True at the first listed type that SupportsFunction accepts; false for an empty list.
    virtual bool SupportsAnyFunction(const QVIOStack::FunctionTypeList& types) = 0;  // 3
    virtual bool HasInstallProblem() = 0;                                      // 4
    virtual bool HasMissingDriver() = 0;                                       // 5
    virtual const std::u16string& GetModelName() = 0;                          // 6
    virtual const std::u16string& GetSerialNumber() = 0;                       // 7
    virtual const std::u16string& GetContainerID() = 0;                        // 8
    virtual ConnectionType GetConnectionType() = 0;                            // 9
    // The casts: this device's own interface of that kind (no new object, ownership unchanged);
    // DMError_InvalidArg for a null out, DMError_NotSupported for another kind.
    virtual HRESULT GetBluetoothDevice(IBluetoothDevice** out) = 0;            // 10
    virtual HRESULT GetNetworkDevice(INetworkDevice** out) = 0;                // 11
    virtual HRESULT GetUSBDevice(IUSBDevice** out) = 0;                        // 12
    // The function held in the table (owned by the device, valid until it is refreshed, reset or
    // deleted); DMError_InvalidArg for a null out, DMError_FunctionNotFound when the device has
    // other functions, DMError_NoFunctions when it has none.
    virtual HRESULT GetFunction(FunctionType type, IDeviceFunction** out) = 0;  // 13
    virtual HRESULT Refresh(QVUtils::IProgress* progress) = 0;                 // 14
    virtual HRESULT Install(QVUtils::IProgress* progress) = 0;                 // 15
    virtual HRESULT Uninstall(QVUtils::IProgress* progress) = 0;               // 16
    virtual bool IsSecure() = 0;                                               // 17
    virtual void SetSecure(bool secure) = 0;                                   // 18
    virtual bool IsWSDDevice() = 0;                                            // 19
    // A device detached from a collection belongs to the caller, who deletes it through this.
    virtual ~IDevice() = default;
};

// A kind of device that no class implements: only the target of GetBluetoothDevice.
class IBluetoothDevice : public IDevice {};

}  // namespace QVDeviceManager
