// "Standard TCP/IP Port": raw TCP printing to the port's configured address.
#include "tools/spooler/TcpPortMonitor.h"

#include "win/winsock2.h"

#include "platform/sendqueue.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace qvspool {

namespace {

constexpr DWORD kPortData1Size = 964;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The port's IP address and port number, asked of the standard TCP/IP port monitor's records.
bool PortAddress(const std::u16string& port, std::u16string& address, DWORD& number) {
    std::u16string name = u",XcvPort " + port;
    HANDLE xcv = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    if (!OpenPrinterW(name.data(), &xcv, &defaults)) return false;
    BYTE input[132] = {};
    input[128] = 1;
    BYTE output[kPortData1Size] = {};
    DWORD needed = 0, status = 0;
    const BOOL ok = XcvDataW(xcv, u"GetConfigInfo", input, sizeof input, output, sizeof output, &needed, &status);
    ClosePrinter(xcv);
    if (!ok || status != ERROR_SUCCESS) return false;
    const auto* text = reinterpret_cast<const WCHAR*>(output + 378);
    address.assign(text, wcsnlen(text, 16));
    std::memcpy(&number, output + 950, sizeof number);
    return !address.empty() && number > 0 && number <= 65535;
}

}  // namespace

class TcpPortMonitor::Port : public HostPort {
public:
    explicit Port(std::u16string name) : m_name(std::move(name)) {
        WSADATA data;
        m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Port() override {
        Disconnect();
        if (m_started) WSACleanup();
    }

    BOOL StartDoc(LPWSTR, DWORD, DWORD, LPBYTE) override {
        if (m_socket != INVALID_SOCKET) return TRUE;
        std::u16string address;
        DWORD number = 0;
        if (!PortAddress(m_name, address, number)) return Fail(ERROR_UNKNOWN_PORT);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<u_short>(number));
        INT length = sizeof(target);
        if (WSAStringToAddressW(address.data(), AF_INET, nullptr, reinterpret_cast<LPSOCKADDR>(&target), &length) != 0) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        target.sin_port = htons(static_cast<u_short>(number));
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_socket == INVALID_SOCKET) return Fail(static_cast<DWORD>(WSAGetLastError()));
        // A bounded send buffer: a printer that takes nothing soon leaves a write waiting, and its
        // reset makes that write fail, however much a local connection would queue.
        const DWORD sendBuffer = kSendBufferBytes;
        setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer), sizeof sendBuffer);
        // The socket does not block from its event selection on, made before the connect: the port
        // waits on its events itself, in slices in which it looks at the host's stop. So does the
        // connect: an address that does not answer it (a printer whose queue of connections is
        // full drops their first packet) would hold it for the kernel's retries, minutes.
        m_event = WSACreateEvent();
        if (!m_event || WSAEventSelect(m_socket, m_event, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
            const DWORD error = m_event ? static_cast<DWORD>(WSAGetLastError()) : GetLastError();
            Disconnect();
            return Fail(error ? error : ERROR_GEN_FAILURE);
        }
        DWORD error = ERROR_SUCCESS;
        if (connect(m_socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
            static_cast<DWORD>(WSAGetLastError()) != WSAEWOULDBLOCK) {
            error = static_cast<DWORD>(WSAGetLastError());
        }
        // Its outcome (a refusal too, or a connection made at once) comes with FD_CONNECT, and only
        // then is the socket connected for its reads: a connection the port took as made before it
        // (a printer close by) read a reset that came meanwhile as "not connected".
        const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
        while (error == ERROR_SUCCESS && !m_connectEnded) error = Await(deadline, PortStop::kSliceMs);
        if (error == ERROR_SUCCESS) error = m_connectError;
        if (error != ERROR_SUCCESS) {
            Disconnect();
            return Fail(error);
        }
        return TRUE;
    }
    // What the connection takes of the buffer now, waiting (at most kTimeoutMs) until it takes some.
    BOOL Write(LPBYTE buffer, DWORD size, LPDWORD written) override {
        *written = 0;
        if (m_socket == INVALID_SOCKET) return Fail(ERROR_INVALID_HANDLE);
        const int chunk = static_cast<int>(std::min<DWORD>(size, 1u << 20));
        const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
        for (;;) {
            const int sent = send(m_socket, reinterpret_cast<const char*>(buffer), chunk, 0);
            if (sent != SOCKET_ERROR) {
                *written = static_cast<DWORD>(sent);
                return TRUE;
            }
            const DWORD error = static_cast<DWORD>(WSAGetLastError());
            if (error != WSAEWOULDBLOCK) {
                m_writeFailed = true;
                return Fail(error);
            }
            if (const DWORD waited = Await(deadline, PortStop::kSliceMs)) return Fail(waited);
        }
    }
    BOOL Read(LPBYTE, DWORD, LPDWORD read) override {
        *read = 0;
        return TRUE;
    }
    BOOL EndDoc() override {
        if (m_socket == INVALID_SOCKET) return TRUE;
        // The device has the whole job when it closes its side; what it sends back is read and
        // dropped. A reset (or another failure) says nothing by itself, as some printers read the
        // whole job to its end and then reset at once; the job was not taken when the device had
        // not acknowledged all of it then, more than the end-of-sending marker. Its kernel may
        // delay its acknowledgements, and those of a connection it resets never come: so the
        // sending side is closed only once every byte sent has been acknowledged, and a reset
        // after that cannot take back what the printer read.
        // The two waits share one bound, however the device spreads what it sends.
        const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
        DWORD drained = 0, error = ERROR_SUCCESS;
        ULONG marker = 0;
        DWORD lookUs = kFirstLookUs;  // the pause before the next look at the acknowledgements
        bool closed = false, shut = false;
        while (!closed && error == ERROR_SUCCESS && drained < kMaxDrainedBytes) {
            char sink[512];
            const int got = recv(m_socket, sink, sizeof sink, 0);
            if (got > 0) {
                drained += static_cast<DWORD>(got);
                continue;
            }
            if (got == 0) {
                // A reset reads as the end once the socket's event has taken its error.
                TakeEvents();
                error = m_resetError;
                closed = error == ERROR_SUCCESS;
                break;
            }
            if (static_cast<DWORD>(WSAGetLastError()) != WSAEWOULDBLOCK) {
                error = static_cast<DWORD>(WSAGetLastError());
                break;
            }
            if (!shut && Acknowledged(lookUs)) {
                shut = true;
                marker = shutdown(m_socket, SD_SEND) == 0 ? 1 : 0;
                continue;
            }
            error = Await(deadline, shut ? PortStop::kSliceMs : lookUs / 1000);
            lookUs = std::min(2 * lookUs, kAcknowledgementLookMs * 1000);
        }
        ULONG unacknowledged = 0;
        // A job whose write failed on the connection was told failed then: its end does not judge
        // the same reset again.
        const bool missed = !m_writeFailed && error != ERROR_SUCCESS && error != WSAETIMEDOUT &&
                            plat::net::GetUnacknowledgedBytes(m_socket, &unacknowledged) == 0 &&
                            unacknowledged > marker;
        Disconnect();
        return missed ? Fail(error) : TRUE;
    }

private:
    static constexpr DWORD kMaxDrainedBytes = 1u << 20;  // what the device may send back at the end
    // No event tells of an acknowledgement: the count is looked at once, then again after pauses
    // that double from kFirstLookUs up to kAcknowledgementLookMs, so that the wait lasts about
    // what the device's acknowledgement takes, at a few looks a job.
    static constexpr DWORD kFirstLookUs = 50;
    static constexpr DWORD kAcknowledgementLookMs = 10;

    // Waits one slice of at most `sliceMs` (less at the deadline) for the socket's next network
    // event, which it resets (the call that follows tells what came): ERROR_SUCCESS after the event
    // or the slice, WSAETIMEDOUT once the deadline has passed, ERROR_OPERATION_ABORTED once the
    // host has been told to stop.
    DWORD Await(ULONGLONG deadline, DWORD sliceMs) {
        if (PortStop::Asked()) return ERROR_OPERATION_ABORTED;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return WSAETIMEDOUT;
        if (WaitForSingleObject(m_event, static_cast<DWORD>(std::min<ULONGLONG>(sliceMs, deadline - now))) ==
            WAIT_OBJECT_0) {
            TakeEvents();
        }
        return ERROR_SUCCESS;
    }
    // Whether the device has acknowledged every byte sent (or the count cannot be had), looked at
    // now and, while the pause is shorter than the platform clock's millisecond, again after it
    // (doubled each time). Those pauses are slept in real time, under 2 ms in all, looking neither
    // at the socket's events nor at the host's stop: the wait on the socket's event that follows
    // does, on the platform's clock.
    bool Acknowledged(DWORD& lookUs) const {
        for (;; lookUs *= 2) {
            ULONG unacknowledged = 0;
            if (plat::net::GetUnacknowledgedBytes(m_socket, &unacknowledged) != 0 || unacknowledged == 0) return true;
            if (lookUs >= 1000) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(lookUs));
        }
    }
    // Takes the socket's recorded events (resetting its event), keeping the outcome of the connect
    // (FD_CONNECT) and the error of a close (FD_CLOSE): once it is recorded, a read finds only the
    // end.
    void TakeEvents() {
        WSANETWORKEVENTS events{};
        if (WSAEnumNetworkEvents(m_socket, m_event, &events) != 0) return;
        if (events.lNetworkEvents & FD_CONNECT) {
            m_connectEnded = true;
            m_connectError = static_cast<DWORD>(events.iErrorCode[FD_CONNECT_BIT]);
        }
        if ((events.lNetworkEvents & FD_CLOSE) && events.iErrorCode[FD_CLOSE_BIT] != 0 &&
            m_resetError == ERROR_SUCCESS) {
            m_resetError = static_cast<DWORD>(events.iErrorCode[FD_CLOSE_BIT]);
        }
    }
    void Disconnect() {
        if (m_socket != INVALID_SOCKET) closesocket(m_socket);
        if (m_event) WSACloseEvent(m_event);
        m_socket = INVALID_SOCKET;
        m_event = nullptr;
        m_resetError = ERROR_SUCCESS;
        m_connectEnded = false;
        m_connectError = ERROR_SUCCESS;
        m_writeFailed = false;
    }

    std::u16string m_name;
    bool m_started = false;
    SOCKET m_socket = INVALID_SOCKET;
    WSAEVENT m_event = nullptr;
    DWORD m_resetError = ERROR_SUCCESS;  // the connection's close with an error, once seen
    bool m_connectEnded = false;         // the connect's outcome has come
    DWORD m_connectError = ERROR_SUCCESS;
    bool m_writeFailed = false;          // a send failed on the connection
};

HostPort* TcpPortMonitor::Open(const std::u16string& portName) { return new Port(portName); }

}  // namespace qvspool
