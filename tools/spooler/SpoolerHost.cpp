// The spooler host: language monitors loaded as the spooler loads them, ports opened through them
// (or straight to the port monitor), and jobs despooled from their spool files.
#include "tools/spooler/SpoolerHost.h"

#include "tools/spooler/HostPortMonitor.h"
#include "tools/spooler/MonitorRegistry.h"

#include "platform/spoolseed.h"

namespace qvspool {

namespace {

constexpr DWORD kChunkBytes = 16 * 1024;
constexpr int kMaxIdleWrites = 100;  // writes in a row that take nothing before the job is given up
constexpr DWORD kWriteRetryMs = 1000;  // between tries of a write that failed
constexpr const WCHAR* kMonitorsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";

template <class Fill>
bool ReadRecords(Fill&& fill, std::vector<BYTE>& buffer) {
    DWORD needed = 0;
    buffer.clear();
    if (fill(nullptr, 0, &needed)) return true;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0 || needed > (1u << 24)) return false;
    buffer.resize(needed);
    return fill(buffer.data(), needed, &needed) != FALSE;
}

// The monitor the printer's driver names, and the DLL recorded for it.
DWORD DriverMonitor(const std::u16string& printer, std::u16string& monitor, std::u16string& dll) {
    std::u16string name = printer;
    HANDLE handle = nullptr;
    if (!OpenPrinterW(name.data(), &handle, nullptr)) return GetLastError();
    std::vector<BYTE> driver;
    const bool ok = ReadRecords(
        [&](LPBYTE b, DWORD n, LPDWORD needed) { return GetPrinterDriverW(handle, nullptr, 6, b, n, needed); }, driver);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    ClosePrinter(handle);
    if (!ok) return error;
    const auto* info = reinterpret_cast<const DRIVER_INFO_6W*>(driver.data());
    monitor = info->pMonitorName ? info->pMonitorName : u"";
    if (monitor.empty()) return ERROR_SUCCESS;
    std::vector<BYTE> monitors;
    DWORD count = 0;
    if (!ReadRecords([&](LPBYTE b, DWORD n, LPDWORD needed) { return EnumMonitorsW(nullptr, 2, b, n, needed, &count); },
                     monitors)) {
        return GetLastError();
    }
    const auto* list = reinterpret_cast<const MONITOR_INFO_2W*>(monitors.data());
    for (DWORD i = 0; i < count; ++i) {
        if (CompareStringOrdinal(list[i].pName, -1, monitor.c_str(), -1, TRUE) == CSTR_EQUAL) {
            dll = list[i].pDLLName ? list[i].pDLLName : u"";
            return dll.empty() ? ERROR_MOD_NOT_FOUND : ERROR_SUCCESS;
        }
    }
    return ERROR_UNKNOWN_PRINT_MONITOR;
}

// The port's monitor from the port list (empty when the port names none).
DWORD PortMonitorName(const std::u16string& port, std::u16string& monitor) {
    std::vector<BYTE> ports;
    DWORD count = 0;
    if (!ReadRecords([&](LPBYTE b, DWORD n, LPDWORD needed) { return EnumPortsW(nullptr, 2, b, n, needed, &count); },
                     ports)) {
        return GetLastError();
    }
    const auto* list = reinterpret_cast<const PORT_INFO_2W*>(ports.data());
    for (DWORD i = 0; i < count; ++i) {
        if (CompareStringOrdinal(list[i].pPortName, -1, port.c_str(), -1, TRUE) == CSTR_EQUAL) {
            monitor = list[i].pMonitorName ? list[i].pMonitorName : u"";
            return ERROR_SUCCESS;
        }
    }
    return ERROR_UNKNOWN_PORT;
}

// An error of the spool state itself (it could not be read or written); "no such printer or job"
// is an answer, which ends the matter.
bool StateError(DWORD error) {
    return error != ERROR_SUCCESS && error != ERROR_INVALID_PRINTER_NAME && error != ERROR_INVALID_PARAMETER;
}

// The state's own answer that the job is being deleted, or gone. A state that cannot be read
// answers nothing: the job goes on, and is looked at again at its next piece.
bool Deleting(const std::u16string& printer, DWORD jobId) {
    plat::spool::JobRecord record;
    const DWORD error = plat::spool::GetJobRecord(printer, jobId, record);
    if (error != ERROR_SUCCESS) return !StateError(error);  // gone
    return (record.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0;
}

}  // namespace

// A port as the spooler holds it: the table it calls (the language monitor's or the port
// monitor's) and the handle it got; `calls` keeps the port's calls one at a time.
struct SpoolerHost::OpenedPort {
    std::mutex calls;
    const MONITOR2* table = nullptr;
    HANDLE handle = nullptr;
    std::u16string languageMonitor;
};

SpoolerHost::SpoolerHost() = default;

SpoolerHost::~SpoolerHost() { Shutdown(); }

DWORD SpoolerHost::LoadLanguageMonitor(const std::u16string& printer, const LanguageMonitor*& loaded) {
    loaded = nullptr;
    std::u16string name, dll;
    if (DWORD error = DriverMonitor(printer, name, dll)) return error;
    if (name.empty()) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(m_lock);
    auto& slot = m_monitors[name];
    if (slot) {
        loaded = slot.get();
        return ERROR_SUCCESS;
    }
    auto monitor = std::make_unique<LanguageMonitor>();
    monitor->name = name;
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::u16string path = std::u16string(system) + u"\\" + dll;
    monitor->module = LoadLibraryW(path.c_str());
    if (!monitor->module) {
        m_monitors.erase(name);
        return GetLastError();
    }
    auto start = reinterpret_cast<PFN_INITIALIZEPRINTMONITOR2>(GetProcAddress(monitor->module, "InitializePrintMonitor2"));
    const std::u16string keyPath = std::u16string(kMonitorsKey) + name;
    if (!start || RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &monitor->key, nullptr) != ERROR_SUCCESS) {
        const DWORD error = start ? ERROR_CANTOPEN : ERROR_PROC_NOT_FOUND;
        FreeLibrary(monitor->module);
        m_monitors.erase(name);
        return error;
    }
    monitor->init = MONITORINIT{sizeof(MONITORINIT), reinterpret_cast<HANDLE>(this),
                                reinterpret_cast<HKEYMONITOR>(monitor->key), MonitorRegistry(), TRUE, nullptr};
    monitor->table = start(&monitor->init, &monitor->handle);
    if (!monitor->table || !monitor->table->pfnOpenPortEx) {
        const DWORD error = monitor->table ? ERROR_INVALID_PRINT_MONITOR : GetLastError();
        RegCloseKey(monitor->key);
        FreeLibrary(monitor->module);
        m_monitors.erase(name);
        return error ? error : ERROR_INVALID_PRINT_MONITOR;
    }
    slot = std::move(monitor);
    loaded = slot.get();
    return ERROR_SUCCESS;
}

