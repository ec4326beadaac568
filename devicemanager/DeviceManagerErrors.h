// Result codes of the whole device manager (0 is success).
#pragma once

#include <windows.h>

namespace QVDeviceManager {

// The device is not of the product model named in config.ini.
constexpr HRESULT DMError_WrongModel = static_cast<HRESULT>(0x83E8FAEFu);
// The discovery library reported its code 11.
constexpr HRESULT DMError_DiscoveryCode11 = static_cast<HRESULT>(0x83E8FAF0u);
// The discovery library reported its code 2 or 13.
constexpr HRESULT DMError_DiscoveryCode2Or13 = static_cast<HRESULT>(0x83E8FAF1u);
// Library not initialised, unexpected exception in an enumeration or search, unwanted or duplicate
// network device found, any other discovery-library code.
constexpr HRESULT DMError_Internal = static_cast<HRESULT>(0x83E8FAF2u);
constexpr HRESULT DMError_ValueNotFound = static_cast<HRESULT>(0x83E8FAF3u);
constexpr HRESULT DMError_ValueWrongType = static_cast<HRESULT>(0x83E8FAF4u);
// Done, but a restart of the system is needed.
constexpr HRESULT DMError_RestartNeeded = static_cast<HRESULT>(0x83E8FAF5u);
constexpr HRESULT DMError_InvalidArg = static_cast<HRESULT>(0x83E8FAF7u);
// The device has functions, but not the one asked for; an uninstalled USB device asked to install.
constexpr HRESULT DMError_FunctionNotFound = static_cast<HRESULT>(0x83E8FAF8u);
// The device is not of the kind asked for; the discovery library does not implement the call.
constexpr HRESULT DMError_NotSupported = static_cast<HRESULT>(0x83E8FAF9u);
constexpr HRESULT DMError_AccessDenied = static_cast<HRESULT>(0x83E8FAFAu);
// The device has no function at all; the device node does not exist; uninstall of an uninstalled device.
constexpr HRESULT DMError_NoFunctions = static_cast<HRESULT>(0x83E8FAFBu);
constexpr HRESULT DMError_AlreadyInstalled = static_cast<HRESULT>(0x83E8FAFCu);
constexpr HRESULT DMError_NotFound = static_cast<HRESULT>(0x83E8FAFDu);
constexpr HRESULT DMError_OutOfMemory = static_cast<HRESULT>(0x83E8FAFEu);
constexpr HRESULT DMError_Unexpected = static_cast<HRESULT>(0x83E8FAFFu);
// Cancelled through the caller's progress object (shared by all subsystems).
constexpr HRESULT DMError_Cancelled = static_cast<HRESULT>(0x83E8FFFEu);

}  // namespace QVDeviceManager
