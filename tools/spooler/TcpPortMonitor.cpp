// "Standard TCP/IP Port": raw TCP printing to the port's configured address.
#include "tools/spooler/TcpPortMonitor.h"

#include "win/winsock2.h"

#include "platform/sendqueue.h"

#include <algorithm>
#include <cstring>
#include <string>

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
        const DWORD timeout = kTimeoutMs;
        setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        // A bounded send buffer: a printer that takes nothing soon leaves a write waiting, and its
        // reset makes that write fail, however much a local connection would queue.
        const DWORD sendBuffer = kSendBufferBytes;
        setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer), sizeof sendBuffer);
        if (connect(m_socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            const DWORD error = static_cast<DWORD>(WSAGetLastError());
            Disconnect();
            return Fail(error);
        }
        return TRUE;
    }
    BOOL Write(LPBYTE buffer, DWORD size, LPDWORD written) override {
        *written = 0;
        if (m_socket == INVALID_SOCKET) return Fail(ERROR_INVALID_HANDLE);
        const int chunk = static_cast<int>(std::min<DWORD>(size, 1u << 20));
        const int sent = send(m_socket, reinterpret_cast<const char*>(buffer), chunk, 0);
        if (sent == SOCKET_ERROR) return Fail(static_cast<DWORD>(WSAGetLastError()));
        *written = static_cast<DWORD>(sent);
        return TRUE;
    }
    BOOL Read(LPBYTE, DWORD, LPDWORD read) override {
        *read = 0;
        return TRUE;
    }
    BOOL EndDoc() override {
        if (m_socket == INVALID_SOCKET) return TRUE;
        // The device has the whole job when it closes its side; what it sends back is dropped. A
        // reset (or another failure) says nothing by itself, as some printers read the whole job
        // and then reset; the job was not taken when the device had not acknowledged all of it
        // then, more than the end-of-sending marker.
        const ULONG marker = shutdown(m_socket, SD_SEND) == 0 ? 1 : 0;
        // The wait is bounded as a whole, however the device spreads what it sends.
        char sink[512];
        DWORD drained = 0, error = ERROR_SUCCESS;
        const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
        while (drained < (1u << 20)) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) break;
            const DWORD left = static_cast<DWORD>(deadline - now);
            setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&left), sizeof left);
            const int got = recv(m_socket, sink, sizeof sink, 0);
            if (got < 0) error = static_cast<DWORD>(WSAGetLastError());
            if (got <= 0) break;
            drained += static_cast<DWORD>(got);
        }
        ULONG unacknowledged = 0;
        const bool missed = error != ERROR_SUCCESS && error != WSAETIMEDOUT &&
                            plat::net::GetUnacknowledgedBytes(m_socket, &unacknowledged) == 0 &&
                            unacknowledged > marker;
        Disconnect();
        return missed ? Fail(error) : TRUE;
    }

private:
    void Disconnect() {
        if (m_socket != INVALID_SOCKET) closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }

    std::u16string m_name;
    bool m_started = false;
    SOCKET m_socket = INVALID_SOCKET;
};

HostPort* TcpPortMonitor::Open(const std::u16string& portName) { return new Port(portName); }

}  // namespace qvspool