DWORD SpoolerHost::PortFor(const std::u16string& printer, const std::u16string& port,
                           std::shared_ptr<OpenedPort>& opened) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_ports.find(port);
        if (it != m_ports.end()) {
            opened = it->second;
            return ERROR_SUCCESS;
        }
    }
    std::u16string monitorName;
    if (DWORD error = PortMonitorName(port, monitorName)) return error;
    HostPortMonitor* portMonitor = HostPortMonitor::Find(monitorName);
    if (!portMonitor) return ERROR_UNKNOWN_PRINT_MONITOR;
    const LanguageMonitor* language = nullptr;
    if (DWORD error = LoadLanguageMonitor(printer, language)) return error;

    auto entry = std::make_shared<OpenedPort>();
    std::u16string portName = port, printerName = printer;
    BOOL ok;
    if (language) {
        // The language monitor gets its own copy of the port monitor's table.
        MONITOR2 below = *portMonitor->Table();
        ok = language->table->pfnOpenPortEx(language->handle, portMonitor->Handle(), portName.data(),
                                            printerName.data(), &entry->handle, &below);
        entry->table = language->table;
        entry->languageMonitor = language->name;
    } else {
        ok = portMonitor->Table()->pfnOpenPort(portMonitor->Handle(), portName.data(), &entry->handle);
        entry->table = portMonitor->Table();
    }
    if (!ok) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    std::lock_guard<std::mutex> lock(m_lock);
    auto [it, added] = m_ports.emplace(port, entry);
    opened = it->second;
    if (!added && entry->table->pfnClosePort) entry->table->pfnClosePort(entry->handle);  // another thread won
    return ERROR_SUCCESS;
}

namespace {

// The spooler's thread acts for the client who printed while it calls the monitors with a job.
struct ClientImpersonation {
    ClientImpersonation() { ImpersonateSelf(SecurityImpersonation); }
    ~ClientImpersonation() { RevertToSelf(); }
};

}  // namespace

