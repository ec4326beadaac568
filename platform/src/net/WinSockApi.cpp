// WinSock start-up, sockets and socket events over the host's sockets (see win/winsock2.h).
#include <windows.h>

#include "EventWatcher.h"
#include "HostNet.h"
#include "WinSockState.h"

#include "platform/sendqueue.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

namespace plat::net {
namespace {

// Guards g_startCount and g_openSockets together, so a WSACleanup cannot race a socket being
// published or closed.
std::mutex g_startLock;
// Each successful WSAStartup adds one and each WSACleanup takes one away; only the call that
// brings it back to 0 closes the leftover sockets.
int g_startCount = 0;
std::set<SOCKET> g_openSockets;  // under g_startLock: closed by the last WSACleanup

// Example: a blocking recv with no timeout waits in 100 ms polls, so a closesocket from another
// thread ends it with WSAEINTR within about 100 ms.
constexpr DWORD kWaitSliceMs = 100;  // blocking calls look at a concurrent closesocket this often

// The handle value the table returns is itself the SOCKET. It is recorded in g_openSockets so the
// last WSACleanup can close it. A null or INVALID_HANDLE_VALUE handle gives INVALID_SOCKET, and
// the callers then set WSAENOBUFS.
SOCKET Publish(const std::shared_ptr<SocketObject>& socket) {
    HANDLE handle = InsertHandle(socket);
    if (!handle || handle == INVALID_HANDLE_VALUE) return INVALID_SOCKET;
    SOCKET s = reinterpret_cast<SOCKET>(handle);
    std::lock_guard<std::mutex> guard(g_startLock);
    g_openSockets.insert(s);
    return s;
}

// Milliseconds of the host's monotonic clock: socket timeouts run against real I/O, so they never
// follow the platform's virtual clock.
DWORD HostTick() {
    // Truncated to 32 bits, so it wraps; WaitReady subtracts ticks as unsigned DWORDs, which still
    // gives the right elapsed time across a wrap.
    return DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Waits for the descriptor in a blocking call; false (with the error set) on timeout or close.
bool WaitReady(SocketObject& socket, bool write, DWORD timeoutMs, DWORD startTick, int* error) {
    // Each pass checks for a close, then the deadline, then polls for at most one slice. Example:
    // with timeoutMs 250, two 100 ms slices pass, the third slice shrinks to 50, and the next pass
    // returns WSAETIMEDOUT. A timeoutMs of 0 means no limit.
    for (;;) {
        if (socket.closed) {
            *error = WSAEINTR;
            return false;
        }
        DWORD slice = kWaitSliceMs;
        if (timeoutMs) {
            DWORD elapsed = HostTick() - startTick;
            if (elapsed >= timeoutMs) {
                *error = WSAETIMEDOUT;
                return false;
            }
            if (timeoutMs - elapsed < slice) slice = timeoutMs - elapsed;
        }
        // Any PollBits, a hang-up or error included, counts as ready; the caller's retried host
        // call then reports the actual failure.
        if (host::WaitFor(socket.Fd(), write, int(slice))) return true;
    }
}

// Re-enables a recorded event after its re-enabling call.
void Rearm(const std::shared_ptr<SocketObject>& socket, bool SocketObject::*armed) {
    // Called by recv, send and accept after they consume FD_READ, FD_WRITE or FD_ACCEPT. It sets
    // the arm flag so the watcher may record that event again, and it watches the socket only
    // while a selection is active.
    auto& watcher = EventWatcher::Instance();
    std::lock_guard<std::mutex> guard(watcher.Lock());
    socket.get()->*armed = true;
    if (socket->selected) watcher.Watch(socket);
}

// nonBlocking is one of the fields guarded by the watcher's lock, and WSAEventSelect may change it
// concurrently.
bool IsNonBlocking(SocketObject& socket) {
    std::lock_guard<std::mutex> guard(EventWatcher::Instance().Lock());
    return socket.nonBlocking;
}

}  // namespace

bool Started() {
    std::lock_guard<std::mutex> guard(g_startLock);
    return g_startCount > 0;
}

// 0 and INVALID_SOCKET are turned away before the lookup; any other value is looked up in the
// handle table as a HANDLE.
std::shared_ptr<SocketObject> LookupSocket(SOCKET s) {
    if (s == INVALID_SOCKET || s == 0) return nullptr;
    return LookupHandleAs<SocketObject>(reinterpret_cast<HANDLE>(s));
}

}  // namespace plat::net

using namespace plat::net;

// Leaves the enclosing function with `result` and WSANOTINITIALISED as the last error; the
// do/while makes the macro a single statement.
#define WINSOCK_CHECK_STARTED(result)            \
    do {                                         \
        if (!Started()) {                        \
            SetLastError(WSANOTINITIALISED);     \
            return result;                       \
        }                                        \
    } while (0)

// Declares `name` in the caller's scope as a shared_ptr. It keeps the object alive for the whole
// call, even if closesocket removes the handle meanwhile.
#define WINSOCK_SOCKET(name, s, result)           \
    WINSOCK_CHECK_STARTED(result);                \
    auto name = LookupSocket(s);                  \
    if (!name) {                                  \
        SetLastError(WSAENOTSOCK);                \
        return result;                            \
    }

// Returns the error code directly and does not set the last error. The low byte is the major
// version and the high byte the minor. Examples: 2.2 is kept, 1.1 is kept, 3.0 or 2.5 becomes 2.2,
// and 0.x fails with WSAVERNOTSUPPORTED.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    if (!lpWSAData) return WSAEFAULT;
    BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
    if (major < 1) return WSAVERNOTSUPPORTED;
    WORD version = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : wVersionRequested;
    std::memset(lpWSAData, 0, sizeof(*lpWSAData));
    lpWSAData->wVersion = version;
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    std::lock_guard<std::mutex> guard(g_startLock);
    ++g_startCount;
    return 0;
}

