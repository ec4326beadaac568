// One run of the scan command against a device through the scanner object, created through COM as
// a client creates it: the session and its lock; the settings checked against the device's
// capability records (the source, the mode, the nearest offered resolution, the area clipped to
// the source, a page the command can hold); the pages written to their files as their rows
// arrive; the feeder job; and, for --help with a device, what the device offers.
//
//   Open (create, session, lock, capability records) -> Settle (settings; -n ends here) -> feeder job start
//   -> per page: ready check (feeder, each front side), StartScan, ReadScanEx...,
//      StopScan, file completed (its name on standard output with --batch-print) -> feeder job end
//   -> Close (unlock, session); fewer sheets than --batch-count, or none: status 7
//
// Thread-bound, but for the host cancel that Interrupts sends from its own thread while a run
// holds its session.
#pragma once

#include <windows.h>

#include "scanner/contract/ScannerInterfaces.h"
#include "tools/commandkit/CommandRun.h"
#include "tools/commandkit/Interrupts.h"
#include "tools/scan/ScanLimits.h"
#include "tools/scan/ScanOptions.h"

#include <string>

namespace qvscan {

// The run, its interrupts, statuses and message lines, as every command has them.
using qvkit::CleanupKeeper;
using qvkit::EndProgress;
using qvkit::Interrupts;
using qvkit::kExitCancelled;
using qvkit::kExitDone;
using qvkit::kExitError;
using qvkit::kExitNoDocs;
using qvkit::Line;
using qvkit::Progress;

class ScannerRun {
public:
    ScannerRun(const ScanOptions& options, Interrupts& interrupts, CleanupKeeper& keeper);
    ~ScannerRun();
    ScannerRun(const ScannerRun&) = delete;
    ScannerRun& operator=(const ScannerRun&) = delete;

    // Scans from the device of this name in the current platform root (`label` names it in
    // messages); the exit status.
    int Scan(const std::string& device, const std::string& label);
    // Prints the values the device offers (--help with a device); the exit status.
    int Describe(const std::string& device, const std::string& label);
    // Asks the device for its scanner's capabilities and lists it under the name `listed` (-L for a
    // device on the network), or says that no device answered; the exit status.
    int List(const std::string& device, const std::string& listed);

private:
    // WrittenThenFailed: the page's rows came to their end and the page was written, but the
    // device's job failed after them (the page is counted, the command fails).
    enum class PageEnd { Written, WrittenThenFailed, Failed, Cancelled };

    // `listing`: only the session and the scanner's capabilities, and `label` is the whole message of
    // a failure.
    int Open(const std::string& device, const std::string& label, bool listing = false);
    int Settle();
    PageEnd ScanPage(long number);
    // Stops the page after a failure or a cancel, keeping the first failure's code.
    void StopPage();
    int Cancelled();
    int Fail(const std::string& what);
    int Fail(const std::string& what, const char* call, HRESULT hr, ULONG error);
    void Close();
    std::vector<unsigned> Resolutions(USHORT method);

    const ScanOptions& m_o;
    Interrupts& m_interrupts;
    CleanupKeeper& m_keeper;
    IScanner* m_scanner = nullptr;
    IADF3* m_adf = nullptr;
    ICompression* m_compression = nullptr;
    IResCCD* m_resolutions = nullptr;
    IEventNotify* m_events = nullptr;
    ULONG m_session = 0;
    bool m_open = false, m_locked = false, m_adfJob = false;
    SCANNER_CAPABILITIES m_flatbed = {};
    ADF3_CAPABILITIES m_feeder = {};
    COMPRESSION_CAPABILITIES m_compressionCaps = {};
    // The settled scan.
    bool m_feederScan = false, m_duplex = false;
    unsigned m_resolution = 0;
    BUFFER_INFO m_info = {};
};

}  // namespace qvscan