DWORD SpoolerHost::Print(const std::u16string& printer, DWORD jobId, const std::u16string& document,
                         const std::u16string& datatype, const std::u16string& portName, Outcome& outcome) {
    ClientImpersonation client;
    PortStop stop([this] { return Stopping(); });
    std::shared_ptr<OpenedPort> port;
    if (DWORD error = PortFor(printer, portName, port)) return error;
    std::lock_guard<std::mutex> calls(port->calls);
    outcome.languageMonitor = port->languageMonitor;
    std::u16string printerName = printer, docName = document, type = datatype;
    DOC_INFO_1W doc{docName.data(), nullptr, type.data()};
    if (!port->table->pfnStartDocPort(port->handle, printerName.data(), jobId, 1, reinterpret_cast<LPBYTE>(&doc))) {
        return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    }
    DWORD result = ERROR_SUCCESS;
    plat::spool::JobData spoolFile;  // opened at the first piece and kept open for the job
    bool opened = false;
    std::vector<BYTE> chunk;
    int idle = 0;
    for (;;) {
        if (Deleting(printer, jobId)) {  // the rest of a deleted job is not sent
            outcome.deleted = true;
            break;
        }
        DWORD error = opened ? ERROR_SUCCESS : spoolFile.Open(jobId);
        opened = true;
        if (!error) error = spoolFile.Read(kChunkBytes, chunk);
        if (error) {
            result = error;
            break;
        }
        if (chunk.empty()) break;
        DWORD taken = 0;
        bool deleted = false;
        while (taken < chunk.size()) {
            DWORD written = 0;
            if (!port->table->pfnWritePort(port->handle, chunk.data() + taken, static_cast<DWORD>(chunk.size()) - taken,
                                           &written)) {
                // The spooler keeps a job whose write failed and tries the write again until the
                // job is deleted; a host that is stopping gives the job up.
                const DWORD error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
                if (Deleting(printer, jobId)) {
                    deleted = outcome.deleted = true;
                    break;
                }
                if (Stopping()) {
                    result = error;
                    break;
                }
                Sleep(kWriteRetryMs);
                continue;
            }
            written = std::min<DWORD>(written, static_cast<DWORD>(chunk.size()) - taken);
            idle = written ? 0 : idle + 1;
            if (idle > kMaxIdleWrites) {
                result = ERROR_TIMEOUT;
                break;
            }
            if (!written) Sleep(10);
            taken += written;
            outcome.bytes += written;
        }
        if (deleted || result != ERROR_SUCCESS) break;
    }
    if (!port->table->pfnEndDocPort(port->handle) && result == ERROR_SUCCESS) {
        result = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    }
    return result;
}

DWORD SpoolerHost::PrintNextJob(const std::u16string& printer) {
    bool taken = false;
    return PrintNext(printer, taken);
}

DWORD SpoolerHost::Join() {
    std::lock_guard<std::mutex> ends(m_ends);
    return JoinLocked();
}

DWORD SpoolerHost::JoinLocked() {
    std::vector<plat::spool::SpooledJob> givenBack;
    uint64_t hold = 0;
    if (DWORD error = plat::spool::JoinHosts(givenBack, &hold)) return error;
    if (hold == m_hold) return ERROR_SUCCESS;
    // The host's first join, or a root made again: the ends kept for the earlier root are not this
    // root's to record.
    m_hold = hold;
    std::lock_guard<std::mutex> lock(m_lock);
    m_givenBack.insert(m_givenBack.end(), givenBack.begin(), givenBack.end());
    m_droppedEnds.insert(m_droppedEnds.end(), m_keptEnds.begin(), m_keptEnds.end());
    m_keptEnds.clear();
    return ERROR_SUCCESS;
}

DWORD SpoolerHost::JoinAndRecord(uint64_t& hold) {
    std::lock_guard<std::mutex> ends(m_ends);
    if (DWORD error = JoinLocked()) return error;
    hold = m_hold;
    while (!m_keptEnds.empty()) {
        const JobEnd& end = m_keptEnds.front();
        const DWORD error = end.printed ? plat::spool::FinishJob(end.printer, end.jobId)
                                        : plat::spool::GiveBackJob(end.printer, end.jobId);
        if (StateError(error)) return error;
        m_keptEnds.erase(m_keptEnds.begin());
    }
    return ERROR_SUCCESS;
}