// Only the call that takes the count to 0 goes past the lock. It swaps the set out under the lock
// so the sockets are closed without holding it.
int WSACleanup() {
    std::set<SOCKET> leftovers;
    {
        std::lock_guard<std::mutex> guard(g_startLock);
        if (g_startCount == 0) return Fail(WSANOTINITIALISED);
        if (--g_startCount > 0) return 0;
        leftovers.swap(g_openSockets);
    }
    // The closed flag is set before the handle is removed, so a call blocked in WaitReady wakes
    // within one slice with WSAEINTR.
    for (SOCKET s : leftovers) {
        if (auto socket = LookupSocket(s)) socket->closed = true;
        plat::RemoveHandle(reinterpret_cast<HANDLE>(s));
    }
    // The watcher is stopped only by the last cleanup, after every leftover socket has been
    // removed.
    EventWatcher::Instance().Stop();
    return 0;
}

// WinSock's error is the thread's last error, shared with SetLastError/GetLastError.
int WSAGetLastError() {
    return static_cast<int>(GetLastError());
}

void WSASetLastError(int iError) {
    SetLastError(static_cast<DWORD>(iError));
}

// The flags argument is ignored.
SOCKET WSASocketW(int af, int type, int protocol, LPWSAPROTOCOL_INFOW lpProtocolInfo, GROUP g, DWORD) {
    WINSOCK_CHECK_STARTED(INVALID_SOCKET);
    if (lpProtocolInfo || g != 0) {  // protocol catalogue entries and socket groups are not offered
        SetLastError(WSAEINVAL);
        return INVALID_SOCKET;
    }
    int fd = -1;
    // host::Socket already returns a WinSock code, so it becomes the last error unchanged.
    if (int error = host::Socket(af, type, protocol, &fd)) {
        SetLastError(DWORD(error));
        return INVALID_SOCKET;
    }
    // The family and type are kept on the object; accept copies them to the sockets it creates.
    SOCKET s = Publish(std::make_shared<SocketObject>(fd, af, type));
    if (s == INVALID_SOCKET) SetLastError(WSAENOBUFS);
    return s;
}

