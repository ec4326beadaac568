// Host socket calls of the stream handles, kept apart from the Windows headers (whose WinSock
// names clash with the host's).
#pragma once

#include <sys/types.h>

namespace plat::io {

// send() without SIGPIPE on a socket, write() on any other descriptor.
ssize_t HostSend(int fd, const void* buffer, size_t size);
// A connected local stream socket pair; false when it cannot be made.
bool HostSocketPair(int fds[2]);

}  // namespace plat::io
