// Setting up and scripting the stand-in spooler (platform/spoolseed.h).
#include "platform/spoolseed.h"

#include "SpoolerState.h"

#include "platform/text.h"

namespace plat::spool {

// Rejects an empty name before opening a transaction; a name FindPrinter already matches returns
// ERROR_ALREADY_EXISTS. The port and driver are stored as given, without looking them up, and the
// printer starts with no jobs and no printer data.
DWORD AddPrinter(const PrinterSeed& seed) {
    if (seed.name.empty()) return ERROR_INVALID_PRINTER_NAME;
    return Transact([&](State& state, bool& changed) -> DWORD {
        if (state.FindPrinter(seed.name)) return ERROR_ALREADY_EXISTS;
        Printer printer;
        printer.name = seed.name;
        printer.port = seed.port;
        printer.driver = seed.driver;
        printer.attributes = seed.attributes;
        state.printers.push_back(std::move(printer));
        changed = true;
        return ERROR_SUCCESS;
    });
}

// A driver counts as a duplicate only when both the name and the environment match, so one name
// can be seeded once per environment. The three file paths are always under the x64\3 folder,
// whatever environment the seed names.
DWORD AddDriver(const DriverSeed& seed) {
    if (seed.name.empty()) return ERROR_INVALID_PARAMETER;
    return Transact([&](State& state, bool& changed) -> DWORD {
        if (state.FindDriver(seed.name, seed.environment)) return ERROR_ALREADY_EXISTS;
        Driver driver;
        driver.name = seed.name;
        driver.environment = seed.environment;
        const std::u16string folder = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
        driver.driverPath = folder + u"unidrv.dll";
        driver.dataFile = folder + u"unidrv.gpd";
        driver.configFile = folder + u"unidrvui.dll";
        driver.monitor = seed.monitor;
        driver.hardwareId = seed.hardwareId;
        driver.manufacturer = seed.manufacturer;
        driver.provider = seed.provider;
        driver.version = seed.version;
        driver.inUse = seed.inUse;
        state.drivers.push_back(std::move(driver));
        changed = true;
        return ERROR_SUCCESS;
    });
}

// The monitor always gets this platform's environment and an empty script of deletion answers, so
// DeleteMonitorW treats it as unscripted until ScriptMonitorDeletion fills one in.
DWORD AddMonitor(const std::u16string& name, const std::u16string& dll) {
    if (name.empty()) return ERROR_INVALID_PARAMETER;
    return Transact([&](State& state, bool& changed) -> DWORD {
        if (state.FindMonitor(name)) return ERROR_ALREADY_EXISTS;
        state.monitors.push_back(Monitor{name, kEnvironment, dll, {}});
        changed = true;
        return ERROR_SUCCESS;
    });
}

DWORD AddPort(const std::u16string& name, const std::u16string& monitor, const std::u16string& description) {
    for (char16_t c : name + monitor + description) {
        // Checks the name, monitor and description together, and does so before the empty-name
        // test, so a control character is refused even when the name is empty.
        if (c < 0x20) return ERROR_INVALID_PARAMETER;  // would break the port list's lines
    }
    if (name.empty()) return ERROR_INVALID_PARAMETER;
    return Transact([&](State& state, bool& changed) -> DWORD {
        if (state.FindPort(name)) return ERROR_ALREADY_EXISTS;
        state.ports.push_back(Port{name, monitor, description, true, true, 0});
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Job ids come from state.nextJobId, which is shared by every printer, so ids never repeat across
// queues. Every job from one call gets the same submission time. An empty document list still
// succeeds and still marks the state changed.
DWORD AddJobs(const std::u16string& printerName, const std::vector<std::u16string>& documents) {
    return Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(printerName);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        for (const std::u16string& document : documents) {
            Job job;
            job.id = state.nextJobId++;
            job.document = document;
            job.user = u"user";
            job.machine = u"\\\\localhost";
            job.datatype = u"RAW";
            job.totalPages = 1;
            // Packs the FILETIME into one 64-bit tick count, high half first. EnumJobsW splits it
            // back into low and high DWORDs.
            job.submitted = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
            printer->jobs.push_back(std::move(job));
        }
        changed = true;
        return ERROR_SUCCESS;
    });
}

// looks is how many EnumJobsW calls a purged job survives. With 0, the purge removes it at once;
// with 2, it is listed on the next two looks and is gone on the third; kNever keeps it forever. A
// non-zero purgeError makes every later purge fail with that code, without being counted.
DWORD ScriptDrain(const std::u16string& printerName, DWORD looks, DWORD purgeError) {
    return Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(printerName);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        printer->drainLooks = looks;
        printer->purgeError = purgeError;
        changed = true;
        return ERROR_SUCCESS;
    });
}

