// The watchdog of an HTTPS request: closes the request when a call on it outlasts its time or the
// exchange is cancelled, so that the WinINet call blocked on it returns.
#pragma once

#include <windows.h>

#include <atomic>

namespace QVIOStack {

// One watchdog thread over one request handle, for one send attempt or for the reading of a body.
// The object (and the record the thread reads) lives on the stack of the thread that runs the
// exchange, which ends the watchdog (Stop, or the destructor) before it goes on.
//
// The request handle is closed by exactly one thread, and never used after it was closed: the
// exchange brackets every WinINet call on the request with BeginCall/EndCall. When the watchdog
// fires during a call it closes the handle (the call returns with an error) and EndCall reports
// it; when it fires between calls it only marks the request stopped, BeginCall refuses the next
// call, and the exchange closes the request itself.
//
// Thread-safe in that sense: the owner calls everything; the watchdog thread only touches the
// record.
class CIOSecureWatchdog {
public:
    // Exit codes of the watchdog thread.
    static constexpr DWORD kExitDone = 0;             // the owner ended the watch in time
    static constexpr DWORD kExitCancelled = 1;        // the cancel event was signalled
    static constexpr DWORD kExitTimeout = WAIT_TIMEOUT;  // 258: the timeout passed

    // The record the thread works on: request handle, timeout and the owner's event, then the
    // exchange's cancel event (may be null) and the call state.
    struct Record {
        HINTERNET request;
        DWORD timeout;  // INFINITE: wait for the event or the cancel event only
        HANDLE event;
        HANDLE cancelEvent;
        std::atomic<LONG> state;
    };

    CIOSecureWatchdog(HINTERNET request, DWORD timeout, HANDLE cancelEvent);
    ~CIOSecureWatchdog();
    CIOSecureWatchdog(const CIOSecureWatchdog&) = delete;
    CIOSecureWatchdog& operator=(const CIOSecureWatchdog&) = delete;

    // Creates the event and starts the thread (through the kernel facade). 0, or the error: the
    // last error when the event could not be made, ERROR_FUNCTION_NOT_CALLED (1626) when the
    // thread could not be started.
    DWORD Start();
    // Before a call on the request: false once the watchdog has fired (make no call).
    bool BeginCall();
    // After that call.
    void EndCall();
    // Sets the event, waits for the thread and returns its exit code (kExitDone when it never ran).
    DWORD Stop();
    // True when the watchdog thread closed the request handle.
    bool ClosedRequest() const;
    // True when the watchdog has fired (timeout or cancel), whether or not it closed the handle.
    bool Fired() const;

    // The thread's routine; a null record gives ERROR_INVALID_PARAMETER (87).
    static unsigned WINAPI WatchdogThread(void* record);

private:
    Record m_record;
    HANDLE m_thread = nullptr;
    DWORD m_exitCode = kExitDone;
};

}  // namespace QVIOStack
