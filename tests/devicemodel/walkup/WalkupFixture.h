// The walk-up tests' device: the emulator serving the walk-up resources of one generation (the
// second when its capabilities document is there), a device service over it, a device record of a
// chosen connection type, and the control requests that play the user at the panel.
#pragma once

#include <windows.h>

#include "devicemanager/IDevice.h"
#include "tests/devicemodel/doccache/EmulatedDevice.h"
#include "tests/devicemodel/walkup/EmulatorControl.h"
#include "tests/devicemodel/walkup/WalkupDocuments.h"
#include "win/sysinfo.h"

#include <chrono>
#include <string>
#include <thread>

namespace qvtest {

// A device of which the walk-up object uses only the connection type.
class ConnectionTypeDevice : public QVDeviceManager::IDevice {
public:
    explicit ConnectionTypeDevice(QVDeviceManager::ConnectionType type) : m_type(type) {}
    bool IsInstalled() override { return true; }
    bool IsOnline() override { return true; }
    bool SupportsFunction(QVDeviceManager::FunctionType) override { return false; }
    bool SupportsAnyFunction(const QVIOStack::FunctionTypeList&) override { return false; }
    bool HasInstallProblem() override { return false; }
    bool HasMissingDriver() override { return false; }
    const std::u16string& GetModelName() override { return m_text; }
    const std::u16string& GetSerialNumber() override { return m_text; }
    const std::u16string& GetContainerID() override { return m_text; }
    QVDeviceManager::ConnectionType GetConnectionType() override { return m_type; }
    HRESULT GetBluetoothDevice(QVDeviceManager::IBluetoothDevice**) override { return E_NOTIMPL; }
    HRESULT GetNetworkDevice(QVDeviceManager::INetworkDevice**) override { return E_NOTIMPL; }
    HRESULT GetUSBDevice(QVDeviceManager::IUSBDevice**) override { return E_NOTIMPL; }
    HRESULT GetFunction(QVDeviceManager::FunctionType, QVDeviceManager::IDeviceFunction**) override {
        return E_NOTIMPL;
    }
    HRESULT Refresh(QVUtils::IProgress*) override { return E_NOTIMPL; }
    HRESULT Install(QVUtils::IProgress*) override { return E_NOTIMPL; }
    HRESULT Uninstall(QVUtils::IProgress*) override { return E_NOTIMPL; }
    bool IsSecure() override { return false; }
    void SetSecure(bool) override {}
    bool IsWSDDevice() override { return false; }

private:
    QVDeviceManager::ConnectionType m_type;
    std::u16string m_text;
};

// This computer's name as the platform gives it.
inline std::u16string ComputerName() {
    WCHAR buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return ::GetComputerNameW(buffer, &size) ? std::u16string(buffer, size) : std::u16string();
}

inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class WalkupDeviceTest : public EmulatedDeviceTest {
protected:
    static constexpr const char* kCapsPath = "/WalkupScanToComp/WalkupScanToCompCaps";

    // The device of the generation: the second serves its capabilities.
    void StartDevice(int generation, const std::string& script = "") {
        if (generation == 2)
            Put(kCapsPath, WalkupDocument(2, "WalkupScanToCompCaps",
                                          "<wus:SupportsMultiItemScanFromPlaten>true</wus:SupportsMultiItemScanFromPlaten>"
                                          "<wus:MaxNetworkDestinations>4</wus:MaxNetworkDestinations>"
                                          "<wus:UserActionTimeout><wus:ValueFloat>30</wus:ValueFloat>"
                                          "<wus:Unit>Seconds</wus:Unit></wus:UserActionTimeout>"));
        StartEmulator(script);
        m_service = std::make_unique<DeviceService>(m_emulator->Address());
        ASSERT_EQ(m_service->Open(), S_OK);
    }
    int Control(const std::string& target) { return PostToEmulator(m_emulator->Port(), target); }
    size_t Logged(const std::string& method, const std::string& prefix) const {
        size_t count = 0;
        for (const EmulatorRequest& request : m_emulator->Requests())
            if (request.method == method && request.target.compare(0, prefix.size(), prefix) == 0) ++count;
        return count;
    }
    // Waits until `count` requests with the method and target prefix are logged (at most 10 s).
    bool AwaitLogged(const std::string& method, const std::string& prefix, size_t count) const {
        for (int i = 0; i < 1000; ++i) {
            if (Logged(method, prefix) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<DeviceService> m_service;
};

}  // namespace qvtest
