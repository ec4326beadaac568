// Preloaded into the device emulator by its tests: the accept call numbered QV_FAIL_ACCEPT (1 the
// first) fails once with ENOBUFS, as when the kernel is short of memory, without taking a
// connection. With QV_FAIL_LISTEN_AGAIN set, every listen after that failure fails too, as when the
// port cannot be listened on again. Every other call is the C library's.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<long> g_accepts{0};
std::atomic<bool> g_failed{false};

long FailingAccept() {
    static const long number = [] {
        const char* value = std::getenv("QV_FAIL_ACCEPT");
        return value ? std::atol(value) : 0L;
    }();
    return number;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int accept(int fd, sockaddr* address, socklen_t* length) {
    using Accept = int (*)(int, sockaddr*, socklen_t*);
    static const Accept next = Next<Accept>("accept");
    if (++g_accepts == FailingAccept()) {
        g_failed = true;
        errno = ENOBUFS;
        return -1;
    }
    return next(fd, address, length);
}

extern "C" int listen(int fd, int backlog) {
    using Listen = int (*)(int, int);
    static const Listen next = Next<Listen>("listen");
    if (g_failed && std::getenv("QV_FAIL_LISTEN_AGAIN")) {
        errno = EADDRINUSE;
        return -1;
    }
    return next(fd, backlog);
}
