// The port monitor of a printer port, and whether a device id names the product's device.
#pragma once

#include <windows.h>

#include <string>

namespace QVUtils {

// Static routines: reentrant. IsThisMydevice keeps the configured hardware id once read
// (process-wide, under a lock).
class CPrintUtils {
public:
    // The monitor of the first port whose name equals portName ignoring letter case, through the
    // spooler facade. 0 also when no port matched (monitorName is then unchanged); E_FAIL without
    // the facade; the spooler's error as an HRESULT; E_OUTOFMEMORY.
    static HRESULT GetMonitorNameFromPortName(const std::u16string& portName, std::u16string& monitorName);
    // True when the text after the last "\" of the id (the whole id without one) equals exactly
    // the value HardwareID of section DeviceInfo in config.ini. Without a configured hardware id,
    // or for an empty tail, no id is the product's device.
    static bool IsThisMydevice(const std::u16string& deviceId);
};

}  // namespace QVUtils
