// A TCP server on loopback for the connection tests, written on the host's own sockets.
#include "tests/iostack/tcp/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvtest {
namespace {

// Binds a stream socket to the loopback address with port 0, so the kernel picks a free port, then
// reads that port back through getsockname into *port. A negative backlog skips listen and leaves
// a bound socket that refuses connects. Any bind or listen failure closes the socket and returns
// -1.
int ListenOn(bool ipv6, int backlog, int* port) {
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage storage{};
    socklen_t length;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || (backlog >= 0 && ::listen(fd, backlog) != 0)) {
        ::close(fd);
        return -1;
    }
    socklen_t got = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &got);
    *port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                 : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

}  // namespace

// The worker thread starts only when listening succeeded. After a failure Port() stays 0 and there
// is no thread to join.
LoopbackServer::LoopbackServer(bool ipv6, Handler handler) : m_handler(std::move(handler)) {
    m_listen = ListenOn(ipv6, 8, &m_port);
    // If the pipe fails, both ends are set to -1, so the destructor neither writes to them nor
    // closes them.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
    if (m_listen >= 0) m_thread = std::thread([this] { Run(); });
}

// One byte on the pipe wakes Run's poll. The join comes before the descriptors are closed, so the
// thread never polls a closed fd.
LoopbackServer::~LoopbackServer() {
    if (m_wake[1] >= 0) {
        char byte = 0;
        ssize_t ignored = ::write(m_wake[1], &byte, 1);
        (void)ignored;
    }
    if (m_thread.joinable()) m_thread.join();
    for (int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

// index grows on every pass, including passes that accept nothing. It matches the connection count
// only when each poll yields an accept.
void LoopbackServer::Run() {
    for (int index = 0;; ++index) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // A wake event ends the loop even if a connection is also pending. Handlers run on this
        // thread, so the wake takes effect only after the current handler returns.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++m_accepted;
        m_handler(fd, index);
    }
}

// Reads one byte at a time so nothing past the blank line is taken from the socket. It stops at
// 65536 bytes, and a close or error discards what was read.
std::string LoopbackServer::ReadRequest(int fd) {
    // One named result returned from one place: GCC 12 reports a false out-of-bounds copy when
    // several returns make it move the string.
    std::string request;
    char c;
    while (request.size() < 65536) {
        if (::recv(fd, &c, 1, 0) <= 0) {
            request.clear();
            break;
        }
        request.push_back(c);
        if (request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    return request;
}

void LoopbackServer::Send(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // With MSG_NOSIGNAL, a send to a closed peer fails instead of raising SIGPIPE, and that
        // failure ends the loop.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

// Each recv that returns bytes starts a fresh timeout, so a steady stream can keep this waiting
// past timeoutMs. A return of 0 or an error counts as closed.
bool LoopbackServer::WaitPeerClose(int fd, int timeoutMs) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
}

void LoopbackServer::CloseFd(int fd) { ::close(fd); }

bool LoopbackServer::SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Polls only once. If data arrives before the close, recv returns bytes and the answer is false.
// EAGAIN means nothing was ready and is not counted as a close.
bool LoopbackServer::PeerClosedWithin(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

RefusingPort::RefusingPort() { m_fd = ListenOn(false, -1, &m_port); }

RefusingPort::~RefusingPort() {
    if (m_fd >= 0) ::close(m_fd);
}

SilentPort::SilentPort() {
    // With backlog 0 the kernel queues few connections, so the filler connects below soon stop
    // completing.
    m_listen = ListenOn(false, 0, &m_port);
    if (m_listen < 0) {
        m_port = 0;
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(m_port));
    // Fill the backlog until a connect stays pending.
    for (int i = 0; i < 32; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        m_fillers.push_back(fd);
        // A connect that completes at once has only taken a backlog slot, so the loop tries
        // another. A pending handshake reports EINPROGRESS.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
        if (errno != EINPROGRESS) break;
        pollfd p{fd, POLLOUT, 0};
        // Returning here keeps m_port and holds every filler open, which keeps the backlog full.
        if (::poll(&p, 1, 200) == 0) return;  // this one hangs: the backlog is full
    }
    // Reached when 32 connects were all answered or a socket call failed. Port 0 tells the test
    // that no silent port was made.
    m_port = 0;
}

SilentPort::~SilentPort() {
    for (int fd : m_fillers) ::close(fd);
    if (m_listen >= 0) ::close(m_listen);
}

}  // namespace qvtest