SOCKET socket(int af, int type, int protocol) {
    return WSASocketW(af, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
}

int WSAConnect(SOCKET s, const sockaddr* name, int namelen, LPWSABUF lpCallerData, LPWSABUF lpCalleeData, LPQOS lpSQOS,
               LPQOS lpGQOS) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (lpCallerData || lpCalleeData || lpSQOS || lpGQOS) return Fail(WSAEOPNOTSUPP);
    if (!name) return Fail(WSAEFAULT);
    auto& watcher = EventWatcher::Instance();
    {
        std::lock_guard<std::mutex> guard(watcher.Lock());
        // Checked under the watcher's lock because the watcher's side also reads and writes these
        // flags.
        if (socket->connected) return Fail(WSAEISCONN);
        if (socket->connectPending) return Fail(WSAEALREADY);
    }
    int error = host::Connect(socket->Fd(), name, namelen);
    if (IsNonBlocking(*socket)) {
        // As on Windows, a non-blocking connect always completes through FD_CONNECT, even when the
        // host knew the answer at once (a refused loopback connect, for instance).
        bool outcome = error == 0 || error == WSAECONNREFUSED || error == WSAENETUNREACH ||
                       error == WSAEHOSTUNREACH || error == WSAETIMEDOUT || error == WSAECONNRESET;
        // Outside the listed outcomes and kWouldBlock (WSAEWOULDBLOCK's value, 10035), errors fail
        // at once, as they would for a blocking socket.
        if (error != host::kWouldBlock && !outcome) return Fail(error);
        std::lock_guard<std::mutex> guard(watcher.Lock());
        // Marks the connect as under way, so a second connect fails with WSAEALREADY.
        if (error == host::kWouldBlock) {
            socket->connectPending = true;
        } else {
            // The immediate result is recorded as FD_CONNECT with its error. On success FD_WRITE
            // is recorded too, and writeArmed is cleared so FD_WRITE is not reported again until a
            // send re-arms it.
            EventWatcher::Record(*socket, FD_CONNECT_BIT, error);
            if (error == 0) {
                socket->connected = true;
                socket->writeArmed = false;
                EventWatcher::Record(*socket, FD_WRITE_BIT, 0);
            }
        }
        if (socket->selected) watcher.Watch(socket);
        // Even an immediate success returns SOCKET_ERROR with WSAEWOULDBLOCK; the outcome arrives
        // through the recorded events.
        return Fail(WSAEWOULDBLOCK);
    }
    // A blocking connect waits for writability with no limit (timeout 0), then reads the result
    // from SO_ERROR.
    if (error == host::kWouldBlock) {
        if (!WaitReady(*socket, true, 0, HostTick(), &error)) return Fail(error);
        error = host::PendingError(socket->Fd());
    }
    if (error) return Fail(error);
    std::lock_guard<std::mutex> guard(watcher.Lock());
    socket->connected = true;
    if (socket->selected) watcher.Watch(socket);
    return 0;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    return WSAConnect(s, name, namelen, nullptr, nullptr, nullptr, nullptr);
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (int error = host::Bind(socket->Fd(), name, namelen)) return Fail(error);
    return 0;
}

int listen(SOCKET s, int backlog) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (int error = host::Listen(socket->Fd(), backlog)) return Fail(error);
    auto& watcher = EventWatcher::Instance();
    std::lock_guard<std::mutex> guard(watcher.Lock());
    socket->listening = true;
    if (socket->selected) watcher.Watch(socket);
    return 0;
}

// When addr is given, addrlen must be given too, since the host writes the address length through
// it.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
    WINSOCK_SOCKET(socket, s, INVALID_SOCKET);
    if (addr && !addrlen) {
        SetLastError(WSAEFAULT);
        return INVALID_SOCKET;
    }
    int fd = -1;
    // A blocking socket waits for readability and tries again. A non-blocking one fails with the
    // host's kWouldBlock, which is WSAEWOULDBLOCK's value.
    for (;;) {
        int error = host::Accept(socket->Fd(), &fd, addr, addrlen);
        if (error == 0) break;
        if (error == host::kWouldBlock && !IsNonBlocking(*socket) &&
            WaitReady(*socket, false, 0, HostTick(), &error))
            continue;
        // FD_ACCEPT is re-armed only on would-block; other failures leave it as it was.
        if (error == host::kWouldBlock) Rearm(socket, &SocketObject::acceptArmed);
        SetLastError(DWORD(error));
        return INVALID_SOCKET;
    }
    Rearm(socket, &SocketObject::acceptArmed);
    auto accepted = std::make_shared<SocketObject>(fd, socket->Family(), socket->Type());
    auto& watcher = EventWatcher::Instance();
    {
        // The new socket takes over the listening socket's event selection and mode.
        std::lock_guard<std::mutex> guard(watcher.Lock());
        // The accepted socket counts as connected from the start. Watch runs before Publish, under
        // the lock, so the new socket's selection is active before the caller sees its SOCKET.
        accepted->connected = true;
        accepted->nonBlocking = socket->nonBlocking;
        accepted->event = socket->event;
        accepted->selected = socket->selected;
        if (accepted->selected) watcher.Watch(accepted);
    }
    SOCKET result = Publish(accepted);
    if (result == INVALID_SOCKET) SetLastError(WSAENOBUFS);
    return result;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (int error = host::SockName(socket->Fd(), false, name, namelen)) return Fail(error);
    return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (int error = host::SockName(socket->Fd(), true, name, namelen)) return Fail(error);
    return 0;
}