// The list replaces any answers still left. DeletePrinterDriverExW takes them one per call from
// the front, and once the list is empty it falls back to its real checks. Only drivers of this
// platform's environment can be scripted.
DWORD ScriptDriverDeletion(const std::u16string& name, const std::vector<DWORD>& answers) {
    return Transact([&](State& state, bool& changed) -> DWORD {
        Driver* driver = state.FindDriver(name, kEnvironment);
        if (!driver) return ERROR_UNKNOWN_PRINTER_DRIVER;
        driver->answers = answers;
        changed = true;
        return ERROR_SUCCESS;
    });
}

DWORD ScriptMonitorDeletion(const std::u16string& name, const std::vector<DWORD>& answers) {
    return Transact([&](State& state, bool& changed) -> DWORD {
        Monitor* monitor = state.FindMonitor(name);
        if (!monitor) return ERROR_UNKNOWN_PRINT_MONITOR;
        monitor->answers = answers;
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Read-only transaction. The job count also includes purged jobs that are still draining their
// looks.
DWORD GetPrinterCounters(const std::u16string& name, PrinterCounters& counters) {
    return Transact([&](const State& state) -> DWORD {
        const Printer* printer = state.FindPrinter(name);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        counters.purges = printer->purges;
        counters.jobs = static_cast<DWORD>(printer->jobs.size());
        return ERROR_SUCCESS;
    });
}

// The count goes up on every DeletePrinterDriverExW call that finds the driver, whatever answer
// that call then gives.
DWORD GetDriverDeletions(const std::u16string& name, DWORD& attempts) {
    return Transact([&](const State& state) -> DWORD {
        const Driver* driver = state.FindDriver(name, kEnvironment);
        if (!driver) return ERROR_UNKNOWN_PRINTER_DRIVER;
        attempts = driver->deletions;
        return ERROR_SUCCESS;
    });
}

DWORD SetStandardPortConfig(const std::u16string& port, const std::u16string& hostAddress,
                            const std::u16string& ipAddress, DWORD portNumber) {
    // The caps of 48 and 15 units leave a terminator within the host and IP text fields of the
    // 964-byte port data that GetConfigInfo writes.
    if (hostAddress.size() > 48 || ipAddress.size() > 15) return ERROR_INVALID_PARAMETER;
    if (portNumber == 0 || portNumber > 65535) return ERROR_INVALID_PARAMETER;
    for (char16_t c : hostAddress + ipAddress) {
        if (c < 0x20) return ERROR_INVALID_PARAMETER;
    }
    return Transact([&](State& state, bool& changed) -> DWORD {
        Port* found = state.FindPort(port);
        // Only an existing port owned by the standard TCP/IP monitor can hold a config. The stored
        // entry uses the port's own spelling of the name.
        if (!found || !found->hasMonitor || !plat::EqualsNoCase(found->monitor, kStandardMonitor)) return ERROR_UNKNOWN_PORT;
        // Replaces any earlier config for this port, so each port keeps at most one entry.
        std::erase_if(state.standardPorts, [&](const StandardPortConfig& c) { return plat::EqualsNoCase(c.port, port); });
        state.standardPorts.push_back(StandardPortConfig{found->name, hostAddress, ipAddress, portNumber});
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Records exist only for ports added or reconfigured through the discovery monitor's AddPort or
// ConfigPort commands, and DeletePort removes them.
DWORD GetDiscoveryRecord(const std::u16string& port, std::u16string& serialNumber, std::u16string& modelName) {
    return Transact([&](const State& state) -> DWORD {
        const DiscoveryRecord* record = state.FindRecord(port);
        if (!record) return ERROR_UNKNOWN_PORT;
        serialNumber = record->serialNumber;
        modelName = record->modelName;
        return ERROR_SUCCESS;
    });
}

}  // namespace plat::spool

// ---- the printer class installer's part ----

namespace plat::spool {

namespace {

// Stores the UTF-16 text and its terminator as REG_SZ bytes. For example, "ab" becomes 6 bytes.
DataValue TextValue(const std::u16string& name, const std::u16string& text) {
    DataValue value{name, REG_SZ, {}};
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(char16_t));
    return value;
}

// A queue belongs to a device when its PnPData key holds a REG_SZ DeviceInstanceId equal to the
// id. Names and the id are compared without case.
bool MadeFor(const Printer& printer, const std::u16string& instanceId) {
    for (const DataKey& key : printer.data) {
        if (!plat::EqualsNoCase(key.name, u"PnPData")) continue;
        for (const DataValue& value : key.values) {
            if (!plat::EqualsNoCase(value.name, u"DeviceInstanceId") || value.type != REG_SZ) continue;
            // Halving the byte count drops a stray odd byte. The trailing NULs, including the
            // terminator TextValue stores, are then stripped before comparing.
            std::u16string text(reinterpret_cast<const char16_t*>(value.data.data()), value.data.size() / 2);
            while (!text.empty() && text.back() == u'\0') text.pop_back();
            if (plat::EqualsNoCase(text, instanceId)) return true;
        }
    }
    return false;
}

}  // namespace

DWORD InstallDeviceQueue(const std::u16string& instanceId, const std::u16string& driverName,
                         const std::u16string& hardwareId, const std::u16string& manufacturer,
                         const std::u16string& port) {
    // The port is checked inside the transaction, where it can be looked up. An empty port gives
    // ERROR_UNKNOWN_PORT rather than ERROR_INVALID_PARAMETER.
    if (driverName.empty() || instanceId.empty()) return ERROR_INVALID_PARAMETER;
    return Transact([&](State& state, bool& changed) -> DWORD {
        if (port.empty() || !state.FindPort(port)) return ERROR_UNKNOWN_PORT;
        // A driver that is missing is created on the spot with the fixed unidrv files, but without
        // monitor, provider or version.
        if (!state.FindDriver(driverName, kEnvironment)) {
            Driver driver;
            driver.name = driverName;
            driver.environment = kEnvironment;
            const std::u16string folder = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
            driver.driverPath = folder + u"unidrv.dll";
            driver.dataFile = folder + u"unidrv.gpd";
            driver.configFile = folder + u"unidrvui.dll";
            driver.hardwareId = hardwareId;
            driver.manufacturer = manufacturer;
            state.drivers.push_back(std::move(driver));
        }
        std::u16string name = driverName;
        // Picks the first free name. For example, if "Model" and "Model (Copy 1)" exist, the
        // result is "Model (Copy 2)". The loop gives up with ERROR_ALREADY_EXISTS once Copy 999 is
        // taken too.
        for (int copy = 1; state.FindPrinter(name); ++copy) {
            if (copy > 999) return ERROR_ALREADY_EXISTS;
            name = driverName + u" (Copy " + plat::Utf8ToUtf16(std::to_string(copy)) + u")";
        }
        Printer printer;
        printer.name = name;
        // Cannot be null, since the port was found earlier in this same transaction. The queue
        // keeps the port's stored spelling.
        printer.port = state.FindPort(port)->name;
        printer.driver = driverName;
        printer.attributes = PRINTER_ATTRIBUTE_LOCAL;
        // The DeviceInstanceId value is what MadeFor later matches, so RemoveDeviceQueues can find
        // every queue made for this device.
        printer.data.push_back(DataKey{u"PnPData", {TextValue(u"DeviceInstanceId", instanceId), TextValue(u"HardwareID", hardwareId)}});
        printer.data.push_back(DataKey{u"DsSpooler", {TextValue(u"driverName", driverName)}});
        state.printers.push_back(std::move(printer));
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Removes every queue made for the device, jobs included, and ignores the result. changed is set
// only when at least one queue went.
void RemoveDeviceQueues(const std::u16string& instanceId) {
    Transact([&](State& state, bool& changed) -> DWORD {
        const size_t removed = std::erase_if(state.printers, [&](const Printer& p) { return MadeFor(p, instanceId); });
        changed = removed > 0;
        return ERROR_SUCCESS;
    });
}

}  // namespace plat::spool
