// Result codes of the device connections and of the HTTP client.
#pragma once

#include <windows.h>

namespace QVIOStack {

// Device connections.
constexpr HRESULT IOError_Fail = static_cast<HRESULT>(0x83E8F4FFu);
// Returned by CIONetwork::Connect when the wait for the connect passes the open timeout, or when
// the socket reports WSAETIMEDOUT.
constexpr HRESULT IOError_Timeout = static_cast<HRESULT>(0x83E8F4FEu);
// Returned when a progress step answers false, as in CIONetwork::Connect, CIOSecureT::OpenLocked
// and Navigate, or when a progress report during ReadBody answers false.
constexpr HRESULT IOError_Aborted = static_cast<HRESULT>(0x83E8F4FDu);
constexpr HRESULT IOError_ChannelBusy = static_cast<HRESULT>(0x83E8F4FCu);
constexpr HRESULT IOError_DeviceNotFound = static_cast<HRESULT>(0x83E8F4FBu);

// Shared codes.
constexpr HRESULT Error_Cancelled = static_cast<HRESULT>(0x83E8FFFEu);
constexpr HRESULT Error_DeviceNotInstalled = static_cast<HRESULT>(0x83E8FFF4u);

// HTTP client.
constexpr HRESULT Error_Fail = static_cast<HRESULT>(0x83E8F5FFu);
// The HTTP client's codes take the values 0x83E8F5xx, and the device-connection codes take
// 0x83E8F4xx, so the two groups never share a value even where their names match
// (Error_DeviceNotFound and IOError_DeviceNotFound).
constexpr HRESULT Error_InvalidArg = static_cast<HRESULT>(0x83E8F5FEu);
constexpr HRESULT Error_Timeout = static_cast<HRESULT>(0x83E8F5FDu);
constexpr HRESULT Error_OpenFailed = static_cast<HRESULT>(0x83E8F5FCu);
constexpr HRESULT Error_CloseFailed = static_cast<HRESULT>(0x83E8F5FBu);
constexpr HRESULT Error_IO_Read_Fail = static_cast<HRESULT>(0x83E8F5FAu);
constexpr HRESULT Error_IO_Write_Fail = static_cast<HRESULT>(0x83E8F5F9u);
constexpr HRESULT Error_OutOfMemory = static_cast<HRESULT>(0x83E8F5F8u);
constexpr HRESULT Error_NoLocation = static_cast<HRESULT>(0x83E8F5F7u);
constexpr HRESULT Error_BadLocation = static_cast<HRESULT>(0x83E8F5F6u);
constexpr HRESULT Error_BufferFull = static_cast<HRESULT>(0x83E8F5F5u);
constexpr HRESULT Error_DeviceBusy = static_cast<HRESULT>(0x83E8F5F4u);
constexpr HRESULT Error_DeviceNotFound = static_cast<HRESULT>(0x83E8F5F3u);
constexpr HRESULT Error_TooManyRedirections = static_cast<HRESULT>(0x83E8F5F2u);

}  // namespace QVIOStack