DWORD SpoolerHost::PrintNext(const std::u16string& printer, bool& taken) {
    plat::spool::SpooledJob job;
    taken = false;
    uint64_t takenUnder = 0;  // the hold the job is taken under
    if (DWORD error = JoinAndRecord(takenUnder)) return error;
    if (DWORD error = plat::spool::TakeNextJob(printer, job)) return error;
    taken = true;
    Outcome outcome;
    outcome.jobId = job.id;
    outcome.printer = job.printer;
    outcome.document = job.document;
    outcome.error = Print(job.printer, job.id, job.document, job.datatype, job.port, outcome);
    const bool printed = outcome.error == ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> ends(m_ends);
        // The end is the root's the job was taken from: it is recorded only while the host holds
        // that root still. A root removed and made again meanwhile (joined here, or already by
        // another thread's call) has its own jobs, one of them perhaps of the same number.
        DWORD recorded = JoinLocked();
        const JobEnd end{job.printer, job.id, printed};
        if (m_hold != takenUnder) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_droppedEnds.push_back(end);
        } else if (recorded == ERROR_SUCCESS) {
            recorded = printed ? plat::spool::FinishJob(job.printer, job.id) : plat::spool::FailJob(job.printer, job.id);
            if (StateError(recorded)) m_keptEnds.push_back(end);
        } else {
            m_keptEnds.push_back(end);
        }
        if (StateError(recorded)) outcome.recordError = recorded;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_outcomes.push_back(outcome);
    return outcome.error;
}

DWORD SpoolerHost::Despool(LPVOID parameter) {
    auto* host = static_cast<SpoolerHost*>(parameter);
    // The next job at once after one was taken; else (none waits, or the spooled jobs could not be
    // read) after the poll interval.
    for (;;) {
        bool taken = false;
        host->PrintNext({}, taken);
        if (WaitForSingleObject(host->m_stop, taken ? 0 : host->m_pollMs) != WAIT_TIMEOUT) return 0;
    }
}

DWORD SpoolerHost::Start(DWORD pollMs) {
    if (m_thread) return ERROR_ALREADY_EXISTS;
    m_pollMs = pollMs;
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_stop) return GetLastError();
    m_thread = CreateThread(nullptr, 0, &SpoolerHost::Despool, this, 0, nullptr);
    if (!m_thread) {
        const DWORD error = GetLastError();
        CloseHandle(m_stop);
        m_stop = nullptr;
        return error;
    }
    return ERROR_SUCCESS;
}

bool SpoolerHost::Stopping() const {
    return (m_stopFlag && m_stopFlag->load()) || (m_stop && WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0);
}

void SpoolerHost::Stop() {
    if (!m_thread) return;
    SetEvent(m_stop);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_stop);
    m_thread = nullptr;
    m_stop = nullptr;
}

void SpoolerHost::Shutdown() {
    Stop();
    std::map<std::u16string, std::shared_ptr<OpenedPort>> ports;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ports.swap(m_ports);
    }
    for (auto& [name, port] : ports) {
        std::lock_guard<std::mutex> calls(port->calls);
        if (port->table->pfnClosePort) port->table->pfnClosePort(port->handle);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& [name, monitor] : m_monitors) {
        if (monitor->table && monitor->table->pfnShutdown) monitor->table->pfnShutdown(monitor->handle);
        if (monitor->key) RegCloseKey(monitor->key);
        monitor->table = nullptr;
        monitor->key = nullptr;
    }
    m_monitors.clear();  // the libraries stay loaded, as a spooler keeps them
}

std::vector<SpoolerHost::Outcome> SpoolerHost::Outcomes() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_outcomes;
}

std::vector<SpoolerHost::Outcome> SpoolerHost::TakeOutcomes() {
    std::vector<Outcome> taken;
    std::lock_guard<std::mutex> lock(m_lock);
    taken.swap(m_outcomes);
    return taken;
}

std::vector<plat::spool::SpooledJob> SpoolerHost::TakeGivenBack() {
    std::vector<plat::spool::SpooledJob> taken;
    std::lock_guard<std::mutex> lock(m_lock);
    taken.swap(m_givenBack);
    return taken;
}

std::vector<SpoolerHost::JobEnd> SpoolerHost::TakeDroppedEnds() {
    std::vector<JobEnd> taken;
    std::lock_guard<std::mutex> lock(m_lock);
    taken.swap(m_droppedEnds);
    return taken;
}

}  // namespace qvspool
