// The print spooler's calls: printer handles, printers and their data, jobs, drivers, monitors,
// ports and the transceive router to the stand-in port monitors.
#include <windows.h>

#include "SpoolerHandles.h"
#include "SpoolerState.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>

namespace plat::spool {

// Gives null when the handle does not resolve to a SpoolHandle, which is why every call below
// checks the result.
std::shared_ptr<SpoolHandle> LookupSpoolHandle(HANDLE handle) {
    return plat::LookupHandleAs<SpoolHandle>(handle);
}

namespace {

constexpr DWORD kMaxDataBytes = 1u << 20;  // one printer-data value at most
// Reported in every PRINTER_INFO_5, in milliseconds, since no printer stores its own timeouts.
constexpr DWORD kDeviceNotSelectedTimeout = 15000;
constexpr DWORD kTransmissionRetryTimeout = 45000;

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && plat::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Only the local server exists: callers turn any non-empty server name into ERROR_INVALID_NAME.
// OpenPrinterW instead reads a null or empty printer name as the server handle.
bool IsLocalServer(LPCWSTR name) {
    return !name || name[0] == 0;
}

// The environment a call names: null or empty is this platform's own.
std::u16string EnvironmentOf(LPCWSTR environment) {
    return IsLocalServer(environment) ? std::u16string(kEnvironment) : std::u16string(environment);
}

// Lets each call fail with its code in one return statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Runs a transaction and turns a non-zero answer into FALSE with that last error.
template <class Fn>
BOOL Run(Fn&& fn) {
    // Any non-zero answer counts as failure here, including the reboot-required and
    // restart-required codes. A deletion that removes its target with such an answer still returns
    // FALSE, with that code as the last error.
    DWORD error = Transact(fn);
    if (error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}

// Server and Xcv handles are refused, so printer calls on them answer ERROR_INVALID_HANDLE.
std::shared_ptr<SpoolHandle> PrinterHandle(HANDLE handle) {
    auto h = LookupSpoolHandle(handle);
    return h && h->type == SpoolHandle::Type::Printer ? h : nullptr;
}

// A driver counts as referenced while any printer names it, compared without case.
bool Referenced(const State& state, const Driver& driver) {
    return std::any_of(state.printers.begin(), state.printers.end(),
                       [&](const Printer& p) { return plat::EqualsNoCase(p.driver, driver.name); });
}

// Answers are used first in, first out. An empty script yields ERROR_SUCCESS, so an unscripted
// deletion runs its real checks.
DWORD PopAnswer(std::vector<DWORD>& answers) {
    if (answers.empty()) return ERROR_SUCCESS;
    DWORD answer = answers.front();
    answers.erase(answers.begin());
    return answer;
}

// Level 1 packs only the name. Any other level fills DRIVER_INFO_6, and callers pass only 1 or 6.
// Empty optional texts go through PutIf with a false flag.
void FillDriver(Packer& p, size_t index, DWORD level, const Driver& d) {
    if (level == 1) {
        DRIVER_INFO_1W info{};
        info.pName = p.Put(d.name);
        p.Record(index, info);
        return;
    }
    DRIVER_INFO_6W info{};
    info.cVersion = d.version;
    info.pName = p.Put(d.name);
    info.pEnvironment = p.Put(d.environment);
    info.pDriverPath = p.Put(d.driverPath);
    info.pDataFile = p.Put(d.dataFile);
    info.pConfigFile = p.Put(d.configFile);
    info.pMonitorName = p.PutIf(!d.monitor.empty(), d.monitor);
    info.pszMfgName = p.PutIf(!d.manufacturer.empty(), d.manufacturer);
    info.pszHardwareID = p.PutIf(!d.hardwareId.empty(), d.hardwareId);
    info.pszProvider = p.PutIf(!d.provider.empty(), d.provider);
    p.Record(index, info);
}

void FillPrinter5(Packer& p, size_t index, const Printer& printer) {
    PRINTER_INFO_5W info{};
    info.pPrinterName = p.Put(printer.name);
    info.pPortName = p.Put(printer.port);
    info.Attributes = printer.attributes;
    info.DeviceNotSelectedTimeout = kDeviceNotSelectedTimeout;
    info.TransmissionRetryTimeout = kTransmissionRetryTimeout;
    p.Record(index, info);
}

}  // namespace
}  // namespace plat::spool

using namespace plat::spool;

BOOL OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
    // The handle is cleared before any lookup, so a failed open leaves the caller holding null.
    if (!phPrinter) return Fail(ERROR_INVALID_PARAMETER);
    *phPrinter = nullptr;
    // No defaults, or a zero DesiredAccess, falls back to PRINTER_ACCESS_USE. This lacks
    // PRINTER_ACCESS_ADMINISTER, so set and purge calls on such a handle answer
    // ERROR_ACCESS_DENIED.
    const DWORD access = pDefault && pDefault->DesiredAccess ? pDefault->DesiredAccess : PRINTER_ACCESS_USE;
    std::shared_ptr<SpoolHandle> handle;
    if (IsLocalServer(pPrinterName)) {
        handle = std::make_shared<SpoolHandle>(SpoolHandle::Type::Server, u"", u"", access);
    } else {
        const std::u16string_view name(pPrinterName);
        static constexpr std::u16string_view kXcvMonitor = u",XcvMonitor ";
        static constexpr std::u16string_view kXcvPort = u",XcvPort ";
        DWORD error = Transact([&](const State& state) -> DWORD {
            // ",XcvMonitor <name>" opens the monitor itself. The handle's name and monitor are
            // both the monitor's stored name, and XcvDataW passes it no port.
            if (StartsWithNoCase(name, kXcvMonitor)) {
                const Monitor* monitor = state.FindMonitor(name.substr(kXcvMonitor.size()));
                if (!monitor) return ERROR_INVALID_PRINTER_NAME;
                handle = std::make_shared<SpoolHandle>(SpoolHandle::Type::XcvMonitor, monitor->name, monitor->name,
                                                       access);
            } else if (StartsWithNoCase(name, kXcvPort)) {
                const Port* port = state.FindPort(name.substr(kXcvPort.size()));
                // A port handle needs a port that has a monitor, and that monitor must still
                // exist. The handle records the port's own monitor, so XcvDataW routes to it.
                if (!port || !port->hasMonitor || !state.FindMonitor(port->monitor)) return ERROR_INVALID_PRINTER_NAME;
                handle = std::make_shared<SpoolHandle>(SpoolHandle::Type::XcvPort, port->name, port->monitor, access);
            } else {
                const Printer* printer = state.FindPrinter(name);
                if (!printer) return ERROR_INVALID_PRINTER_NAME;
                // The handle keeps the printer's stored name. Later calls look the printer up
                // again by that name, so a deleted queue answers ERROR_INVALID_PRINTER_NAME there.
                handle = std::make_shared<SpoolHandle>(SpoolHandle::Type::Printer, printer->name, u"", access);
            }
            return ERROR_SUCCESS;
        });
        if (error) return Fail(error);
    }
    *phPrinter = plat::InsertHandle(handle);
    return TRUE;
}

