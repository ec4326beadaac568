// A TCP server on loopback for the connection tests, written on the host's own sockets.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// Accepts connections on an ephemeral loopback port (IPv4 or IPv6 ::1) and runs the handler for
// each, one after another, on its own thread. The handler owns the descriptor.
class LoopbackServer {
public:
    using Handler = std::function<void(int fd, int index)>;
    LoopbackServer(bool ipv6, Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return m_port; }
    int Accepted() const { return m_accepted; }

    // Reads up to the blank line that ends a request header; "" at the peer's close.
    static std::string ReadRequest(int fd);
    static void Send(int fd, const std::string& bytes);
    // Waits until the peer closes (true) or `timeoutMs` passes (false), discarding what arrives.
    static bool WaitPeerClose(int fd, int timeoutMs);
    static void CloseFd(int fd);
    // Sends all of `bytes`; false once the peer has closed the connection.
    static bool SendAll(int fd, const std::string& bytes);
    // True when the peer closes within `timeoutMs` (what it sends meanwhile is discarded).
    static bool PeerClosedWithin(int fd, int timeoutMs);

private:
    void Run();

    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_accepted{0};
    Handler m_handler;
    std::thread m_thread;
};

// A loopback port that refuses connections: bound, never listening, held until destroyed.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A loopback port whose connect does not complete: a listener with a full backlog that never
// accepts. Port() is 0 when the host answers every connect anyway.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    int Port() const { return m_port; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

}  // namespace qvtest
