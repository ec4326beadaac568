// A raw TCP printer of a test's own: a loopback listener on a port the kernel picks, held while the
// object lives, whose connections have a small receive buffer (what the printer's side does not
// read, its kernel soon stops acknowledging); a printer that never answers a connection; and a
// printer that reads every job it is sent.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qvtest {

class RawPrinterPeer {
public:
    // Not `listening`: the port is held (bound), and refuses connections until Listen.
    explicit RawPrinterPeer(int receiveBuffer = 4096, bool listening = true) {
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
            (listening && !Listen(1)) || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "printer: " << WSAGetLastError();
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~RawPrinterPeer() {
        CloseListener();
        if (m_started) WSACleanup();
    }
    RawPrinterPeer(const RawPrinterPeer&) = delete;
    RawPrinterPeer& operator=(const RawPrinterPeer&) = delete;

    SOCKET Listener() const { return m_listener; }
    bool Listen(int backlog) { return listen(m_listener, backlog) == 0; }
    // The port, 0 when the printer does not listen.
    USHORT Port() const { return m_port; }

    // Stops listening; an accept waiting on the listener returns (failed).
    void CloseListener() {
        if (m_listener != INVALID_SOCKET) closesocket(m_listener);
        m_listener = INVALID_SOCKET;
    }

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

// A raw printer whose address does not answer a connection: a listener with a backlog of 0 whose
// queue holds a connection of its own, never taken, so that the kernel drops the first packet of
// any other (as of a printer that takes no more connections); a connect to it waits for the
// kernel's tries, minutes.
class SilentPrinter {
public:
    SilentPrinter() {
        SOCKADDR_IN address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_peer.Port());
        m_queued = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_peer.Port() == 0 || !m_peer.Listen(0) ||
            connect(m_queued, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "silent printer: " << WSAGetLastError();
        }
    }
    ~SilentPrinter() { closesocket(m_queued); }
    SilentPrinter(const SilentPrinter&) = delete;
    SilentPrinter& operator=(const SilentPrinter&) = delete;

    USHORT Port() const { return m_peer.Port(); }

private:
    RawPrinterPeer m_peer{4096, false};
    SOCKET m_queued = INVALID_SOCKET;
};

// A raw printer that takes one job after another on a thread of its own: it reads each connection
// to its end (the sender's close of its side), then closes its own; it counts the jobs so read.
class ReadingPrinter {
public:
    ReadingPrinter() : m_thread([this] { Serve(); }) {}
    ~ReadingPrinter() {
        m_peer.CloseListener();
        m_thread.join();
    }
    ReadingPrinter(const ReadingPrinter&) = delete;
    ReadingPrinter& operator=(const ReadingPrinter&) = delete;

    USHORT Port() const { return m_port; }
    int Jobs() const { return m_jobs; }

private:
    void Serve() {
        for (;;) {
            const SOCKET connection = accept(m_peer.Listener(), nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            const DWORD hangGuard = 60000;
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&hangGuard),
                       sizeof hangGuard);
            char buffer[16 * 1024];
            int got = 0;
            while ((got = recv(connection, buffer, sizeof buffer, 0)) > 0) {
            }
            if (got == 0) ++m_jobs;
            closesocket(connection);
        }
    }

    RawPrinterPeer m_peer{64 * 1024};
    const USHORT m_port = m_peer.Port();
    std::atomic<int> m_jobs{0};
    std::thread m_thread;
};

}  // namespace qvtest