int recv(SOCKET s, char* buf, int len, int flags) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    // A null buf is allowed only with len 0.
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    bool nonBlocking = IsNonBlocking(*socket);
    // MSG_WAITALL is honoured only for blocking reads without MSG_PEEK; in every other case it is
    // dropped.
    bool waitAll = (flags & MSG_WAITALL) && !(flags & MSG_PEEK) && !nonBlocking;
    // One start tick serves the whole call, so receiveTimeout caps the sum of all waits. Example:
    // with 500 ms, two waits of 300 ms end in WSAETIMEDOUT.
    DWORD start = HostTick();
    int total = 0;
    for (;;) {
        size_t got = 0;
        // MSG_WAITALL is stripped for the host, because this loop provides it.
        int error = host::Recv(socket->Fd(), buf + total, size_t(len - total), flags & ~MSG_WAITALL, &got);
        if (error == 0 && got == 0 && len > 0 && socket->Type() == SOCK_STREAM) {
            // The host reads an unconnected (or failed) socket as closed; Windows says not connected.
            // A socket never seen connected is asked once whether it has a peer now.
            auto& watcher = EventWatcher::Instance();
            std::lock_guard<std::mutex> guard(watcher.Lock());
            // The connected flag, once true, skips the getpeername probe for every later 0-byte
            // read.
            if (!socket->connected) {
                SOCKADDR_STORAGE peer;
                int size = sizeof(peer);
                if (host::SockName(socket->Fd(), true, &peer, &size) == 0)
                    socket->connected = true;
                else
                    error = WSAENOTCONN;
            }
        }
        if (error == 0) {
            total += int(got);
            // Example: len 10 and a first read of 4 reads again into buf+4 for the remaining 6
            // bytes. A 0-byte read (the peer's close) ends the loop with the partial total.
            if (waitAll && got > 0 && total < len) continue;
            break;
        }
        if (error == host::kWouldBlock && !nonBlocking &&
            WaitReady(*socket, false, socket->receiveTimeout, start, &error))
            continue;
        // FD_READ is re-armed after every recv, whether it fails or succeeds.
        Rearm(socket, &SocketObject::readArmed);
        return Fail(error);
    }
    Rearm(socket, &SocketObject::readArmed);
    return total;
}

int send(SOCKET s, const char* buf, int len, int flags) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    // Set by shutdown, so sends fail here without reaching the host.
    if (socket->sendShut) return Fail(WSAESHUTDOWN);
    bool nonBlocking = IsNonBlocking(*socket);
    DWORD start = HostTick();
    int total = 0;
    // Example: len 1000 and a host send of 600 loops on for the last 400 when blocking, but
    // returns 600 when non-blocking. A len of 0 still makes one host send of 0 bytes.
    do {
        size_t sent = 0;
        int error = host::Send(socket->Fd(), buf + total, size_t(len - total), flags, &sent);
        if (error == 0) {
            total += int(sent);
            if (nonBlocking) break;
            continue;
        }
        if (error == host::kWouldBlock) {
            if (nonBlocking) {
                if (total > 0) break;
                // FD_WRITE is re-armed only when the send queue is full, so a later FD_WRITE marks
                // room again.
                Rearm(socket, &SocketObject::writeArmed);
                return Fail(error);
            }
            // sendTimeout counts from the call's start, across all waits.
            if (WaitReady(*socket, true, socket->sendTimeout, start, &error)) continue;
        }
        return Fail(error);
    } while (total < len);
    return total;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    // Both timeouts live on the object, not the host descriptor, because WaitReady enforces them;
    // 0 means no limit.
    if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
        if (!optval || optlen < int(sizeof(DWORD))) return Fail(WSAEFAULT);
        DWORD value;
        std::memcpy(&value, optval, sizeof(value));
        (optname == SO_RCVTIMEO ? socket->receiveTimeout : socket->sendTimeout) = value;
        return 0;
    }
    // The host translates the Windows level and option name.
    if (int error = host::SetOption(socket->Fd(), level, optname, optval, optlen)) return Fail(error);
    return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
        if (!optval || !optlen || *optlen < int(sizeof(DWORD))) return Fail(WSAEFAULT);
        DWORD value = optname == SO_RCVTIMEO ? socket->receiveTimeout.load() : socket->sendTimeout.load();
        std::memcpy(optval, &value, sizeof(value));
        *optlen = sizeof(value);
        return 0;
    }
    if (int error = host::GetOption(socket->Fd(), level, optname, optval, optlen)) return Fail(error);
    return 0;
}

int shutdown(SOCKET s, int how) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (int error = host::Shutdown(socket->Fd(), how)) return Fail(error);
    // Only the sending side is remembered; SD_RECEIVE leaves sends working.
    if (how == SD_SEND || how == SD_BOTH) socket->sendShut = true;
    return 0;
}

