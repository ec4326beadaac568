// The spooler's state: printers with their data and jobs, drivers, monitors, ports and the records
// of the port monitors, kept under the platform root and shared by every process on it.
//
// Files in "<root>/spooler/": "state.dat" (everything but the ports; a private binary form),
// "ports.txt" (the port list: UTF-8, one port a line, name [TAB monitor [TAB description [TAB
// type]]], "#" comments; tests may seed it by hand) and "lock". Every call runs as one transaction
// under an exclusive lock on "lock" (an open-file-description lock, so threads of one process
// exclude each other as processes do): load, change, save when changed. Each process keeps the
// state it decoded last and decodes the files again only when they have changed since: every save
// raises a generation kept in the first 8 bytes of "lock", the files' identity, size, last-write
// and change times catch a change by any other hand (a copy that keeps size and last-write time
// included). The process's own save stamps the files it wrote, so that the next call decodes
// nothing. A call that only reads an unchanged state takes no lock: the kernel's watch of the
// folder (inotify) has queued no change since the state was read or found current, or else the
// generation and the stamps are as they were. A root without the files is a spooler with the two
// built-in monitors and nothing else. Thread-safe.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace plat::spool {

struct DataValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct DataKey {
    std::u16string name;
    std::vector<DataValue> values;
};

// A job of a queue. A purged job stays visible for `looksLeft` more looks at the queue
// (EnumJobsW calls), then leaves; kNever keeps it for ever (a job the device never gives back).
struct Job {
    DWORD id = 0;
    std::u16string document, user, machine, datatype;
    DWORD totalPages = 0;
    bool purged = false;
    DWORD looksLeft = 0;
    uint64_t submitted = 0;  // FILETIME ticks
    // Printing (JobApi.cpp): the Status bits a monitor or a control set (JOB_STATUS_*; DELETING
    // is `purged`), whether the application is still writing it, whether the spooler host has
    // taken it, the job controls recorded, the pages and bytes spooled.
    DWORD status = 0;
    bool spooling = false;
    bool despooling = false;
    bool lastPageEjected = false;
    bool sentToPrinter = false;
    DWORD pages = 0;
    uint64_t size = 0;
};

inline constexpr DWORD kNever = 0xFFFFFFFFu;

struct Printer {
    std::u16string name, port, driver;
    DWORD attributes = 0;
    std::vector<DataKey> data;
    std::vector<Job> jobs;
    DWORD drainLooks = 0;  // looks a purged job stays visible (kNever: never leaves)
    DWORD purgeError = 0;  // a purge fails with this code when not 0
    DWORD purges = 0;      // purges done
    DWORD status = 0;      // PRINTER_STATUS_* set with PRINTER_CONTROL_SET_STATUS

    Job* FindJob(DWORD id);
    const Job* FindJob(DWORD id) const { return const_cast<Printer*>(this)->FindJob(id); }
};

struct Driver {
    std::u16string name, environment, driverPath, dataFile, configFile, monitor, hardwareId, manufacturer,
        provider;
    DWORD version = 3;
    DWORD inUse = 0;             // holders besides the printers that use the driver
    std::vector<DWORD> answers;  // scripted answers of the next deletions, first first
    DWORD deletions = 0;         // deletion attempts seen
};

struct Monitor {
    std::u16string name, environment, dll;
    std::vector<DWORD> answers;  // scripted answers of the next deletions
};

struct Port {
    std::u16string name, monitor, description;
    bool hasMonitor = false;
    bool hasDescription = false;
    DWORD type = 0;
};

// What the product's discovery port monitor keeps for each of its ports.
struct DiscoveryRecord {
    std::u16string port, serialNumber, modelName;
};

// What the standard TCP/IP port monitor keeps for one of its ports ("GetConfigInfo").
struct StandardPortConfig {
    std::u16string port, hostAddress, ipAddress;
    DWORD portNumber = 9100;
};

struct State {
    std::vector<Printer> printers;
    std::vector<Driver> drivers;
    std::vector<Monitor> monitors;
    std::vector<Port> ports;
    std::vector<DiscoveryRecord> records;
    std::vector<StandardPortConfig> standardPorts;
    DWORD nextJobId = 1;

    Printer* FindPrinter(std::u16string_view name);
    Driver* FindDriver(std::u16string_view name, std::u16string_view environment);
    Monitor* FindMonitor(std::u16string_view name);
    Port* FindPort(std::u16string_view name);
    DiscoveryRecord* FindRecord(std::u16string_view port);
    const Printer* FindPrinter(std::u16string_view name) const { return const_cast<State*>(this)->FindPrinter(name); }
    const Driver* FindDriver(std::u16string_view name, std::u16string_view environment) const {
        return const_cast<State*>(this)->FindDriver(name, environment);
    }
    const Monitor* FindMonitor(std::u16string_view name) const { return const_cast<State*>(this)->FindMonitor(name); }
    const Port* FindPort(std::u16string_view name) const { return const_cast<State*>(this)->FindPort(name); }
    const DiscoveryRecord* FindRecord(std::u16string_view port) const {
        return const_cast<State*>(this)->FindRecord(port);
    }
};

// The environment of this platform's drivers ("Windows x64").
extern const char16_t* const kEnvironment;
// The monitors every spooler has.
extern const char16_t* const kLocalMonitor;     // "Local Port"
extern const char16_t* const kStandardMonitor;  // "Standard TCP/IP Port"

// Runs fn(state, changed) as one transaction; the state is saved when fn sets changed. Returns a
// Windows error of loading or saving (ERROR_FILE_CORRUPT for a damaged state file), else what fn
// returns.
DWORD Transact(const std::function<DWORD(State&, bool& changed)>& fn);
// The same for a function that only reads the state: it is given this process's decoded copy of
// it, which is read from the files again only when they have changed since (the lock file keeps a
// generation that every save raises).
DWORD Transact(const std::function<DWORD(const State&)>& fn);

// The Status a job shows (JOB_INFO_1W): its own bits with DELETING, SPOOLING and PRINTING as its
// state says (JobApi.cpp).
DWORD JobStatusOf(const Job& job);
// The job's spool file on the host ("<root>/spooler/jobs/<id>.spl").
std::string SpoolFilePath(DWORD jobId);

// The printer class installer's part (the device tree calls these): installing a printer node adds
// its driver (when the spooler has none of that name) and creates its queue, named by the driver
// (" (Copy N)" added while taken), on the port, with the printer data "PnPData" "DeviceInstanceId"
// and "HardwareID" and "DsSpooler" "driverName"; ERROR_UNKNOWN_PORT when there is no such port.
DWORD InstallDeviceQueue(const std::u16string& instanceId, const std::u16string& driver,
                         const std::u16string& hardwareId, const std::u16string& manufacturer,
                         const std::u16string& port);
// Removing the node deletes the queues made for it.
void RemoveDeviceQueues(const std::u16string& instanceId);

}  // namespace plat::spool
