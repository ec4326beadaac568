// A USB device for the connection tests: a fixed function table whose addresses are device
// interface paths, and a scripted refresh.
#pragma once

#include "devicemanager/IUSBDevice.h"
#include "tests/iostack/support/FakeDevice.h"

#include <list>

namespace qvtest {

// Thread-bound.
class FakeUsbDevice : public FakeDeviceT<QVDeviceManager::IUSBDevice> {
public:
    bool IsInstalled() override { return true; }
    QVDeviceManager::ConnectionType GetConnectionType() override { return QVDeviceManager::ConnectionType_USB; }
    HRESULT GetNetworkDevice(QVDeviceManager::INetworkDevice**) override { return QVDeviceManager::DMError_NotSupported; }
    HRESULT GetUSBDevice(QVDeviceManager::IUSBDevice** out) override {
        if (!out) return QVDeviceManager::DMError_InvalidArg;
        *out = this;
        return 0;
    }
    // DMError_NoFunctions when the table is empty.
    HRESULT GetFunction(FunctionType type, QVDeviceManager::IDeviceFunction** out) override {
        if (out && functions.empty()) return QVDeviceManager::DMError_NoFunctions;
        return FakeDeviceT::GetFunction(type, out);
    }
    bool IsSecure() override { return false; }
    void SetSecure(bool) override {}

    const std::u16string& GetDevNodeInstanceID() override { return m_empty; }
    const std::list<std::u16string>& GetBadDevNodeInstanceIDList() override { return m_bad; }

private:
    std::list<std::u16string> m_bad;
};

}  // namespace qvtest
