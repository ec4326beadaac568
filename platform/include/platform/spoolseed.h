// Setting up and scripting the stand-in spooler, for tests and the host programs: what an installer
// or a device would have done (printers, drivers, monitors, ports, queued jobs) and the answers a
// test wants the spooler to give. Everything goes to the spooler state under the platform root, so
// another process on the same root sees it. Each call returns ERROR_SUCCESS or a Windows error.
// Thread-safe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat::spool {

// Looks a purged job can take before it leaves: a job that never leaves the queue.
inline constexpr DWORD kJobsNeverLeave = 0xFFFFFFFFu;

struct PrinterSeed {
    std::u16string name{}, port{}, driver{};
    DWORD attributes = 0x40;  // PRINTER_ATTRIBUTE_LOCAL
};
// ERROR_ALREADY_EXISTS for a name in use.
DWORD AddPrinter(const PrinterSeed& printer);

struct DriverSeed {
    std::u16string name{};
    std::u16string environment = u"Windows x64";
    std::u16string hardwareId{}, monitor{}, manufacturer{}, provider{};
    DWORD version = 3;
    DWORD inUse = 0;  // holders besides the printers that use it: deletion answers "in use"
};
DWORD AddDriver(const DriverSeed& driver);

DWORD AddMonitor(const std::u16string& name, const std::u16string& dll);
// A port of a monitor (appended to the port list; ERROR_ALREADY_EXISTS for a name in use).
DWORD AddPort(const std::u16string& name, const std::u16string& monitor, const std::u16string& description);

// Queues jobs with these document names on the printer.
DWORD AddJobs(const std::u16string& printer, const std::vector<std::u16string>& documents);
// After a purge, each job stays visible for this many looks at the queue (EnumJobsW), then leaves;
// 0 (the default) empties the queue at once, kJobsNeverLeave never. With purgeError not 0, purges
// fail with that code.
DWORD ScriptDrain(const std::u16string& printer, DWORD looks, DWORD purgeError = 0);
// The next deletions of the driver (DeletePrinterDriverExW) or the monitor (DeleteMonitorW)
// answer these codes in turn, before the spooler's own answers come back: ERROR_SUCCESS lets the
// spooler decide; ERROR_SUCCESS_REBOOT_REQUIRED / _RESTART_REQUIRED remove it and answer so; any
// other code fails and leaves it installed.
DWORD ScriptDriverDeletion(const std::u16string& driver, const std::vector<DWORD>& answers);
DWORD ScriptMonitorDeletion(const std::u16string& monitor, const std::vector<DWORD>& answers);

// What a test reads back.
struct PrinterCounters {
    DWORD purges = 0;  // purges that succeeded
    DWORD jobs = 0;    // jobs in the queue now (without looking at it)
};
DWORD GetPrinterCounters(const std::u16string& printer, PrinterCounters& counters);
// Deletion attempts of a driver seen so far; ERROR_UNKNOWN_PRINTER_DRIVER once it is gone.
DWORD GetDriverDeletions(const std::u16string& driver, DWORD& attempts);
// The host address (at most 48 characters), IP address (at most 15) and port number (1-65535)
// that the standard TCP/IP port monitor answers for one of its ports in "GetConfigInfo"
// (ERROR_UNKNOWN_PORT for a port of another monitor, ERROR_INVALID_PARAMETER for a text too long
// or with control characters, or port number 0 or above 65535).
DWORD SetStandardPortConfig(const std::u16string& port, const std::u16string& hostAddress,
                            const std::u16string& ipAddress, DWORD portNumber = 9100);

// ---- the spooler host's side (tools/spooler) and what a test reads of the jobs ----

