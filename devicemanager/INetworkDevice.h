// The interface of a device reached over the network.
#pragma once

#include "devicemanager/IDevice.h"

namespace QVDeviceManager {

// Slots 20-31 follow those of IDevice. Not thread-safe, like IDevice.
class INetworkDevice : public IDevice {
public:
    virtual const std::u16string& GetIPAddress() = 0;          // 20
    virtual const std::u16string& GetHostName() = 0;           // 21
    virtual const std::u16string& GetGUID() = 0;               // 22
    virtual const std::u16string& GetMAC() = 0;                // 23
    virtual NetworkType GetNetworkType() = 0;                  // 24
    virtual HRESULT SetIPAddress(LPCWSTR address) = 0;         // 25
    virtual HRESULT SetHostName(LPCWSTR hostName) = 0;         // 26
    virtual void SetMulticastEnabled(bool enabled) = 0;        // 27
    virtual bool GetMulticastEnabled() = 0;                    // 28
    virtual void SetDefaultToSearchByIP(bool byIP) = 0;        // 29
    virtual bool GetDefaultToSearchByIP() = 0;                 // 30
    virtual bool IsWsdInstall() = 0;                           // 31
};

}  // namespace QVDeviceManager
