// A network device for the connection tests: a fixed function table, an IP address, chosen flags.
#pragma once

#include "devicemanager/INetworkDevice.h"
#include "tests/iostack/support/FakeDevice.h"

namespace qvtest {

// Thread-bound.
class FakeNetworkDevice : public FakeDeviceT<QVDeviceManager::INetworkDevice> {
public:
    // GetConnectionType reports this value, and GetNetworkDevice answers only while it is
    // ConnectionType_Network, so one object can pose as a USB, simulated or unknown device by
    // changing it alone.
    QVDeviceManager::ConnectionType connectionType = QVDeviceManager::ConnectionType_Network;
    // IsInstalled reports this flag; clearing it makes the factory and the connection take
    // ipAddress instead of the function addresses.
    bool installed = true;
    bool secure = false;
    // GetIPAddress returns this string, and SetIPAddress replaces it, with a null address stored
    // as empty.
    std::u16string ipAddress;
    // The address the function of type 3 takes at the next Refresh, when not empty.
    std::u16string addressAfterRefresh;

    bool IsInstalled() override { return installed; }
    QVDeviceManager::ConnectionType GetConnectionType() override { return connectionType; }
    // A null out pointer gives DMError_InvalidArg before the connection type is checked; on
    // success the object hands back itself.
    HRESULT GetNetworkDevice(QVDeviceManager::INetworkDevice** out) override {
        if (!out) return QVDeviceManager::DMError_InvalidArg;
        if (connectionType != QVDeviceManager::ConnectionType_Network) return QVDeviceManager::DMError_NotSupported;
        *out = this;
        return 0;
    }
    HRESULT GetUSBDevice(QVDeviceManager::IUSBDevice**) override { return QVDeviceManager::DMError_NotSupported; }
    // The address is set only after the base Refresh returns 0, so a failing refresh leaves every
    // function as it was.
    HRESULT Refresh(QVUtils::IProgress* progress) override {
        HRESULT result = FakeDeviceT::Refresh(progress);
        if (result == 0 && !addressAfterRefresh.empty())
            SetFunction(QVDeviceManager::FunctionType(3), addressAfterRefresh.c_str());
        return result;
    }
    bool IsSecure() override { return secure; }
    void SetSecure(bool value) override { secure = value; }

    const std::u16string& GetIPAddress() override { return ipAddress; }
    // Host name, GUID and MAC all return the same m_empty reference.
    const std::u16string& GetHostName() override { return m_empty; }
    const std::u16string& GetGUID() override { return m_empty; }
    const std::u16string& GetMAC() override { return m_empty; }
    QVDeviceManager::NetworkType GetNetworkType() override { return QVDeviceManager::NetworkType_Ethernet; }
    HRESULT SetIPAddress(LPCWSTR address) override {
        ipAddress = address ? address : u"";
        return 0;
    }
    // The remaining setters store nothing and succeed, and the remaining getters report false or
    // Ethernet.
    HRESULT SetHostName(LPCWSTR) override { return 0; }
    void SetMulticastEnabled(bool) override {}
    bool GetMulticastEnabled() override { return false; }
    void SetDefaultToSearchByIP(bool) override {}
    bool GetDefaultToSearchByIP() override { return false; }
    bool IsWsdInstall() override { return false; }
};

}  // namespace qvtest
