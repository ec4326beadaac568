// The spooler host's port monitors: each one hands the spooler a MONITOR2 table whose entries
// reach the monitor object through the monitor handle and its port objects through the port
// handles. "USB Monitor", "Standard TCP/IP Port" and the scriptable "Test Port Monitor".
#pragma once

#include <windows.h>

#include "win/winsplp.h"

#include <functional>
#include <memory>
#include <string>

namespace qvspool {

// One open port. The spooler calls a port's entries one at a time; GetPrinterDataFromPort may come
// from another thread (a language monitor's status thread) meanwhile, so a port guards what that
// query shares with the job calls.
class HostPort {
public:
    virtual ~HostPort() = default;
    virtual BOOL StartDoc(LPWSTR printer, DWORD jobId, DWORD level, LPBYTE docInfo) = 0;
    virtual BOOL Write(LPBYTE buffer, DWORD size, LPDWORD written) = 0;
    virtual BOOL Read(LPBYTE buffer, DWORD size, LPDWORD read) = 0;
    virtual BOOL EndDoc() = 0;
    // False (with the last error) keeps the port open.
    virtual BOOL Close() { return TRUE; }
    virtual BOOL Query(DWORD controlId, LPWSTR valueName, LPWSTR in, DWORD inSize, LPWSTR out, DWORD outSize,
                       LPDWORD returned) {
        (void)controlId, (void)valueName, (void)in, (void)inSize, (void)out, (void)outSize, (void)returned;
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
};

// The spooler host's stop, as a port's waits on its device see it. The host sets it, for as long
// as the object lives, on the thread that makes a job's port calls (a language monitor passes them
// on from that thread). A port call that waits on the device (a connect, a send, the end of a job)
// looks at Asked() at least every kSliceMs and, once it answers yes, ends with
// ERROR_OPERATION_ABORTED (EndDocPort: only when the device has not acknowledged the whole job). A
// thread without one is never asked to stop. Thread-bound.
class PortStop {
public:
    static constexpr DWORD kSliceMs = 250;
    explicit PortStop(std::function<bool()> asked);
    ~PortStop();
    PortStop(const PortStop&) = delete;
    PortStop& operator=(const PortStop&) = delete;
    // Whether the calling thread's host has been told to stop.
    static bool Asked();

private:
    std::function<bool()> m_asked;
    const PortStop* m_outer;
};

// A port monitor. Thread-safe: its table of live ports is locked; a port handle that is not one
// of its live ports is refused with ERROR_INVALID_HANDLE.
class HostPortMonitor {
public:
    explicit HostPortMonitor(std::u16string name);
    virtual ~HostPortMonitor() = default;
    HostPortMonitor(const HostPortMonitor&) = delete;
    HostPortMonitor& operator=(const HostPortMonitor&) = delete;

    const std::u16string& Name() const { return m_name; }
    // The table the spooler and a language monitor call (with or without the 1284 query's entry).
    const MONITOR2* Table() const { return AnswersQueries() ? &kWithQuery : &kWithoutQuery; }
    HANDLE Handle() { return reinterpret_cast<HANDLE>(this); }

    // The port monitor of that name, or null: one instance of each per process.
    static HostPortMonitor* Find(const std::u16string& name);

protected:
    // A new port object, or null with the last error.
    virtual HostPort* Open(const std::u16string& portName) = 0;
    virtual bool AnswersQueries() const = 0;

private:
    static std::shared_ptr<HostPort> Live(HANDLE port);
    static BOOL OpenPort(HANDLE monitor, LPWSTR name, PHANDLE handle);
    static BOOL StartDocPort(HANDLE port, LPWSTR printer, DWORD jobId, DWORD level, LPBYTE docInfo);
    static BOOL WritePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
    static BOOL ReadPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
    static BOOL EndDocPort(HANDLE port);
    static BOOL ClosePort(HANDLE port);
    static BOOL GetPrinterDataFromPort(HANDLE port, DWORD controlId, LPWSTR valueName, LPWSTR in, DWORD inSize,
                                       LPWSTR out, DWORD outSize, LPDWORD returned);
    static VOID Shutdown(HANDLE monitor);

    static const MONITOR2 kWithQuery;
    static const MONITOR2 kWithoutQuery;
    std::u16string m_name;
};

}  // namespace qvspool
