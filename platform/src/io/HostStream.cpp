// Host socket calls of the stream handles, kept apart from the Windows headers.
#include "HostStream.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace plat::io {

ssize_t HostSend(int fd, const void* buffer, size_t size) {
    ssize_t n = ::send(fd, buffer, size, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, buffer, size);
    return n;
}

bool HostSocketPair(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0; }

}  // namespace plat::io
