// The base of a device attached by USB: the common device slots plus the USB casts and node IDs.
// Building the device from its device nodes (Init, Refresh, Install, Uninstall, the state
// queries) belongs to the concrete class.
#pragma once

#include "devicemanager/Device.h"
#include "devicemanager/IUSBDevice.h"

namespace QVDeviceManager {

// Thread-bound: one thread at a time; no lock.
class CUSBDevice : public CDeviceT<IUSBDevice> {
public:
    ConnectionType GetConnectionType() override { return ConnectionType_USB; }
    HRESULT GetBluetoothDevice(IBluetoothDevice** out) override { return out ? DMError_NotSupported : DMError_InvalidArg; }
    HRESULT GetNetworkDevice(INetworkDevice** out) override { return out ? DMError_NotSupported : DMError_InvalidArg; }
    HRESULT GetUSBDevice(IUSBDevice** out) override {
        if (!out) return DMError_InvalidArg;
        *out = this;
        return 0;
    }
    bool IsWSDDevice() override { return false; }
    const std::u16string& GetDevNodeInstanceID() override { return m_sDevNodeInstanceID; }
    const std::list<std::u16string>& GetBadDevNodeInstanceIDList() override { return m_badDevNodeInstanceIDs; }

protected:
    std::u16string m_sDevNodeInstanceID;
    std::list<std::u16string> m_badDevNodeInstanceIDs;
};

}  // namespace QVDeviceManager
