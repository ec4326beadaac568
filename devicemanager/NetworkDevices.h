// The collection of network devices: the installed ones (an INI file each) or those a search found.
#pragma once

#include "devicemanager/DevicesT.h"
#include "devicemanager/DiscoveryApi.h"
#include "devicemanager/NetworkDevice.h"

namespace QVDeviceManager {

// Thread-bound: one thread at a time; no lock. Owns its devices.
class CNetworkDevices : public CDevicesT<CNetworkDevice> {
public:
    // The devices of the INI files in the NetworkDevices folder, in the order the file system
    // lists them (a file that does not load is skipped), then the printers Windows installed
    // through WSD.
    HRESULT GetInstalledDevices(QVUtils::IProgress* progress) override;                       // 3
    // A found device: the held device with its ID is filled again from it, else a new one is
    // appended. out (may be null) receives the device, which stays the collection's.
    virtual HRESULT AddDevice(QVDiscovery::IDiscoveredDevice* discovered, CNetworkDevice** out,
                              QVUtils::IProgress* progress);                                   // 6
    // The first device whose GUID equals the text exactly (letter case respected).
    virtual HRESULT FindDevice(LPCWSTR guid, CNetworkDevice** out);                           // 7

protected:
    // Appends a device for each WSD printer queue of the product, unless a held device installed
    // through WSD has its GUID (letter case ignored). Its result is not used.
    HRESULT GetAllWSDInstalledDevices();
};

}  // namespace QVDeviceManager
