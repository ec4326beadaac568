// All installed devices: one USB collection, one network collection and the combined list of
// their devices (USB first).
#pragma once

#include "devicemanager/DevicesT.h"
#include "devicemanager/NetworkDevice.h"
#include "devicemanager/USBDevice.h"

#include <memory>
#include <vector>

namespace QVDeviceManager {

// Thread-bound: one thread at a time; no lock. The two collections own the devices; the combined
// list only points at them.
class CAllDevices : public CDevices {
public:
    CAllDevices();
    ~CAllDevices() override;
    CAllDevices(const CAllDevices&) = delete;
    CAllDevices& operator=(const CAllDevices&) = delete;

    DWORD GetCount() override;
    IDevice* GetDevice(DWORD index) override;
    // The installed devices of every kind (mask DeviceTypeMask_All).
    HRESULT GetInstalledDevices(QVUtils::IProgress* progress) override;
    void Clear() override;
    HRESULT Detach(DWORD index, IDevice** out) override;
    // Slot 6: the installed devices of the kinds in the mask; a mask with none of the three bits
    // gives DMError_InvalidArg. A failing collection ends the listing with its code; the devices
    // of a collection listed before it stay.
    virtual HRESULT GetInstalledDevices(DWORD mask, QVUtils::IProgress* progress);

protected:
    // The collections to list from (a test passes its own).
    CAllDevices(std::unique_ptr<CDevicesT<CUSBDevice>> usbDevices,
                std::unique_ptr<CDevicesT<CNetworkDevice>> networkDevices);

private:
    HRESULT ListInto(IDevices& collection, QVUtils::IProgress* progress);

    std::unique_ptr<CDevicesT<CUSBDevice>> m_pUSBDevices;
    std::unique_ptr<CDevicesT<CNetworkDevice>> m_pNetworkDevices;
    std::vector<IDevice*> m_allDevices;
};

}  // namespace QVDeviceManager