// A job an application has finished spooling (EndDocPrinter), as the host prints it.
struct SpooledJob {
    DWORD id = 0;
    std::u16string printer{}, port{}, document{}, datatype{};
    uint64_t size = 0;  // bytes spooled
};
// A host process joins the root's hosts before each take: it holds a shared lock on
// "<root>/spooler/hosts" (an open-file-description lock, which the kernel lets go however the
// process ends) until the process ends. A call that finds the process already holding the file
// now at that path does nothing more; otherwise (the process's first call on the root, or the root
// was removed and made again, so the file is another) it joins anew. A hold is let go only for
// another file: while the path cannot be looked at (the root moved away for a while, a folder
// that cannot be read) the call fails with ERROR_CANTOPEN and the hold stays, and a file found
// again that is the one held keeps its hold and number. `*hold` is the number of the
// process's hold found or made (a new hold has a new one; 0 after an error), so a caller that sees
// another number than at its last call is on a root joined anew. A new join
// first tries that lock exclusive without waiting; only when it gets it (no other host process runs
// on the root) it gives back to the queue every job that hosts which have ended left taken or in
// error (JOB_STATUS_ERROR), as GiveBackJob does, and lists those that stay queued in `givenBack`.
// A process holding the file gives nothing back: hosts of one process never give back each other's
// jobs. An error of the state (ERROR_FILE_CORRUPT...) or of the root (ERROR_CANTOPEN: its folder is
// gone) leaves the lock unheld and nothing given back: the next call tries again.
DWORD JoinHosts(std::vector<SpooledJob>& givenBack, uint64_t* hold = nullptr);
// Takes the oldest spooled job that no host has taken yet, of the printer named (of any printer
// when empty) and marks it printing (JOB_STATUS_PRINTING); ERROR_NO_MORE_ITEMS when there is none.
// A paused job waits.
DWORD TakeNextJob(const std::u16string& printer, SpooledJob& job);
// A job's spool file, open while the host reads it from start to end. Thread-bound.
class JobData {
public:
    JobData() = default;
    ~JobData();
    JobData(const JobData&) = delete;
    JobData& operator=(const JobData&) = delete;

    // ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND for a job without a spool file.
    DWORD Open(DWORD jobId);
    // The next bytes of the file, at most maxBytes (fewer at its end; none past it).
    DWORD Read(DWORD maxBytes, std::vector<BYTE>& data);

private:
    int m_fd = -1;
};
// The host is done with a job it took: the job leaves the queue and its spool file goes.
DWORD FinishJob(const std::u16string& printer, DWORD jobId);
// The host gives a job back unprinted (it stays queued, with JOB_STATUS_ERROR, and is not taken
// again until its status is changed, or until a host joins while no other runs).
DWORD FailJob(const std::u16string& printer, DWORD jobId);
// The host gives a job it took back to the queue, to be printed again from its start: it loses its
// taken mark, the status bits of its try (error, paper out, printing) and its sent-to-printer and
// last-page marks, and keeps a pause; a job deleted meanwhile leaves with its spool file.
// ERROR_INVALID_PARAMETER for a job not in the queue.
DWORD GiveBackJob(const std::u16string& printer, DWORD jobId);

struct JobRecord {
    DWORD status = 0;  // as JOB_INFO_1W shows it
    bool lastPageEjected = false;
    bool sentToPrinter = false;
    DWORD pages = 0;
    uint64_t size = 0;
    std::u16string document{};
};
// ERROR_INVALID_PARAMETER for a job not in the queue.
DWORD GetJobRecord(const std::u16string& printer, DWORD jobId, JobRecord& record);
// The printer's status (PRINTER_CONTROL_SET_STATUS), read without a printer handle.
DWORD GetPrinterStatusValue(const std::u16string& printer, DWORD& status);
// The record the discovery port monitor keeps for a port.
DWORD GetDiscoveryRecord(const std::u16string& port, std::u16string& serialNumber, std::u16string& modelName);
// For the benchmarks: whether this process keeps the spooler state it decoded between calls (the
// default) or reads and decodes the files at every call, as the stand-in first did.
void KeepDecodedState(bool keep);
// For the tests: how many times this process has read and decoded the spooler state's files.
uint64_t DecodedStateReads();

}  // namespace plat::spool
