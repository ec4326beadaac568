// Host calls of the USB channel stand-in, kept apart from the Windows headers (whose WinSock
// names clash with the host's).
#pragma once

#include <cstddef>
#include <string>

namespace plat::usb {

// A listening local stream socket at `folder`/`name`, replacing a stale one; -1 with errno.
int HostListen(const std::string& folder, const std::string& name);
// A connected local stream socket to `folder`/`name`; -1 with errno (ENOENT, ECONNREFUSED when
// no device serves it).
int HostConnect(const std::string& folder, const std::string& name);
// The next connection of a listening socket within `timeoutMs`; -1 with errno (ETIMEDOUT).
int HostAccept(int listenFd, int timeoutMs);
// Takes the exclusive lock of `folder`/`name` (made when missing) without waiting: the locked
// descriptor, or -1 with errno (EWOULDBLOCK when another open description holds it).
int HostLockFile(const std::string& folder, const std::string& name);
// Sends or receives exactly `size` bytes within `timeoutMs`; false with errno (ETIMEDOUT,
// ECONNRESET when the peer closed first).
bool HostSendAll(int fd, const void* data, size_t size, int timeoutMs);
bool HostRecvAll(int fd, void* data, size_t size, int timeoutMs);
// Removes `folder`/`name`.
void HostRemove(const std::string& folder, const std::string& name);
void HostClose(int fd);

}  // namespace plat::usb
