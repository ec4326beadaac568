// The kernel object behind a SOCKET: a stream handle (ReadFile/WriteFile work on it) that also
// carries the socket's WinSock state: blocking mode, timeouts and its event selection.
#pragma once

#include "../io/StreamObject.h"

#include <atomic>

namespace plat::net {

// The descriptor is non-blocking underneath; blocking calls wait with poll. The event-selection
// fields are guarded by the watcher's lock (EventWatcher::Lock); the rest is set once or atomic.
// Thread-safe as used by the WinSock functions.
class SocketObject : public io::StreamObject {
public:
    SocketObject(int fd, int family, int type);

    const char* Kind() const override { return "socket"; }
    int Fd() const { return m_fd; }
    int Family() const { return m_family; }
    int Type() const { return m_type; }

    std::atomic<bool> closed{false};
    std::atomic<DWORD> receiveTimeout{0};  // ms, 0 = none
    std::atomic<DWORD> sendTimeout{0};
    std::atomic<bool> sendShut{false};  // shutdown(SD_SEND/SD_BOTH) was called

    // Event selection (under EventWatcher's lock).
    HANDLE event = nullptr;
    LONG selected = 0;
    LONG recorded = 0;
    int errors[FD_MAX_EVENTS] = {};
    bool nonBlocking = false;
    bool readArmed = true;
    bool writeArmed = true;
    bool acceptArmed = true;
    bool closeDone = false;
    bool connectPending = false;
    bool connected = false;
    bool listening = false;
    bool stalled = false;  // poll reported something that changed nothing: wait for a call on the socket
    int deferredConnect = -1;  // a connect result known at once, reported through FD_CONNECT

private:
    int m_fd;
    int m_family;
    int m_type;
};

}  // namespace plat::net
