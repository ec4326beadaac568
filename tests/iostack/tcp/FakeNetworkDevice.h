// A network device for the connection tests: a fixed function table, an IP address, chosen flags.
#pragma once

#include "devicemanager/DeviceFunction.h"
#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/INetworkDevice.h"

#include <map>
#include <memory>

namespace qvtest {

// Thread-bound.
class FakeNetworkDevice : public QVDeviceManager::INetworkDevice {
public:
    using FunctionType = QVDeviceManager::FunctionType;

    void SetFunction(FunctionType type, const char16_t* address) {
        auto function = std::make_unique<QVDeviceManager::CDeviceFunction>(type);
        function->Init(u"", u"", address);
        functions[type] = std::move(function);
    }

    QVDeviceManager::ConnectionType connectionType = QVDeviceManager::ConnectionType_Network;
    bool installed = true;
    bool secure = false;
    std::u16string ipAddress;
    HRESULT refreshResult = 0;
    int refreshes = 0;
    // The address the function of type 3 takes at the next Refresh, when not empty.
    std::u16string addressAfterRefresh;
    std::map<FunctionType, std::unique_ptr<QVDeviceManager::CDeviceFunction>> functions;

    bool IsInstalled() override { return installed; }
    bool IsOnline() override { return true; }
    bool SupportsFunction(FunctionType type) override { return functions.count(type) != 0; }
    bool SupportsAnyFunction(const QVIOStack::FunctionTypeList&) override { return !functions.empty(); }
    bool HasInstallProblem() override { return false; }
    bool HasMissingDriver() override { return false; }
    const std::u16string& GetModelName() override { return m_empty; }
    const std::u16string& GetSerialNumber() override { return m_empty; }
    const std::u16string& GetContainerID() override { return m_empty; }
    QVDeviceManager::ConnectionType GetConnectionType() override { return connectionType; }
    HRESULT GetBluetoothDevice(QVDeviceManager::IBluetoothDevice**) override {
        return QVDeviceManager::DMError_NotSupported;
    }
    HRESULT GetNetworkDevice(QVDeviceManager::INetworkDevice** out) override {
        if (!out) return QVDeviceManager::DMError_InvalidArg;
        if (connectionType != QVDeviceManager::ConnectionType_Network) return QVDeviceManager::DMError_NotSupported;
        *out = this;
        return 0;
    }
    HRESULT GetUSBDevice(QVDeviceManager::IUSBDevice**) override { return QVDeviceManager::DMError_NotSupported; }
    HRESULT GetFunction(FunctionType type, QVDeviceManager::IDeviceFunction** out) override {
        if (!out) return QVDeviceManager::DMError_InvalidArg;
        auto found = functions.find(type);
        if (found == functions.end()) return QVDeviceManager::DMError_FunctionNotFound;
        *out = found->second.get();
        return 0;
    }
    HRESULT Refresh(QVUtils::IProgress*) override {
        ++refreshes;
        if (refreshResult == 0 && !addressAfterRefresh.empty())
            SetFunction(QVDeviceManager::FunctionType(3), addressAfterRefresh.c_str());
        return refreshResult;
    }
    HRESULT Install(QVUtils::IProgress*) override { return 0; }
    HRESULT Uninstall(QVUtils::IProgress*) override { return 0; }
    bool IsSecure() override { return secure; }
    void SetSecure(bool value) override { secure = value; }
    bool IsWSDDevice() override { return false; }

    const std::u16string& GetIPAddress() override { return ipAddress; }
    const std::u16string& GetHostName() override { return m_empty; }
    const std::u16string& GetGUID() override { return m_empty; }
    const std::u16string& GetMAC() override { return m_empty; }
    QVDeviceManager::NetworkType GetNetworkType() override { return QVDeviceManager::NetworkType_Ethernet; }
    HRESULT SetIPAddress(LPCWSTR address) override {
        ipAddress = address ? address : u"";
        return 0;
    }
    HRESULT SetHostName(LPCWSTR) override { return 0; }
    void SetMulticastEnabled(bool) override {}
    bool GetMulticastEnabled() override { return false; }
    void SetDefaultToSearchByIP(bool) override {}
    bool GetDefaultToSearchByIP() override { return false; }
    bool IsWsdInstall() override { return false; }

private:
    std::u16string m_empty;
};

}  // namespace qvtest
