// The entry point of the device manager library: the library calls and the manager interface.
#pragma once

#include "devicemanager/DeviceDiscovery.h"
#include "devicemanager/IDevices.h"

#include <string>

namespace QVDeviceManager {

// A device manager: lists the installed devices, opens one by friendly name or by name, and
// searches the network. Everything it hands out stays its own until it is given back
// (DestroyDevices, CloseDevice) or the manager is closed. Slot order is fixed. Thread-bound: one
// thread at a time.
class IDeviceManager {
public:
    virtual UINT GetVersion() = 0;                                                             // 0
    // The installed devices of the kinds in the mask (DeviceTypeMask), USB devices first.
    virtual HRESULT GetInstalledDevices(DWORD mask, IDevices** out, QVUtils::IProgress* progress) = 0;  // 1
    virtual HRESULT DestroyDevices(IDevices* devices) = 0;                                     // 2
    // The first installed device whose function of the type has the friendly name (letter case
    // ignored); DMError_NotFound when none has.
    virtual HRESULT OpenDevice(LPCWSTR friendlyName, FunctionType type, IDevice** out,
                               QVUtils::IProgress* progress) = 0;                              // 3
    // The device of that name (serial number or port name) and connection type; "MYDUT" takes the
    // first installed device with a configuration channel, fax or scan function.
    virtual HRESULT OpenDevice(LPCWSTR name, ConnectionType type, IDevice** out, QVUtils::IProgress* progress) = 0;  // 4
    virtual HRESULT CloseDevice(IDevice* device) = 0;                                          // 5
    // The network device that answers a search by address.
    virtual HRESULT FindNetworkDevice(LPCWSTR address, IDevice** out, IDeviceDiscoveryCallback* callback) = 0;  // 6
    // The network devices a search by type finds (the discovery library answers DMError_NotSupported).
    virtual HRESULT FindNetworkDevices(IDevices** out, IDeviceDiscoveryCallback* callback) = 0;  // 7
    virtual HRESULT GetModelNameFromFriendlyName(LPCWSTR friendlyName, FunctionType type, std::u16string* out) = 0;  // 8
    // Rebuilds the process-wide device-node cache.
    virtual void RefreshDevNodeCache(QVUtils::IProgress* progress) = 0;                        // 9
    // The friendly name of the function of the type of the device opened by slot 4; the result
    // of the lookup (DMError_FunctionNotFound, DMError_NoFunctions) when it has no such function,
    // the output then unchanged.
    virtual HRESULT GetFriendlyNameFromSerialNumber(std::u16string serialNumber, ConnectionType connectionType,
                                                    FunctionType functionType, std::u16string* out) = 0;  // 10
    virtual ~IDeviceManager() = default;                                                       // 11
};

// The library calls. Every successful InitDeviceManagerLib is matched by one TermDeviceManagerLib;
// the last one deletes every manager still open and the device-node cache. The library state is
// process-wide and not locked: initialise, terminate, open and close managers from one thread.
HRESULT InitDeviceManagerLib();
HRESULT TermDeviceManagerLib();
HRESULT OpenDeviceManager(IDeviceManager** out);
HRESULT CloseDeviceManager(IDeviceManager* manager);

}  // namespace QVDeviceManager
