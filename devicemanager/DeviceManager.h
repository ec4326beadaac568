// The device manager: opens devices and collections for its client and owns them until given back.
#pragma once

#include "devicemanager/IDeviceManager.h"

#include <memory>
#include <set>

namespace QVDeviceManager {

// Thread-bound: one thread at a time; no lock. Deleting it deletes every collection it still
// holds, then every device.
class CDeviceManager : public IDeviceManager {
public:
    CDeviceManager();
    ~CDeviceManager() override;
    CDeviceManager(const CDeviceManager&) = delete;
    CDeviceManager& operator=(const CDeviceManager&) = delete;

    UINT GetVersion() override { return 1; }
    HRESULT GetInstalledDevices(DWORD mask, IDevices** out, QVUtils::IProgress* progress) override;
    HRESULT DestroyDevices(IDevices* devices) override;
    HRESULT OpenDevice(LPCWSTR friendlyName, FunctionType type, IDevice** out, QVUtils::IProgress* progress) override;
    HRESULT OpenDevice(LPCWSTR name, ConnectionType type, IDevice** out, QVUtils::IProgress* progress) override;
    HRESULT CloseDevice(IDevice* device) override;
    HRESULT FindNetworkDevice(LPCWSTR address, IDevice** out, IDeviceDiscoveryCallback* callback) override;
    HRESULT FindNetworkDevices(IDevices** out, IDeviceDiscoveryCallback* callback) override;
    HRESULT GetModelNameFromFriendlyName(LPCWSTR friendlyName, FunctionType type, std::u16string* out) override;
    void RefreshDevNodeCache(QVUtils::IProgress* progress) override;
    HRESULT GetFriendlyNameFromSerialNumber(std::u16string serialNumber, ConnectionType connectionType,
                                            FunctionType functionType, std::u16string* out) override;

    // The first installed device of the kinds in the mask (the connection type read as a
    // DeviceTypeMask) with a configuration channel, fax or scan function.
    HRESULT OpenMYDUT(DWORD mask, IDevice** out, QVUtils::IProgress* progress);

private:
    // The fallback of OpenDevice(name, network) for a device without INI file and port: a printer
    // Windows installed through WSD: the product's WSD queue whose device has that serial number.
    HRESULT OpenWSDDevice(LPCWSTR name, IDevice** out, QVUtils::IProgress* progress);
    // Takes a device over into the device set and hands it out.
    HRESULT HandOut(IDevice* device, IDevice** out);

    std::set<IDevice*> m_devices;
    std::set<IDevices*> m_collections;
    // The last open by friendly name that found a network device of an INI file, kept with what
    // the installation was when it was found; an open of the same name and type while the
    // installation is unchanged loads that device alone (DeviceManager.cpp).
    struct CFriendlyNameAnswer;
    std::unique_ptr<CFriendlyNameAnswer> m_pAnswer;
};

}  // namespace QVDeviceManager
