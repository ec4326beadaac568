// The base of a device reached over the network: the common device slots plus the network casts
// and the plain network getters. Discovery, the saved device information and the setters that
// save it belong to the concrete class.
#pragma once

#include "devicemanager/Device.h"
#include "devicemanager/INetworkDevice.h"

namespace QVDeviceManager {

// Thread-bound: one thread at a time; no lock.
class CNetworkDevice : public CDeviceT<INetworkDevice> {
public:
    ConnectionType GetConnectionType() override { return ConnectionType_Network; }
    HRESULT GetBluetoothDevice(IBluetoothDevice** out) override { return out ? DMError_NotSupported : DMError_InvalidArg; }
    HRESULT GetNetworkDevice(INetworkDevice** out) override {
        if (!out) return DMError_InvalidArg;
        *out = this;
        return 0;
    }
    HRESULT GetUSBDevice(IUSBDevice** out) override { return out ? DMError_NotSupported : DMError_InvalidArg; }
    bool IsWSDDevice() override { return false; }
    // Nothing sets the missing-driver flag of a network device.
    bool HasMissingDriver() override { return false; }

    const std::u16string& GetIPAddress() override { return m_sIPAddress; }
    const std::u16string& GetHostName() override { return m_sHostName; }
    const std::u16string& GetGUID() override { return m_sGUID; }
    const std::u16string& GetMAC() override { return m_sMAC; }
    NetworkType GetNetworkType() override { return m_eNetworkType; }
    bool GetMulticastEnabled() override { return m_bMulticastEnabled; }
    void SetDefaultToSearchByIP(bool byIP) override { m_bDefaultToSearchByIP = byIP; }
    bool GetDefaultToSearchByIP() override { return m_bDefaultToSearchByIP; }
    bool IsWsdInstall() override { return m_bWsdInstall; }

protected:
    std::u16string m_sIPAddress;
    std::u16string m_sHostName;
    std::u16string m_sGUID;
    std::u16string m_sMAC;
    NetworkType m_eNetworkType = NetworkType_Unknown;
    bool m_bMulticastEnabled = true;
    bool m_bDefaultToSearchByIP = false;
    bool m_bWsdInstall = false;
};

}  // namespace QVDeviceManager
