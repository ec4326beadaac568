// Host calls of the USB channel's control requests: whole buffers sent and received on a local
// stream socket within a time limit.
#include "UsbHost.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace plat::usb {
namespace {

// Waits until the descriptor is ready for `events` or the deadline passes (errno ETIMEDOUT).
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

namespace {

// Moves exactly `size` bytes one way within the time limit.
bool TransferAll(int fd, char* p, size_t size, int timeoutMs, bool sending) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        if (!WaitReady(fd, sending ? POLLOUT : POLLIN, deadline)) return false;
        ssize_t n = sending ? ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT) : ::recv(fd, p, size, MSG_DONTWAIT);
        if (n == 0 && !sending) {
            errno = ECONNRESET;  // the peer closed before the whole message came
            return false;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool HostSendAll(int fd, const void* data, size_t size, int timeoutMs) {
    return TransferAll(fd, const_cast<char*>(static_cast<const char*>(data)), size, timeoutMs, true);
}

bool HostRecvAll(int fd, void* data, size_t size, int timeoutMs) {
    return TransferAll(fd, static_cast<char*>(data), size, timeoutMs, false);
}

}  // namespace plat::usb
