// DEVICE_PARAMETERS: the scanner device's parameters as the STI side reads them from the device's
// registry key at Initialize, and their fixed-size form GLYXO_DEV_INFO that the scanner client
// takes. Plain data: copied by value, no behaviour beyond reset and the conversion.
#pragma once

#include <windows.h>

#include "wia/client/GlyxoClientRecords.h"

#include <string>

namespace ZQWIA {

// Kinds of device name (GlyxoDevNameType).
constexpr DWORD kDevNamePort = 1;
constexpr DWORD kDevNameNetworkId = 2;
constexpr DWORD kDevNameIndex = 3;
// I/O kinds (GlyxoIOType).
constexpr DWORD kIOTypeUsb = 1;
constexpr DWORD kIOTypeNetwork = 5;

struct DEVICE_PARAMETERS {
    std::u16string DevName;       // chosen from the three below by DevNameType
    std::u16string DeviceIndex;   // the last four characters of the device key's full name
    std::u16string PortName;      // IStiDeviceControl::GetMyDevicePortName
    std::u16string FriendlyName;
    std::u16string ModelString;
    std::u16string ExactModelString;
    std::u16string NetworkDeviceID;
    DWORD DevNameType = 0;  // 1 port name, 2 network device id, 3 device index
    DWORD IOType = 0;       // 1 USB, 5 network
    CLSID clsidGlyxo = GUID_NULL;

    void Reset() { *this = DEVICE_PARAMETERS(); }
};

// The fixed-size form: each text cut to its field and NUL-ended (ModelString keeps at most 15
// characters, DeviceIndex 4, DevName 260).
inline GLYXO_DEV_INFO MakeDevInfo(const DEVICE_PARAMETERS& parameters) {
    GLYXO_DEV_INFO info = {};
    CopyDevInfoText(info.FriendlyName, parameters.FriendlyName);
    CopyDevInfoText(info.DevName, parameters.DevName);
    info.IOType = parameters.IOType;
    info.clsidGlyxo = parameters.clsidGlyxo;
    CopyDevInfoText(info.ModelString, parameters.ModelString);
    CopyDevInfoText(info.DeviceIndex, parameters.DeviceIndex);
    return info;
}

}  // namespace ZQWIA
