// Preloaded into the device emulator by its tests: the accept call numbered QV_FAIL_ACCEPT (1 the
// first) fails once with ENOBUFS, as when the kernel is short of memory, without taking a
// connection; so does the accept4 call numbered QV_FAIL_ACCEPT4 (the printer's raw port). With
// QV_FAIL_LISTEN_AGAIN set, every listen after the failed accept fails too, as when the port cannot
// be listened on again. Every other call is the C library's.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<long> g_accepts{0};
std::atomic<long> g_accept4s{0};
std::atomic<bool> g_failed{false};

long Setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::atol(value) : 0L;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int accept(int fd, sockaddr* address, socklen_t* length) {
    using Accept = int (*)(int, sockaddr*, socklen_t*);
    static const Accept next = Next<Accept>("accept");
    static const long failing = Setting("QV_FAIL_ACCEPT");
    if (++g_accepts == failing) {
        g_failed = true;
        errno = ENOBUFS;
        return -1;
    }
    return next(fd, address, length);
}

extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
    static const Accept4 next = Next<Accept4>("accept4");
    static const long failing = Setting("QV_FAIL_ACCEPT4");
    if (++g_accept4s == failing) {
        errno = ENOBUFS;
        return -1;
    }
    return next(fd, address, length, flags);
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