// Deletes the queue of a printer handle opened with DELETE access (PRINTER_ALL_ACCESS has it);
// its jobs go with it.
BOOL DeletePrinter(HANDLE hPrinter) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    // Without the DELETE right the queue is kept, even on a valid handle.
    if (!(handle->access & 0x00010000u)) return Fail(ERROR_ACCESS_DENIED);
    DWORD error = Transact([&](State& state, bool& changed) -> DWORD {
        const size_t removed = std::erase_if(state.printers, [&](const Printer& p) { return plat::EqualsNoCase(p.name, handle->name); });
        if (!removed) return ERROR_INVALID_PRINTER_NAME;
        changed = true;
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return TRUE;
}

BOOL ClosePrinter(HANDLE hPrinter) {
    // Checks that the handle is a spool handle first, so other kinds of handle are never removed
    // here.
    if (!LookupSpoolHandle(hPrinter) || !plat::RemoveHandle(hPrinter)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned || (!pPrinterEnum && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsLocalServer(Name)) return Fail(ERROR_INVALID_NAME);
    // Only level 5 is offered.
    if (Level != 5) return Fail(ERROR_INVALID_LEVEL);
    BOOL ok = FALSE;
    DWORD error = Transact([&](const State& state) -> DWORD {
        // Only local printers exist here: no connections, no network printers.
        std::vector<const Printer*> listed;
        // Without PRINTER_ENUM_LOCAL the list stays empty, and PackRecords then packs zero
        // records.
        if (Flags & PRINTER_ENUM_LOCAL) {
            for (const Printer& p : state.printers) listed.push_back(&p);
        }
        ok = PackRecords(
            listed.size(), sizeof(PRINTER_INFO_5W),
            [&](Packer& p) {
                for (size_t i = 0; i < listed.size(); ++i) FillPrinter5(p, i, *listed[i]);
            },
            pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return ok;
}

BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    if (!pcbNeeded || (!pPrinter && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    // Level 2 goes to GetPrinter2 by name, outside this call's own transaction.
    if (Level == 2) return GetPrinter2(handle->name, pPrinter, cbBuf, pcbNeeded);
    if (Level != 5) return Fail(ERROR_INVALID_LEVEL);
    BOOL ok = FALSE;
    DWORD error = Transact([&](const State& state) -> DWORD {
        const Printer* printer = state.FindPrinter(handle->name);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        // A single record passes no count pointer. ok carries PackRecords' answer, which becomes
        // the call's result once the transaction succeeds.
        ok = PackRecords(1, sizeof(PRINTER_INFO_5W), [&](Packer& p) { FillPrinter5(p, 0, *printer); }, pPrinter,
                         cbBuf, pcbNeeded, nullptr);
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return ok;
}

DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
                        DWORD nSize, LPDWORD pcbNeeded) {
    auto handle = PrinterHandle(hPrinter);
    DWORD error = ERROR_SUCCESS;
    if (!handle) {
        error = ERROR_INVALID_HANDLE;
    } else if (!pKeyName || !pKeyName[0] || !pValueName || !pcbNeeded || (!pData && nSize != 0)) {
        error = ERROR_INVALID_PARAMETER;
    } else {
        // Key and value names match without case. The answer is returned and also set as the last
        // error, including ERROR_SUCCESS.
        error = Transact([&](const State& state) -> DWORD {
            const Printer* printer = state.FindPrinter(handle->name);
            if (!printer) return ERROR_INVALID_PRINTER_NAME;
            for (const DataKey& key : printer->data) {
                if (!plat::EqualsNoCase(key.name, pKeyName)) continue;
                for (const DataValue& value : key.values) {
                    if (!plat::EqualsNoCase(value.name, pValueName)) continue;
                    if (pType) *pType = value.type;
                    *pcbNeeded = static_cast<DWORD>(value.data.size());
                    if (nSize < value.data.size()) return ERROR_MORE_DATA;
                    // A zero-length value copies nothing, so a null pData with nSize 0 is fine.
                    if (!value.data.empty()) std::memcpy(pData, value.data.data(), value.data.size());
                    return ERROR_SUCCESS;
                }
            }
            return ERROR_FILE_NOT_FOUND;
        });
    }
    SetLastError(error);
    return error;
}

DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, LPBYTE pData,
                        DWORD cbData) {
    auto handle = PrinterHandle(hPrinter);
    DWORD error = ERROR_SUCCESS;
    if (!handle) {
        error = ERROR_INVALID_HANDLE;
    } else if (!pKeyName || !pKeyName[0] || !pValueName || (!pData && cbData != 0) || cbData > kMaxDataBytes) {
        error = ERROR_INVALID_PARAMETER;
    } else if (!(handle->access & PRINTER_ACCESS_ADMINISTER)) {
        error = ERROR_ACCESS_DENIED;
    } else {
        error = Transact([&](State& state, bool& changed) -> DWORD {
            Printer* printer = state.FindPrinter(handle->name);
            if (!printer) return ERROR_INVALID_PRINTER_NAME;
            auto key = std::find_if(printer->data.begin(), printer->data.end(),
                                    [&](const DataKey& k) { return plat::EqualsNoCase(k.name, pKeyName); });
            // A missing key and a missing value are created in turn, at the end of their lists. An
            // existing value takes the new type and bytes whole.
            if (key == printer->data.end()) key = printer->data.insert(printer->data.end(), DataKey{pKeyName, {}});
            auto value = std::find_if(key->values.begin(), key->values.end(),
                                      [&](const DataValue& v) { return plat::EqualsNoCase(v.name, pValueName); });
            if (value == key->values.end()) value = key->values.insert(key->values.end(), DataValue{pValueName, 0, {}});
            value->type = Type;
            value->data.assign(pData, pData + cbData);
            changed = true;
            return ERROR_SUCCESS;
        });
    }
    SetLastError(error);
    return error;
}

BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    // For this command the status travels in the pointer argument itself. It is cast back to a
    // DWORD and handed to SetPrinterStatus.
    if (Level == 0 && Command == PRINTER_CONTROL_SET_STATUS) {
        if (!(handle->access & PRINTER_ACCESS_ADMINISTER)) return Fail(ERROR_ACCESS_DENIED);
        return SetPrinterStatus(handle->name, static_cast<DWORD>(reinterpret_cast<uintptr_t>(pPrinter)));
    }
    // Besides the status command, only a level-0 purge with a null pointer is supported.
    if (Level != 0 || pPrinter || Command != PRINTER_CONTROL_PURGE) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (!(handle->access & PRINTER_ACCESS_ADMINISTER)) return Fail(ERROR_ACCESS_DENIED);
    return Run([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(handle->name);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        // A scripted purge error fails before the purge counter moves and leaves the jobs
        // untouched.
        if (printer->purgeError) return printer->purgeError;
        ++printer->purges;
        for (Job& job : printer->jobs) {
            // Jobs already purged keep their countdown, so purging again does not hold them in the
            // list longer.
            if (job.purged) continue;
            job.purged = true;
            job.looksLeft = printer->drainLooks;
        }
        // Jobs purged with no looks to drain, such as after ScriptDrain(…, 0, …), leave at once.
        std::erase_if(printer->jobs, [](const Job& job) { return job.purged && job.looksLeft == 0; });
        changed = true;
        return ERROR_SUCCESS;
    });
}

BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    if (!pcbNeeded || !pcReturned || (!pJob && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
    BOOL ok = FALSE;
    DWORD error = Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(handle->name);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        // Every look moves the purged jobs on: they leave after their last look.
        for (Job& job : printer->jobs) {
            // Every look uses up one look from each purged job, except jobs set to kNever.
            // Changing these counters is why this listing call opens a writing transaction.
            if (job.purged && job.looksLeft != kNever) {
                --job.looksLeft;
                changed = true;
            }
        }
        // The snapshot is taken after the countdown but before removal. A job whose count just
        // reached 0 is still listed on this look and is gone by the next one.
        std::vector<Job> visible = printer->jobs;
        std::erase_if(printer->jobs, [](const Job& job) { return job.purged && job.looksLeft == 0; });
        // Both bounds clamp to the job count. With 3 jobs, FirstJob 5 gives first 3 and count 0;
        // with FirstJob 1 and NoJobs 10, it gives first 1 and count 2.
        size_t first = std::min<size_t>(FirstJob, visible.size());
        size_t count = std::min<size_t>(NoJobs, visible.size() - first);
        ok = PackRecords(
            count, sizeof(JOB_INFO_1W),
            [&](Packer& p) {
                for (size_t i = 0; i < count; ++i) {
                    const Job& job = visible[first + i];
                    JOB_INFO_1W info{};
                    info.JobId = job.id;
                    info.pPrinterName = p.Put(printer->name);
                    info.pMachineName = p.Put(job.machine);
                    info.pUserName = p.Put(job.user);
                    info.pDocument = p.Put(job.document);
                    info.pDatatype = p.Put(job.datatype);
                    info.Status = JobStatusOf(job);
                    info.Priority = 1;
                    // The position is 1-based within the snapshot, counting purged jobs still
                    // draining.
                    info.Position = static_cast<DWORD>(first + i + 1);
                    info.TotalPages = job.totalPages;
                    FILETIME ft{static_cast<DWORD>(job.submitted), static_cast<DWORD>(job.submitted >> 32)};
                    FileTimeToSystemTime(&ft, &info.Submitted);
                    p.Record(i, info);
                }
            },
            pJob, cbBuf, pcbNeeded, pcReturned);
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return ok;
}

BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                       LPDWORD pcbNeeded) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    if (!pcbNeeded || (!pDriverInfo && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (Level != 1 && Level != 6) return Fail(ERROR_INVALID_LEVEL);
    BOOL ok = FALSE;
    DWORD error = Transact([&](const State& state) -> DWORD {
        const Printer* printer = state.FindPrinter(handle->name);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        // The driver is the printer's, looked up in the named environment. A null or empty
        // environment means this platform's own.
        const Driver* driver = state.FindDriver(printer->driver, EnvironmentOf(pEnvironment));
        if (!driver) return ERROR_UNKNOWN_PRINTER_DRIVER;
        ok = PackRecords(1, Level == 1 ? sizeof(DRIVER_INFO_1W) : sizeof(DRIVER_INFO_6W),
                         [&](Packer& p) { FillDriver(p, 0, Level, *driver); }, pDriverInfo, cbBuf, pcbNeeded, nullptr);
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return ok;
}

BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                         LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned || (!pDriverInfo && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsLocalServer(pName)) return Fail(ERROR_INVALID_NAME);
    if (Level != 1 && Level != 6) return Fail(ERROR_INVALID_LEVEL);
    const std::u16string environment = EnvironmentOf(pEnvironment);
    // The environment "all", matched without case, lists every driver whatever its environment.
    const bool all = plat::EqualsNoCase(environment, u"all");
    BOOL ok = FALSE;
    DWORD error = Transact([&](const State& state) -> DWORD {
        std::vector<const Driver*> listed;
        for (const Driver& d : state.drivers) {
            if (all || plat::EqualsNoCase(d.environment, environment)) listed.push_back(&d);
        }
        ok = PackRecords(
            listed.size(), Level == 1 ? sizeof(DRIVER_INFO_1W) : sizeof(DRIVER_INFO_6W),
            [&](Packer& p) {
                for (size_t i = 0; i < listed.size(); ++i) FillDriver(p, i, Level, *listed[i]);
            },
            pDriverInfo, cbBuf, pcbNeeded, pcReturned);
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return ok;
}

BOOL DeletePrinterDriverExW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName, DWORD, DWORD) {
    if (!IsLocalServer(pName)) return Fail(ERROR_INVALID_NAME);
    if (!pDriverName || !pDriverName[0]) return Fail(ERROR_INVALID_PARAMETER);
    const std::u16string environment = EnvironmentOf(pEnvironment);
    return Run([&](State& state, bool& changed) -> DWORD {
        Driver* driver = state.FindDriver(pDriverName, environment);
        if (!driver) return ERROR_UNKNOWN_PRINTER_DRIVER;
        // The attempt is counted, and the script consumed, before any outcome is known. changed is
        // therefore set even when the deletion then fails.
        ++driver->deletions;
        changed = true;
        DWORD answer = PopAnswer(driver->answers);
        if (answer == ERROR_SUCCESS) {
            // Unscripted, a driver that any printer names, or that has a positive inUse, stays
            // with ERROR_PRINTER_DRIVER_IN_USE.
            if (driver->inUse > 0 || Referenced(state, *driver)) return ERROR_PRINTER_DRIVER_IN_USE;
        } else if (answer != ERROR_SUCCESS_REBOOT_REQUIRED && answer != ERROR_SUCCESS_RESTART_REQUIRED) {
            return answer;  // a scripted failure leaves the driver installed
        }
        // Removed; a restart answer means the files go at the next start.
        std::erase_if(state.drivers, [&](const Driver& d) { return &d == driver; });
        return answer;
    });
}

BOOL GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                DWORD cbBuf, LPDWORD pcbNeeded) {
    if (!pcbNeeded || (!pDriverDirectory && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsLocalServer(pName)) return Fail(ERROR_INVALID_NAME);
    if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
    // Only this platform's own environment has a driver folder.
    if (!plat::EqualsNoCase(EnvironmentOf(pEnvironment), kEnvironment)) return Fail(ERROR_INVALID_ENVIRONMENT);
    const std::u16string folder = u"C:\\Windows\\System32\\spool\\drivers\\x64";
    std::string host;
    // Creates the matching host folder as a side effect. A failed mapping is ignored, and the path
    // is still reported.
    if (plat::MapToHostPath(folder, host) == ERROR_SUCCESS) plat::MakeHostFolders(host);
    // The size counts the terminator. The 37-unit path needs (37 + 1) × 2 = 76 bytes.
    const size_t bytes = (folder.size() + 1) * sizeof(WCHAR);
    *pcbNeeded = static_cast<DWORD>(bytes);
    if (cbBuf < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(pDriverDirectory, folder.c_str(), bytes);
    return TRUE;
}

BOOL DeleteMonitorW(LPWSTR pName, LPWSTR, LPWSTR pMonitorName) {
    if (!IsLocalServer(pName)) return Fail(ERROR_INVALID_NAME);
    if (!pMonitorName || !pMonitorName[0]) return Fail(ERROR_INVALID_PARAMETER);
    return Run([&](State& state, bool& changed) -> DWORD {
        Monitor* monitor = state.FindMonitor(pMonitorName);
        if (!monitor) return ERROR_UNKNOWN_PRINT_MONITOR;
        // changed is set when the popped answer is not ERROR_SUCCESS. A reboot or restart answer
        // removes the monitor even while a port still names it.
        DWORD answer = PopAnswer(monitor->answers);
        changed = changed || answer != ERROR_SUCCESS;
        if (answer == ERROR_SUCCESS) {
            bool used = std::any_of(state.ports.begin(), state.ports.end(), [&](const Port& p) {
                return p.hasMonitor && plat::EqualsNoCase(p.monitor, monitor->name);
            });
            // Unscripted, a monitor that any port names stays with ERROR_PRINT_MONITOR_IN_USE.
            // Printers are not consulted.
            if (used) return ERROR_PRINT_MONITOR_IN_USE;
        } else if (answer != ERROR_SUCCESS_REBOOT_REQUIRED && answer != ERROR_SUCCESS_RESTART_REQUIRED) {
            return answer;
        }
        std::erase_if(state.monitors, [&](const Monitor& m) { return &m == monitor; });
        changed = true;
        return answer;
    });
}

BOOL EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned || (!pMonitor && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsLocalServer(pName)) return Fail(ERROR_INVALID_NAME);
    if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
    BOOL ok = FALSE;
    DWORD error = Transact([&](const State& state) -> DWORD {
        ok = PackRecords(
            state.monitors.size(), Level == 1 ? sizeof(MONITOR_INFO_1W) : sizeof(MONITOR_INFO_2W),
            [&](Packer& p) {
                // Level 2 adds the environment and DLL name that AddMonitor stored.
                for (size_t i = 0; i < state.monitors.size(); ++i) {
                    const Monitor& m = state.monitors[i];
                    if (Level == 1) {
                        p.Record(i, MONITOR_INFO_1W{p.Put(m.name)});
                    } else {
                        MONITOR_INFO_2W info{};
                        info.pName = p.Put(m.name);
                        info.pEnvironment = p.Put(m.environment);
                        info.pDLLName = p.Put(m.dll);
                        p.Record(i, info);
                    }
                }
            },
            pMonitor, cbBuf, pcbNeeded, pcReturned);
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return ok;
}

BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned || (!pPort && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsLocalServer(pName)) return Fail(ERROR_INVALID_NAME);
    if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
    BOOL ok = FALSE;
    DWORD error = Transact([&](const State& state) -> DWORD {
        ok = PackRecords(
            state.ports.size(), Level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W),
            [&](Packer& p) {
                for (size_t i = 0; i < state.ports.size(); ++i) {
                    const Port& port = state.ports[i];
                    if (Level == 1) {
                        p.Record(i, PORT_INFO_1W{p.Put(port.name)});
                    } else {
                        PORT_INFO_2W info{};
                        info.pPortName = p.Put(port.name);
                        // The port's flags go to PutIf, so a port without a monitor or description
                        // is packed without that text.
                        info.pMonitorName = p.PutIf(port.hasMonitor, port.monitor);
                        info.pDescription = p.PutIf(port.hasDescription, port.description);
                        info.fPortType = port.type;
                        p.Record(i, info);
                    }
                }
            },
            pPort, cbBuf, pcbNeeded, pcReturned);
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return ok;
}

BOOL XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
              DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus) {
    auto handle = LookupSpoolHandle(hXcv);
    // Only handles opened through ",XcvMonitor" or ",XcvPort" names may transceive.
    if (!handle || (handle->type != SpoolHandle::Type::XcvMonitor && handle->type != SpoolHandle::Type::XcvPort)) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!pszDataName || !pcbOutputNeeded || !pdwStatus || (!pInputData && cbInputData != 0) ||
        (!pOutputData && cbOutputData != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *pcbOutputNeeded = 0;
    return Run([&](State& state, bool& changed) -> DWORD {
        // The call fails only when the handle's monitor has been deleted since the open. Every
        // command answer, including failures, travels in *pdwStatus while the call returns TRUE.
        if (!state.FindMonitor(handle->monitor)) return ERROR_UNKNOWN_PRINT_MONITOR;
        DWORD needed = 0;
        // A monitor handle passes an empty port, so commands that need a port's handle,
        // "IsZQDiscoPort" and "GetConfigInfo", never take their port path.
        const std::u16string port = handle->type == SpoolHandle::Type::XcvPort ? handle->name : std::u16string();
        *pdwStatus = RunTransceive(state, changed, handle->monitor, port, pszDataName, pInputData, cbInputData, pOutputData,
                                   cbOutputData, needed);
        *pcbOutputNeeded = needed;
        return ERROR_SUCCESS;
    });
}