// The steps run in order. Setting closed wakes blocked calls, and dropping the socket from the
// watcher and from g_openSockets keeps both from touching it later. A later WSACleanup then does
// not remove the handle a second time.
int closesocket(SOCKET s) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    socket->closed = true;
    {
        auto& watcher = EventWatcher::Instance();
        std::lock_guard<std::mutex> guard(watcher.Lock());
        watcher.Forget(socket.get());
    }
    {
        std::lock_guard<std::mutex> guard(g_startLock);
        g_openSockets.erase(s);
    }
    // The descriptor is closed when the last user (a blocked call, the watcher) lets go.
    plat::RemoveHandle(reinterpret_cast<HANDLE>(s));
    return 0;
}

// Fails with WSAEOPNOTSUPP unless the socket is a stream socket, because the queue count exists
// only there.
int plat::net::GetUnacknowledgedBytes(SOCKET s, ULONG* bytes) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (!bytes) return Fail(WSAEFAULT);
    if (socket->Type() != SOCK_STREAM) return Fail(WSAEOPNOTSUPP);
    uint32_t count = 0;
    if (int error = host::UnacknowledgedBytes(socket->Fd(), &count)) return Fail(error);
    *bytes = count;
    return 0;
}

// Checks the socket and the pointer, then always fails with WSAEOPNOTSUPP.
int WSADuplicateSocketW(SOCKET s, DWORD, LPWSAPROTOCOL_INFOW lpProtocolInfo) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (!lpProtocolInfo) return Fail(WSAEFAULT);
    return Fail(WSAEOPNOTSUPP);
}

// Manual-reset and initially non-signalled, so an event stays set until WSAResetEvent or
// WSAEnumNetworkEvents resets it.
WSAEVENT WSACreateEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

BOOL WSASetEvent(WSAEVENT hEvent) {
    return SetEvent(hEvent);
}

BOOL WSAResetEvent(WSAEVENT hEvent) {
    return ResetEvent(hEvent);
}

BOOL WSACloseEvent(WSAEVENT hEvent) {
    return CloseHandle(hEvent);
}

// The final alertable flag is ignored.
DWORD WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll, DWORD dwTimeout, BOOL) {
    return WaitForMultipleObjects(cEvents, lphEvents, fWaitAll, dwTimeout);
}

// A non-zero mask needs a live event handle; a mask of 0 cancels the selection and forgets the
// socket. Either way the socket becomes non-blocking, and recorded events, errors and arm flags
// start over.
int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (lNetworkEvents & ~LONG(FD_ALL_EVENTS)) return Fail(WSAEINVAL);
    if (lNetworkEvents && !plat::LookupHandle(hEventObject)) return Fail(WSAEINVAL);
    auto& watcher = EventWatcher::Instance();
    std::lock_guard<std::mutex> guard(watcher.Lock());
    socket->event = lNetworkEvents ? hEventObject : nullptr;
    socket->selected = lNetworkEvents;
    socket->recorded = 0;
    std::memset(socket->errors, 0, sizeof(socket->errors));
    socket->nonBlocking = true;
    socket->readArmed = socket->writeArmed = socket->acceptArmed = true;
    socket->closeDone = false;
    if (lNetworkEvents)
        watcher.Watch(socket);
    else
        watcher.Forget(socket.get());
    return 0;
}

// Returns and clears the recorded events and errors. The event is reset under the watcher's lock,
// so nothing can be recorded between the reset and the clearing and then be lost. The socket is
// then watched again.
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents) {
    WINSOCK_SOCKET(socket, s, SOCKET_ERROR);
    if (!lpNetworkEvents) return Fail(WSAEFAULT);
    auto& watcher = EventWatcher::Instance();
    std::lock_guard<std::mutex> guard(watcher.Lock());
    if (hEventObject && !ResetEvent(hEventObject)) return Fail(WSAEINVAL);
    lpNetworkEvents->lNetworkEvents = socket->recorded;
    std::memcpy(lpNetworkEvents->iErrorCode, socket->errors, sizeof(socket->errors));
    socket->recorded = 0;
    std::memset(socket->errors, 0, sizeof(socket->errors));
    if (socket->selected) watcher.Watch(socket);
    return 0;
}

// The bytes are always swapped. Example: htons(0x1234) gives 0x3412.
USHORT htons(USHORT hostshort) {
    return __builtin_bswap16(hostshort);
}

USHORT ntohs(USHORT netshort) {
    return __builtin_bswap16(netshort);
}

ULONG htonl(ULONG hostlong) {
    return __builtin_bswap32(hostlong);
}

ULONG ntohl(ULONG netlong) {
    return __builtin_bswap32(netlong);
}
