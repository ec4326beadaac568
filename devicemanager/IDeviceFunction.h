// The interface of one function of a device: where one of its services lives.
#pragma once

#include "devicemanager/DeviceTypes.h"

#include <string>

namespace QVDeviceManager {

// Slot order is fixed. Not thread-safe: used by one thread at a time, like its device.
class IDeviceFunction {
public:
    virtual FunctionType GetFunctionType() = 0;                  // 0
    virtual const std::u16string& GetFriendlyName() = 0;        // 1
    virtual const std::u16string& GetDriverName() = 0;          // 2
    virtual const std::u16string& GetAddress() = 0;             // 3
    virtual ~IDeviceFunction() = default;                       // 4
    // 5: replaces the three texts; a null pointer is taken as empty text.
    virtual void Init(LPCWSTR friendlyName, LPCWSTR driverName, LPCWSTR address) = 0;
    // 6: empties the three texts; the type stays.
    virtual void Clear() = 0;
};

}  // namespace QVDeviceManager
