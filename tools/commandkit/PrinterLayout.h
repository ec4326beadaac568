// The printer of the print command (and of the print path's tests), laid out in the process's
// platform root around the device emulator playing it: the device tree of a USB printer whose port
// "USB001" reaches the emulator's USB print endpoint, a standard TCP/IP port "IP_127.0.0.1" to its
// raw print port, the language monitor `printwatchmn.dll` in C:\Windows\System32 recorded with
// AddMonitorW as "ZQ Language Monitor", queues on those ports, and jobs spooled as an application
// spools them. Thread-bound (the process's platform root).
#pragma once

#include <windows.h>

#include <string>

namespace qvkit {

inline constexpr const char16_t* kUsbPrinterPort = u"USB001";
inline constexpr const char16_t* kTcpPrinterPort = u"IP_127.0.0.1";
inline constexpr const char16_t* kLanguageMonitor = u"ZQ Language Monitor";

// The USB printing interface path the emulator's printer serves (its "usb_path" setting).
const std::u16string& PrinterUsbInterfacePath();

// Seeds the device tree, adds the ports (the TCP one to the emulator's raw print port
// `printPort`) and puts the language monitor `printwatchmn` in place. False with a reason.
bool InstallPrinter(int printPort, const std::string& printwatchmn, std::string& error);
// A printer queue on the port whose driver "<name> Driver" names the language monitor or none.
bool AddPrinterQueue(const std::u16string& name, const std::u16string& port, bool languageMonitor);
// Spools a job of these bytes on the printer as an application does (StartDocPrinterW ...
// EndDocPrinter); its job id, or 0.
DWORD SpoolJob(const std::u16string& printer, const std::string& data, const std::u16string& document);
// The printer's status as the spooler shows it (PRINTER_CONTROL_SET_STATUS, for example
// PRINTER_STATUS_OFFLINE); false when the printer does not open or refuses it.
bool SetPrinterStatus(const std::u16string& printer, DWORD status);

}  // namespace qvkit
