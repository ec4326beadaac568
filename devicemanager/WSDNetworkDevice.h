// A network printer of the product that Windows installed by itself through WSD: found by its
// serial number among the local WSD printer queues, identified through the container ID of its
// device node and Function Discovery, offering the print, scan and configuration functions that
// its PnP-X service types announce. It cannot be installed here, only removed.
#pragma once

#include "devicemanager/DevNode.h"
#include "devicemanager/NetworkDevice.h"

#include <list>
#include <string>

namespace QVDeviceManager {

// The PnP-X service types recognised (compared whole and exactly).
inline constexpr char16_t kWsdPrintDeviceType[] = u"http://schemas.microsoft.com/windows/2006/08/wdp/print/PrintDeviceType";
inline constexpr char16_t kWsdScanDeviceType[] = u"http://schemas.microsoft.com/windows/2006/08/wdp/scan/ScanDeviceType";

// Thread-bound like every device. Each enumeration initialises the calling thread for COM (single-
// threaded apartment) for its duration. Never written to an INI file.
class CWSDNetworkDevice : public CNetworkDevice {
public:
    CWSDNetworkDevice() = default;
    ~CWSDNetworkDevice() override = default;

    // Slot 1: the WSD queue of the product whose device has this serial number; DMError_NotFound
    // when none has (the device counts as found from then on all the same).
    HRESULT Init(LPCWSTR name, QVUtils::IProgress* progress) override;
    // Clears what CNetworkDevice::Reset clears except the printer's instance ID and port, and the
    // queue's port and the found flag; keeps the queue's names and the sink's count.
    void Reset() override;
    using CNetworkDevice::Init;
    // The device behind a WSD queue's device node (the queue's names set before).
    virtual HRESULT Init(const CDevNode& node, QVUtils::IProgress* progress);                 // 11
    virtual void SetFriendlyName(const std::u16string& name) { m_sFriendlyName = name; }        // 12
    virtual void SetDriverName(const std::u16string& name) { m_sDriverName = name; }            // 13
    virtual void SetModelName(const std::u16string& name) { m_sModelName = name; }              // 14
    virtual void SetPortName(const std::u16string& name) { m_sPortName = name; }                // 15
    virtual std::u16string GetPortName() { return m_sPortName; }                                // 16
    virtual std::u16string GetFriendlyName() { return m_sFriendlyName; }                        // 17
    virtual std::u16string GetDriverName() { return m_sDriverName; }                            // 18

    bool IsInstalled() override;
    // DMError_AlreadyInstalled when found, else DMError_FunctionNotFound; changes nothing.
    HRESULT Install(QVUtils::IProgress* progress) override;
    using CNetworkDevice::Uninstall;
    // Removes the print function (UninstallWSDPrint) and clears the scan function; nothing is
    // re-installed and no file deleted.
    HRESULT Uninstall(QVUtils::IProgress* progress, bool forced) override;
    bool IsWSDDevice() override { return true; }

    // Searches the spooler's WSD queues of the product for the serial number (exact comparison).
    HRESULT GetWSDDevice(const std::u16string& serialNumber, QVUtils::IProgress* progress);

protected:
    HRESULT GetWSDSerialNumber(const CDevNode& node);
    std::u16string GetDeviceGUID(const std::u16string& friendlyName);
    std::list<std::u16string> FindDeviceSupportedService(const CDevNode& node);
    // A queue on this device's port, or one made for its device node.
    bool IsOwnWsdQueue(const std::u16string& printerName, const std::u16string& portName) override;

    std::u16string m_sFriendlyName;
    std::u16string m_sDriverName;
    std::u16string m_sPortName;
    std::list<std::u16string> supportedServiceList;
    bool m_bInstalled = false;
};

}  // namespace QVDeviceManager
