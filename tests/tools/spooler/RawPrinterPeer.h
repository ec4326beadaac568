// A raw TCP printer of a test's own: a loopback listener on a port the kernel picks, held while the
// object lives, whose connections have a small receive buffer (what the printer's side does not
// read, its kernel soon stops acknowledging).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace qvtest {

class RawPrinterPeer {
public:
    explicit RawPrinterPeer(int receiveBuffer = 4096) {
        WSADATA wsa{};
        m_started = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        SOCKADDR_IN address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                       sizeof receiveBuffer) != 0 ||
            bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 1) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "printer: " << WSAGetLastError();
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~RawPrinterPeer() {
        closesocket(m_listener);
        if (m_started) WSACleanup();
    }
    RawPrinterPeer(const RawPrinterPeer&) = delete;
    RawPrinterPeer& operator=(const RawPrinterPeer&) = delete;

    SOCKET Listener() const { return m_listener; }
    // The port, 0 when the printer does not listen.
    USHORT Port() const { return m_port; }

    // Ends a connection with a reset (lingering 0).
    static void Reset(SOCKET connection) {
        LINGER reset{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
        closesocket(connection);
    }

private:
    bool m_started = false;
    SOCKET m_listener = INVALID_SOCKET;
    USHORT m_port = 0;
};

}  // namespace qvtest
