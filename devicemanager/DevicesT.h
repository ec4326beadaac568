// A collection of owned devices of one kind, in the order they were added.
#pragma once

#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/IDevices.h"

#include <memory>
#include <vector>

namespace QVDeviceManager {

// T is CUSBDevice or CNetworkDevice; filling the collection (GetInstalledDevices) is left to the
// class. Thread-bound: one thread at a time; no lock.
template <class T>
class CDevicesT : public CDevices {
public:
    CDevicesT() = default;
    ~CDevicesT() override = default;
    CDevicesT(const CDevicesT&) = delete;
    CDevicesT& operator=(const CDevicesT&) = delete;

    DWORD GetCount() override { return static_cast<DWORD>(m_devices.size()); }
    IDevice* GetDevice(DWORD index) override { return index < m_devices.size() ? m_devices[index].get() : nullptr; }
    void Clear() override { m_devices.clear(); }
    HRESULT Detach(DWORD index, IDevice** out) override {
        if (index >= m_devices.size()) return DMError_InvalidArg;
        std::unique_ptr<T> device = std::move(m_devices[index]);
        m_devices.erase(m_devices.begin() + index);
        if (out) *out = device.release();
        return 0;
    }

protected:
    // Takes the device over at the end of the collection (used while the collection is filled).
    void Append(std::unique_ptr<T> device) { m_devices.push_back(std::move(device)); }

    std::vector<std::unique_ptr<T>> m_devices;
};

}  // namespace QVDeviceManager
