// The MONITOR2 tables of the spooler host's port monitors and the checks of their handles.
#include "tools/spooler/HostPortMonitor.h"

#include "tools/spooler/ScriptedPortMonitor.h"
#include "tools/spooler/TcpPortMonitor.h"
#include "tools/spooler/UsbPortMonitor.h"

#include <map>
#include <memory>
#include <utility>

namespace qvspool {

namespace {

// Registry of open ports. The key is the raw pointer that also serves as the spooler's port
// handle, and the shared_ptr owns the port. OpenPort is the only place that adds an entry, and
// ClosePort is the only place that removes one, after the port's Close succeeds.
struct LivePorts {
    std::mutex lock;
    std::map<HostPort*, std::shared_ptr<HostPort>> ports;
};

// The table is made on the first call, and function-local static initialisation makes that first
// call thread-safe.
LivePorts& Ports() {
    static LivePorts* ports = new LivePorts;  // lives as long as the process
    return *ports;
}

// Sets the last error and returns FALSE, so an entry point can fail in a single return expression.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The innermost PortStop of this thread. Each PortStop saves the one it replaced, so nested stops
// form a stack.
thread_local const PortStop* t_stop = nullptr;

}  // namespace

// Pushes this stop on the thread's stack. It must be destroyed on the same thread, innermost
// first; otherwise t_stop would be left pointing at a destroyed object.
PortStop::PortStop(std::function<bool()> asked) : m_asked(std::move(asked)), m_outer(t_stop) { t_stop = this; }

PortStop::~PortStop() { t_stop = m_outer; }

// Only the innermost stop is asked. The answer is false when the thread has none, or when that
// stop was given an empty function.
bool PortStop::Asked() { return t_stop && t_stop->m_asked && t_stop->m_asked(); }

// The two tables differ only in the GetPrinterDataFromPort slot; Table() picks one by
// AnswersQueries().
const MONITOR2 HostPortMonitor::kWithQuery = {
    sizeof(MONITOR2), nullptr, &OpenPort, nullptr, &StartDocPort, &WritePort, &ReadPort, &EndDocPort, &ClosePort,
    nullptr, nullptr, nullptr, nullptr, &GetPrinterDataFromPort, nullptr, nullptr, nullptr, nullptr, &Shutdown,
    nullptr};
const MONITOR2 HostPortMonitor::kWithoutQuery = {
    sizeof(MONITOR2), nullptr, &OpenPort, nullptr, &StartDocPort, &WritePort, &ReadPort, &EndDocPort, &ClosePort,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Shutdown, nullptr};

HostPortMonitor::HostPortMonitor(std::u16string name) : m_name(std::move(name)) {}

// The name is compared ordinally and case-insensitively, in the order USB, TCP, test, and the
// first match wins. The monitors are made on the first call and never deleted, so their Handle()
// values stay valid for the process.
HostPortMonitor* HostPortMonitor::Find(const std::u16string& name) {
    static UsbPortMonitor* usb = new UsbPortMonitor;
    static TcpPortMonitor* tcp = new TcpPortMonitor;
    for (HostPortMonitor* monitor : {static_cast<HostPortMonitor*>(usb), static_cast<HostPortMonitor*>(tcp),
                                     static_cast<HostPortMonitor*>(&TestPortMonitor())}) {
        if (CompareStringOrdinal(monitor->Name().c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) return monitor;
    }
    return nullptr;
}

// Returns a copy of the shared_ptr, so a port stays alive through the current call even if
// ClosePort erases it meanwhile. A handle that is not in the table gives null and is never
// dereferenced.
std::shared_ptr<HostPort> HostPortMonitor::Live(HANDLE port) {
    std::lock_guard<std::mutex> lock(Ports().lock);
    auto it = Ports().ports.find(reinterpret_cast<HostPort*>(port));
    return it == Ports().ports.end() ? nullptr : it->second;
}

// The monitor handle is cast straight back, so it must be a value from Handle(). When Open fails,
// the last error it set is kept.
BOOL HostPortMonitor::OpenPort(HANDLE monitor, LPWSTR name, PHANDLE handle) {
    if (!monitor || !name || !name[0] || !handle) return Fail(ERROR_INVALID_PARAMETER);
    HostPort* port = reinterpret_cast<HostPortMonitor*>(monitor)->Open(name);
    if (!port) return FALSE;
    {
        std::lock_guard<std::mutex> lock(Ports().lock);
        Ports().ports.emplace(port, std::shared_ptr<HostPort>(port));
    }
    *handle = reinterpret_cast<HANDLE>(port);
    return TRUE;
}

BOOL HostPortMonitor::StartDocPort(HANDLE port, LPWSTR printer, DWORD jobId, DWORD level, LPBYTE docInfo) {
    std::shared_ptr<HostPort> live = Live(port);
    return live ? live->StartDoc(printer, jobId, level, docInfo) : Fail(ERROR_INVALID_HANDLE);
}

BOOL HostPortMonitor::WritePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written) {
    std::shared_ptr<HostPort> live = Live(port);
    if (!live) return Fail(ERROR_INVALID_HANDLE);
    // A null buffer is accepted only with size 0; the output count is always required.
    if (!written || (!buffer && size)) return Fail(ERROR_INVALID_PARAMETER);
    return live->Write(buffer, size, written);
}

BOOL HostPortMonitor::ReadPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read) {
    std::shared_ptr<HostPort> live = Live(port);
    if (!live) return Fail(ERROR_INVALID_HANDLE);
    if (!read || (!buffer && size)) return Fail(ERROR_INVALID_PARAMETER);
    return live->Read(buffer, size, read);
}

BOOL HostPortMonitor::EndDocPort(HANDLE port) {
    std::shared_ptr<HostPort> live = Live(port);
    return live ? live->EndDoc() : Fail(ERROR_INVALID_HANDLE);
}

BOOL HostPortMonitor::ClosePort(HANDLE port) {
    std::shared_ptr<HostPort> live = Live(port);
    if (!live) return Fail(ERROR_INVALID_HANDLE);
    // A port whose Close fails stays in the table, so its handle remains valid and the close can
    // be tried again.
    if (!live->Close()) return FALSE;
    std::lock_guard<std::mutex> lock(Ports().lock);
    Ports().ports.erase(live.get());  // the object goes when its last caller is done with it
    return TRUE;
}

BOOL HostPortMonitor::GetPrinterDataFromPort(HANDLE port, DWORD controlId, LPWSTR valueName, LPWSTR in, DWORD inSize,
                                             LPWSTR out, DWORD outSize, LPDWORD returned) {
    std::shared_ptr<HostPort> live = Live(port);
    if (!live) return Fail(ERROR_INVALID_HANDLE);
    // Each buffer may be null only when its size is 0.
    if (!returned || (!out && outSize) || (!in && inSize)) return Fail(ERROR_INVALID_PARAMETER);
    return live->Query(controlId, valueName, in, inSize, out, outSize, returned);
}

// Does nothing: ports still in the table stay open.
VOID HostPortMonitor::Shutdown(HANDLE) {}

}  // namespace qvspool
