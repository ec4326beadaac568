// Host calls of the USB channel stand-in: local stream sockets reached through the folder's
// descriptor, so that a long root path does not meet the socket address limit.
#include "UsbHost.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat::usb {
namespace {

// An address "/proc/self/fd/<folder descriptor>/<name>" with the folder held open in `dirFd`.
bool Address(const std::string& folder, const std::string& name, int& dirFd, sockaddr_un& address) {
    ::mkdir(folder.c_str(), 0700);
    // An O_PATH descriptor of the folder lets the socket be addressed through /proc/self/fd. Only
    // the short "/proc/self/fd/7/<digest>.ctl.sock" then has to fit in sun_path, however long the
    // folder is.
    dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path plus its terminating NUL must fit, hence >=.
    if (path.size() >= sizeof address.sun_path) {
        ::close(dirFd);
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

int HostListen(const std::string& folder, const std::string& name) {
    int dirFd;
    sockaddr_un address;
    if (!Address(folder, name, dirFd, address)) return -1;
    ::unlinkat(dirFd, name.c_str(), 0);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int saved = 0;
    // The connection backlog is 4.
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)) {
        saved = errno;
        ::close(fd);
        fd = -1;
    }
    ::close(dirFd);
    // Puts back the errno of the failed bind, listen or connect after the descriptors have been
    // closed.
    if (saved) errno = saved;
    return fd;
}

int HostConnect(const std::string& folder, const std::string& name) {
    int dirFd;
    sockaddr_un address;
    if (!Address(folder, name, dirFd, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int saved = 0;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        saved = errno;
        ::close(fd);
        fd = -1;
    }
    ::close(dirFd);
    if (saved) errno = saved;
    return fd;
}

int HostAccept(int listenFd, int timeoutMs) {
    pollfd p{listenFd, POLLIN, 0};
    int ready;
    do {
        // A poll interrupted by a signal is retried with the full timeout again.
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        // poll returning 0 means no connection came within the timeout, reported as ETIMEDOUT.
        errno = ETIMEDOUT;
        return -1;
    }
    if (ready < 0) return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// The lock file is never removed; only its lock matters. flock locks belong to the open file
// description, so two opens in the same process also conflict.
int HostLockFile(const std::string& folder, const std::string& name) {
    ::mkdir(folder.c_str(), 0700);
    std::string path = folder + "/" + name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Errors from unlink are ignored.
void HostRemove(const std::string& folder, const std::string& name) { ::unlink((folder + "/" + name).c_str()); }

void HostClose(int fd) {
    // Negative descriptors are skipped, so callers can pass -1.
    if (fd >= 0) ::close(fd);
}

}  // namespace plat::usb
