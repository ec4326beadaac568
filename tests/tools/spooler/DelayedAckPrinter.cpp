// The printer whose kernel delays its acknowledgements, on the host's own sockets.
#include "tests/tools/spooler/DelayedAckPrinter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qvtest {

namespace {

// Hang guard in milliseconds: a wait that gets nothing in 60 s gives up, so a test fails instead
// of hanging.
constexpr int kHangGuardMs = 60000;

bool DelayAcknowledgements(int fd) {
    const int quick = 0;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick) == 0;
}

// Restarts the poll after a signal; false on the timeout (poll returns 0) or on any other error.
bool WaitReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&entry, 1, kHangGuardMs)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

}  // namespace

DelayedAckPrinter::DelayedAckPrinter(int receiveBuffer) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel pick one, which getsockname reads back. SO_RCVBUF is set
    // before listen so accepted connections start with the small buffer. Any failure returns here
    // with m_port still 0, which Accept checks; the destructor still closes the listener.
    if (m_listener < 0 ||
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0 ||
        ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    m_port = ntohs(address.sin_port);
}

DelayedAckPrinter::~DelayedAckPrinter() {
    if (m_connection >= 0) ::close(m_connection);
    if (m_listener >= 0) ::close(m_listener);
}

bool DelayedAckPrinter::Accept() {
    // One connection at a time: the previous one is closed first.
    if (m_connection >= 0) ::close(m_connection);
    m_connection = -1;
    if (m_port == 0 || !WaitReadable(m_listener)) return false;
    m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    return m_connection >= 0 && DelayAcknowledgements(m_connection);
}

long DelayedAckPrinter::Read(char* buffer, size_t size) {
    // On a timeout or a closed connection this returns -1, like recv's own error.
    if (m_connection < 0 || !WaitReadable(m_connection)) return -1;
    ssize_t got = 0;
    while ((got = ::recv(m_connection, buffer, size, 0)) < 0 && errno == EINTR) {
    }
    // The option does not stay: the kernel turns quick acknowledgements back on by itself.
    DelayAcknowledgements(m_connection);
    return got;
}

void DelayedAckPrinter::Reset() {
    if (m_connection < 0) return;
    // Lingering on with a 0 timeout makes close send a reset instead of an orderly close.
    const linger reset{1, 0};
    ::setsockopt(m_connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(m_connection);
    m_connection = -1;
}

}  // namespace qvtest
