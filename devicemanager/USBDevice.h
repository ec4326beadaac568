// A device attached by USB: one composite USB device node of the product, its functions found
// among the nodes below it (configuration channel, fax, scan, print, storage).
#pragma once

#include "devicemanager/DevNode.h"
#include "devicemanager/Device.h"
#include "devicemanager/IUSBDevice.h"

namespace QVDeviceManager {

// Thread-bound: one thread at a time; no lock. Reads the device tree, the registry and the
// spooler through the foundation's facades; the relations between nodes come from the library's
// device-node cache (InitDeviceManagerLib), without which the device has no addresses or children.
class CUSBDevice : public CDeviceT<IUSBDevice> {
public:
    // The composite node exists (its device may be absent).
    bool IsInstalled() override;
    // Installed, and the node has no problem that leaves it disabled, absent or a phantom.
    bool IsOnline() override;
    ConnectionType GetConnectionType() override { return ConnectionType_USB; }
    HRESULT GetBluetoothDevice(IBluetoothDevice** out) override { return out ? DMError_NotSupported : DMError_InvalidArg; }
    HRESULT GetNetworkDevice(INetworkDevice** out) override { return out ? DMError_NotSupported : DMError_InvalidArg; }
    HRESULT GetUSBDevice(IUSBDevice** out) override {
        if (!out) return DMError_InvalidArg;
        *out = this;
        return 0;
    }
    // Rebuilds functions, flags, bad-node list, container ID and model name from the nodes.
    HRESULT Refresh(QVUtils::IProgress* progress) override;
    // Installs nothing: DMError_AlreadyInstalled when installed, else DMError_FunctionNotFound.
    HRESULT Install(QVUtils::IProgress* progress) override;
    // Purges the queues, removes the nodes (the composite's tree, then its container) and the
    // printer drivers; DMError_RestartNeeded when a removal asked for a restart.
    HRESULT Uninstall(QVUtils::IProgress* progress) override;
    bool IsWSDDevice() override { return false; }
    const std::u16string& GetDevNodeInstanceID() override { return m_sDevNodeInstanceID; }
    const std::list<std::u16string>& GetBadDevNodeInstanceIDList() override { return m_badDevNodeInstanceIDs; }

    // Finds the composite node by serial number or by a USB printer port name ("USB001").
    HRESULT Init(LPCWSTR name, QVUtils::IProgress* progress) override;                 // 1
    // Accepts a composite USB node of the product, then refreshes.
    virtual HRESULT Init(const CDevNode& node, QVUtils::IProgress* progress);          // 5
    // Turns one node into a function, never replacing one already found.
    void ScanDevNode(const CDevNode& node);

protected:
    CDevNode m_devNode;
    std::u16string m_sDevNodeInstanceID;
    std::list<std::u16string> m_badDevNodeInstanceIDs;
    std::u16string m_sDriverModelName;
};

}  // namespace QVDeviceManager
