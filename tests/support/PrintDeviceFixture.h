// A printer for the language monitor's and the spooler host's tests: the device emulator playing
// the printer (raw print port and USB print endpoint), the device tree of a USB printer whose port
// "USB001" reaches the emulator's USB endpoint, a standard TCP/IP port "IP_127.0.0.1" to its raw
// port, and the language monitor `printwatchmn.dll` in C:\Windows\System32 of the root, recorded
// with AddMonitorW as "ZQ Language Monitor".
#pragma once

#include <windows.h>

#include "tests/support/EmulatorProcess.h"
#include "tests/support/ScopedRoot.h"
#include "tools/commandkit/PrinterLayout.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

// Thread-bound: made, started and ended on one thread. Owns the process's platform root while it
// lives (a fresh one of its own) and ends the emulator. The printer is laid out as the print
// command lays its own out (tools/commandkit/PrinterLayout.h).
class PrintDevice {
public:
    // `settings`: lines of the emulator's printer file (tools/emulator/PrintDevice.h) besides the
    // USB path, which the fixture gives.
    explicit PrintDevice(std::string settings = "");
    ~PrintDevice();
    PrintDevice(const PrintDevice&) = delete;
    PrintDevice& operator=(const PrintDevice&) = delete;

    // Seeds the device tree, starts the emulator, adds the ports and puts the language monitor in
    // place. False with a reason when something fails.
    bool Start(std::string& error);
    // A printer queue on the port ("USB001" or "IP_127.0.0.1") whose driver names the language
    // monitor or none. The driver is "<name> Driver".
    bool AddPrinter(const std::u16string& name, const std::u16string& port, bool languageMonitor) {
        return qvkit::AddPrinterQueue(name, port, languageMonitor);
    }
    // Spools a job of these bytes on the printer as an application does (StartDocPrinterW ...
    // EndDocPrinter); its job id, or 0.
    DWORD Spool(const std::u16string& printer, const std::string& data, const std::u16string& document = u"Document") {
        return qvkit::SpoolJob(printer, data, document);
    }

    // The printer's status as the spooler shows it (PRINTER_CONTROL_SET_STATUS, for example
    // PRINTER_STATUS_OFFLINE); false when the printer does not open or refuses it.
    static bool SetPrinterStatus(const std::u16string& printer, DWORD status) {
        return qvkit::SetPrinterStatus(printer, status);
    }

    static constexpr const char16_t* kUsbPort = qvkit::kUsbPrinterPort;
    static constexpr const char16_t* kTcpPort = qvkit::kTcpPrinterPort;
    static constexpr const char16_t* kLanguageMonitor = qvkit::kLanguageMonitor;
    static const std::u16string& UsbInterfacePath() { return qvkit::PrinterUsbInterfacePath(); }
    static std::string SerialNumber() { return "ZQ0001"; }
    // The SHA-256 of the bytes as the emulator logs it (lower-case hex digits).
    static std::string Sha256(const std::string& data);

    EmulatorProcess& Emulator() { return *m_emulator; }
    const ScopedRoot& Root() const { return m_root; }

private:
    ScopedRoot m_root;
    std::string m_settings;
    std::unique_ptr<EmulatorProcess> m_emulator;
};

// Runs `start`, which starts printing the job on a thread of its own, with this process's clock
// held still, and returns to the real clock once the status interface has made the job's events
// (polled on the real clock for at most 60 s). The language monitor looks for those events for
// 5000 ms on the process clock, so its search then lasts however long the status interface's
// processes (the user-session host, rundll32, printwatch) take to start on a loaded machine. The
// calling thread must not wait on the platform's clock inside `start` (that would let the held
// time move on), and the process must be on the real clock. True when the events appeared.
bool StartHeldForStatusInterface(const std::u16string& printer, DWORD job, const std::function<void()>& start);

}  // namespace qvtest
