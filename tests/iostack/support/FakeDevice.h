// The part that the fake devices of the connection tests share: a function table that the test
// fills, and the device operations that do not depend on the kind of device.
#pragma once

#include "devicemanager/DeviceFunction.h"
#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/IDevice.h"

#include <map>
#include <memory>

namespace qvtest {

// Interface: the kind of device faked (IUSBDevice, INetworkDevice), which implements the rest.
// Thread-bound.
template <class Interface>
class FakeDeviceT : public Interface {
public:
    using FunctionType = QVDeviceManager::FunctionType;

    // Puts a function of that type with that address (a path or a network address) in the table.
    void SetFunction(FunctionType type, const char16_t* address) {
        auto function = std::make_unique<QVDeviceManager::CDeviceFunction>(type);
        function->Init(u"", u"", address);
        functions[type] = std::move(function);
    }

    HRESULT refreshResult = 0;
    int refreshes = 0;
    std::map<FunctionType, std::unique_ptr<QVDeviceManager::CDeviceFunction>> functions;

    bool IsOnline() override { return true; }
    bool SupportsFunction(FunctionType type) override { return functions.count(type) != 0; }
    bool SupportsAnyFunction(const QVIOStack::FunctionTypeList&) override { return !functions.empty(); }
    bool HasInstallProblem() override { return false; }
    bool HasMissingDriver() override { return false; }
    const std::u16string& GetModelName() override { return m_empty; }
    const std::u16string& GetSerialNumber() override { return m_empty; }
    const std::u16string& GetContainerID() override { return m_empty; }
    HRESULT GetBluetoothDevice(QVDeviceManager::IBluetoothDevice**) override {
        return QVDeviceManager::DMError_NotSupported;
    }
    // The function of that type in the table; DMError_FunctionNotFound when there is none.
    HRESULT GetFunction(FunctionType type, QVDeviceManager::IDeviceFunction** out) override {
        if (!out) return QVDeviceManager::DMError_InvalidArg;
        auto found = functions.find(type);
        if (found == functions.end()) return QVDeviceManager::DMError_FunctionNotFound;
        *out = found->second.get();
        return 0;
    }
    // Counts the refresh and answers refreshResult.
    HRESULT Refresh(QVUtils::IProgress*) override {
        ++refreshes;
        return refreshResult;
    }
    HRESULT Install(QVUtils::IProgress*) override { return 0; }
    HRESULT Uninstall(QVUtils::IProgress*) override { return 0; }
    bool IsWSDDevice() override { return false; }

protected:
    std::u16string m_empty;
};

}  // namespace qvtest
