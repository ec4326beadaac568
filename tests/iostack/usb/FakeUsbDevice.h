// A USB device for the connection tests: a fixed function table whose addresses are device
// interface paths, and a scripted refresh.
#pragma once

#include "devicemanager/DeviceFunction.h"
#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/IUSBDevice.h"

#include <list>
#include <map>
#include <memory>

namespace qvtest {

// Thread-bound.
class FakeUsbDevice : public QVDeviceManager::IUSBDevice {
public:
    using FunctionType = QVDeviceManager::FunctionType;

    void SetFunction(FunctionType type, const char16_t* path) {
        auto function = std::make_unique<QVDeviceManager::CDeviceFunction>(type);
        function->Init(u"", u"", path);
        functions[type] = std::move(function);
    }

    HRESULT refreshResult = 0;
    int refreshes = 0;
    std::map<FunctionType, std::unique_ptr<QVDeviceManager::CDeviceFunction>> functions;

    bool IsInstalled() override { return true; }
    bool IsOnline() override { return true; }
    bool SupportsFunction(FunctionType type) override { return functions.count(type) != 0; }
    bool SupportsAnyFunction(const QVIOStack::FunctionTypeList&) override { return !functions.empty(); }
    bool HasInstallProblem() override { return false; }
    bool HasMissingDriver() override { return false; }
    const std::u16string& GetModelName() override { return m_empty; }
    const std::u16string& GetSerialNumber() override { return m_empty; }
    const std::u16string& GetContainerID() override { return m_empty; }
    QVDeviceManager::ConnectionType GetConnectionType() override { return QVDeviceManager::ConnectionType_USB; }
    HRESULT GetBluetoothDevice(QVDeviceManager::IBluetoothDevice**) override {
        return QVDeviceManager::DMError_NotSupported;
    }
    HRESULT GetNetworkDevice(QVDeviceManager::INetworkDevice**) override { return QVDeviceManager::DMError_NotSupported; }
    HRESULT GetUSBDevice(QVDeviceManager::IUSBDevice** out) override {
        if (!out) return QVDeviceManager::DMError_InvalidArg;
        *out = this;
        return 0;
    }
    HRESULT GetFunction(FunctionType type, QVDeviceManager::IDeviceFunction** out) override {
        if (!out) return QVDeviceManager::DMError_InvalidArg;
        if (functions.empty()) return QVDeviceManager::DMError_NoFunctions;
        auto found = functions.find(type);
        if (found == functions.end()) return QVDeviceManager::DMError_FunctionNotFound;
        *out = found->second.get();
        return 0;
    }
    HRESULT Refresh(QVUtils::IProgress*) override {
        ++refreshes;
        return refreshResult;
    }
    HRESULT Install(QVUtils::IProgress*) override { return 0; }
    HRESULT Uninstall(QVUtils::IProgress*) override { return 0; }
    bool IsSecure() override { return false; }
    void SetSecure(bool) override {}
    bool IsWSDDevice() override { return false; }

    const std::u16string& GetDevNodeInstanceID() override { return m_empty; }
    const std::list<std::u16string>& GetBadDevNodeInstanceIDList() override { return m_bad; }

private:
    std::u16string m_empty;
    std::list<std::u16string> m_bad;
};

}  // namespace qvtest
