// Single registry values below HKEY_LOCAL_MACHINE, for the device-node layer and network devices.
#pragma once

#include <windows.h>

#include <string>

namespace QVDeviceManager {

// Static routines without state: reentrant. Results are the device manager's codes
// (DeviceManagerErrors.h).
class CRegUtil {
public:
    // The REG_SZ value valueName of HKLM\keyPath (a null path: HKLM itself), less one terminating
    // zero when stored with it. A key that cannot be opened or a handle error: DMError_InvalidArg;
    // access denied: DMError_AccessDenied; no such value: DMError_ValueNotFound; another type:
    // DMError_ValueWrongType; any other failure DMError_Unexpected.
    static HRESULT GetValue(LPCWSTR keyPath, LPCWSTR valueName, std::u16string& value);
    // The REG_DWORD value, with the same results.
    static HRESULT GetValue(LPCWSTR keyPath, LPCWSTR valueName, DWORD& value);
};

}  // namespace QVDeviceManager
