// The spooler operations the device manager needs for the printer queues of its devices.
#pragma once

#include <windows.h>

#include <string>

namespace QVDeviceManager {

// Static routines without state: reentrant. All spooler calls go through the spooler facade;
// results are the device manager's codes (DeviceManagerErrors.h). None throws.
class CPrintUtil {
public:
    // The local printer whose printer data "PnPData" / "DeviceInstanceId" equals the instance ID
    // (letter case ignored), the first in the spooler's order.
    static HRESULT FindPrinterName(LPCWSTR instanceId, std::u16string& printerName);
    // A REG_SZ printer-data value, less one terminating zero when stored with it.
    static HRESULT GetPrinterDataValue(LPCWSTR printerName, LPCWSTR keyName, LPCWSTR valueName, std::u16string& value);
    // The name of the printer's driver (level-1 driver information).
    static HRESULT GetPrinterDriverName(LPCWSTR printerName, std::u16string& driverName);
    // Writes "PnPData" / "DeviceContainerID" as 16 bytes of REG_BINARY.
    static HRESULT SetPrinterDataValue(LPCWSTR printerName, const GUID& containerId);
    // Purges the queue and waits for it to empty: up to 10 purges with 10 waits of 1000 ms each.
    static HRESULT DeleteAllPrintJobs(LPCWSTR printerName);
    // Removes the driver (up to 5 attempts 2000 ms apart while it is in use), then its monitor,
    // and cleans its driver-store folder whatever the removal's result.
    static HRESULT UninstallPrinterDriver(LPCWSTR driverName);
    // Removes a print monitor; one still in use counts as removed.
    static HRESULT UninstallMonitor(LPCWSTR monitorName);
    // The port belongs to the WSD port monitor.
    static bool IsWSDPrinter(const std::u16string& portName);

    // Whether a driver-store folder name taken from a hardware ID may be joined to the driver
    // directory: not empty, not made only of dots, without "/", "\", ":" or control characters,
    // not ending in a dot or a blank (Windows drops those, so "x." would name "x" and "..." the
    // directory itself).
    static bool IsDriverStoreFolderName(const std::u16string& name);
};

}  // namespace QVDeviceManager
