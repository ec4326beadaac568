// Host socket calls behind WinSock: translation of families, options, flags, errors and address
// layouts between the Windows values and the host's.
#include "HostNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat::net::host {
namespace {

// The Windows values this file translates (the Windows headers are not visible here).
constexpr int kWinInet = 2;
constexpr int kWinInet6 = 23;
constexpr int kWinSolSocket = 0xFFFF;
constexpr int kWinIpprotoTcp = 6;
constexpr int kWinIpprotoIpv6 = 41;
constexpr int kWsaEinval = 10022;
constexpr int kWsaEfault = 10014;
constexpr int kWsaEafnosupport = 10047;
constexpr int kWsaEnoprotoopt = 10042;

// Same layouts apart from the family value: addresses are copied and the family translated.
static_assert(sizeof(sockaddr_in) == 16 && offsetof(sockaddr_in, sin_addr) == 4);
// The offsets 4, 8 and 24 are where the byte copies in ToHost and FromHost place the address and
// the scope id.
static_assert(sizeof(sockaddr_in6) == 28 && offsetof(sockaddr_in6, sin6_addr) == 8 &&
              offsetof(sockaddr_in6, sin6_scope_id) == 24);

// Any errno not listed maps to the same code as EINVAL.
int MapErrno(int error) {
    switch (error) {
    case EINTR: return 10004;
    case EBADF: return 10038;  // WSAENOTSOCK
    case EACCES: case EPERM: return 10013;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EMFILE: case ENFILE: return 10024;
    // EAGAIN and EINPROGRESS both become kWouldBlock, so a nonblocking connect still in progress
    // reads as would-block.
    case EAGAIN: case EINPROGRESS: return kWouldBlock;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return kWsaEnoprotoopt;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: case EPIPE: return 10054;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return 10022;
    }
}

// Reads errno at the time of the call, so it must come right after the failing host call.
int LastError() { return MapErrno(errno); }

// -1 marks a family with no host equivalent; 0 means unspecified.
int HostFamily(int winFamily) {
    switch (winFamily) {
    case 0: return AF_UNSPEC;
    case kWinInet: return AF_INET;
    case kWinInet6: return AF_INET6;
    default: return -1;
    }
}

int WinFamily(int hostFamily) {
    // Families other than IPv4 and IPv6 pass through unchanged.
    return hostFamily == AF_INET ? kWinInet : hostFamily == AF_INET6 ? kWinInet6 : hostFamily;
}

// Windows-layout address -> host; 0 or a WinSock error.
int ToHost(const void* winAddr, int length, sockaddr_storage* out, socklen_t* outLength) {
    // At least the two-byte family field must be present.
    if (!winAddr || length < 2) return kWsaEfault;
    uint16_t family;
    // memcpy reads the family without assuming the caller's buffer is aligned.
    std::memcpy(&family, winAddr, 2);
    // Zeroed so that bytes past the copied layout are all zero.
    std::memset(out, 0, sizeof(*out));
    if (family == kWinInet) {
        if (length < int(sizeof(sockaddr_in))) return kWsaEfault;
        std::memcpy(out, winAddr, sizeof(sockaddr_in));
        // The family field is replaced after the byte copy, because the host value differs; every
        // other field is copied as is.
        out->ss_family = AF_INET;
        *outLength = sizeof(sockaddr_in);
    } else if (family == kWinInet6) {
        if (length < int(sizeof(sockaddr_in6))) return kWsaEfault;
        std::memcpy(out, winAddr, sizeof(sockaddr_in6));
        out->ss_family = AF_INET6;
        *outLength = sizeof(sockaddr_in6);
    } else {
        return kWsaEafnosupport;
    }
    return 0;
}

// Host address -> Windows layout into a buffer of *length bytes; *length becomes the full size.
int FromHost(const sockaddr_storage& address, void* winAddr, int* length) {
    // The size follows the family: AF_INET6 needs 28 bytes, and any other family is sized as IPv4
    // at 16.
    int size = address.ss_family == AF_INET6 ? int(sizeof(sockaddr_in6)) : int(sizeof(sockaddr_in));
    // A null buffer or length succeeds with nothing written.
    if (!winAddr || !length) return 0;
    // A short buffer gets the needed size back; for example, 16 bytes offered for IPv6 makes
    // *length 28.
    if (*length < size) {
        *length = size;
        return kWsaEfault;
    }
    std::memcpy(winAddr, &address, size);
    uint16_t family = uint16_t(WinFamily(address.ss_family));
    // Only the family bytes are rewritten, to the Windows value.
    std::memcpy(winAddr, &family, 2);
    *length = size;
    return 0;
}

int HostFlags(int winFlags) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, and MSG_DONTWAIT makes each
    // call nonblocking.
    int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
    // Only these three Windows bits are mapped; any other bits are ignored.
    if (winFlags & 0x1) flags |= MSG_OOB;
    if (winFlags & 0x2) flags |= MSG_PEEK;
    if (winFlags & 0x4) flags |= MSG_DONTROUTE;
    return flags;
}

// Windows option -> host level/name; false when not offered.
bool HostOption(int winLevel, int winName, int* level, int* name) {
    // Socket-level names outside this list are refused; SO_LINGER is handled in SetOption before
    // this lookup.
    if (winLevel == kWinSolSocket) {
        *level = SOL_SOCKET;
        switch (winName) {
        case 0x0001: *name = SO_DEBUG; return true;
        case 0x0002: *name = SO_ACCEPTCONN; return true;
        case 0x0004: *name = SO_REUSEADDR; return true;
        case 0x0008: *name = SO_KEEPALIVE; return true;
        case 0x0010: *name = SO_DONTROUTE; return true;
        case 0x0020: *name = SO_BROADCAST; return true;
        case 0x0100: *name = SO_OOBINLINE; return true;
        case 0x1001: *name = SO_SNDBUF; return true;
        case 0x1002: *name = SO_RCVBUF; return true;
        case 0x1007: *name = SO_ERROR; return true;
        case 0x1008: *name = SO_TYPE; return true;
        default: return false;
        }
    }
    if (winLevel == kWinIpprotoTcp && winName == 0x0001) {
        *level = IPPROTO_TCP;
        *name = TCP_NODELAY;
        return true;
    }
    if (winLevel == kWinIpprotoIpv6 && winName == 27) {
        *level = IPPROTO_IPV6;
        *name = IPV6_V6ONLY;
        return true;
    }
    return false;
}

}  // namespace

int Socket(int winFamily, int winType, int protocol, int* fd) {
    int family = HostFamily(winFamily);
    // The test rejects unknown families (-1) and the unspecified one (0) alike.
    if (family <= 0) return kWsaEafnosupport;
    // winType is compared with, and then passed as, the host type value.
    if (winType != SOCK_STREAM && winType != SOCK_DGRAM) return 10044;  // WSAESOCKTNOSUPPORT
    // Every socket is created nonblocking and close-on-exec.
    int created = ::socket(family, winType | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (created < 0) return LastError();
    *fd = created;
    return 0;
}

int Connect(int fd, const void* winAddr, int length) {
    sockaddr_storage address;
    socklen_t size;
    if (int error = ToHost(winAddr, length, &address, &size)) return error;
    // On these nonblocking sockets a connect that has not finished fails with EINPROGRESS, which
    // is returned as kWouldBlock.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) return 0;
    return LastError();
}

int Bind(int fd, const void* winAddr, int length) {
    sockaddr_storage address;
    socklen_t size;
    if (int error = ToHost(winAddr, length, &address, &size)) return error;
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 ? 0 : LastError();
}

int Listen(int fd, int backlog) {
    // A negative or oversized backlog becomes SOMAXCONN; for example, -1 gives SOMAXCONN.
    if (backlog > SOMAXCONN || backlog < 0) backlog = SOMAXCONN;
    return ::listen(fd, backlog) == 0 ? 0 : LastError();
}

int Accept(int fd, int* newFd, void* winAddr, int* length) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    // Accepted sockets are nonblocking and close-on-exec as well.
    int accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) return LastError();
    if (winAddr && length) {
        int error = FromHost(address, winAddr, length);
        // If the peer address cannot be returned, the new connection is closed and no descriptor
        // is handed out.
        if (error) {
            ::close(accepted);
            return error;
        }
    }
    *newFd = accepted;
    return 0;
}

int SockName(int fd, bool peer, void* winAddr, int* length) {
    // Unlike FromHost, a null buffer or length is an error here.
    if (!winAddr || !length) return kWsaEfault;
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (result != 0) return LastError();
    return FromHost(address, winAddr, length);
}

int Send(int fd, const void* data, size_t size, int winFlags, size_t* count) {
    // The peek bit is cleared before mapping, since peeking has no meaning for a send.
    ssize_t sent = ::send(fd, data, size, HostFlags(winFlags & ~0x2));
    if (sent < 0) return LastError();
    *count = size_t(sent);
    return 0;
}

int Recv(int fd, void* data, size_t size, int winFlags, size_t* count) {
    ssize_t got = ::recv(fd, data, size, HostFlags(winFlags));
    if (got < 0) return LastError();
    *count = size_t(got);
    return 0;
}

int SetOption(int fd, int winLevel, int winName, const void* value, int length) {
    if (!value) return kWsaEfault;
    // The Windows value is two 16-bit fields, on/off then seconds, repacked into the host's linger
    // struct.
    if (winLevel == kWinSolSocket && winName == 0x0080) {  // SO_LINGER: two u_shorts on Windows
        if (length < 4) return kWsaEfault;
        uint16_t parts[2];
        std::memcpy(parts, value, 4);
        ::linger hostLinger{parts[0] != 0, parts[1]};
        return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hostLinger, sizeof(hostLinger)) == 0 ? 0 : LastError();
    }
    int level, name;
    if (!HostOption(winLevel, winName, &level, &name)) return kWsaEnoprotoopt;
    if (length < 1) return kWsaEfault;
    int number = 0;  // Windows takes a BOOL option from a single byte as well
    // Four or more bytes are read as an int; one to three bytes are read only through their first
    // byte.
    if (length >= 4)
        std::memcpy(&number, value, 4);
    else
        number = *static_cast<const unsigned char*>(value);
    return ::setsockopt(fd, level, name, &number, sizeof(number)) == 0 ? 0 : LastError();
}

int GetOption(int fd, int winLevel, int winName, void* value, int* length) {
    // Needs a buffer of at least 4 bytes and always writes exactly 4.
    if (!value || !length || *length < 4) return kWsaEfault;
    int level, name;
    if (!HostOption(winLevel, winName, &level, &name)) return kWsaEnoprotoopt;
    int number = 0;
    socklen_t size = sizeof(number);
    if (::getsockopt(fd, level, name, &number, &size) != 0) return LastError();
    // A pending error is turned into its WinSock code; 0 stays 0.
    if (level == SOL_SOCKET && name == SO_ERROR) number = number ? MapErrno(number) : 0;
    // Stream and datagram become 1 and 2, and every other type becomes 3.
    if (level == SOL_SOCKET && name == SO_TYPE) number = number == SOCK_STREAM ? 1 : number == SOCK_DGRAM ? 2 : 3;
    std::memcpy(value, &number, 4);
    *length = 4;
    return 0;
}

int Shutdown(int fd, int winHow) {
    // 0, 1 and 2 map to read, write and both; any other value is invalid.
    int how = winHow == 0 ? SHUT_RD : winHow == 1 ? SHUT_WR : winHow == 2 ? SHUT_RDWR : -1;
    if (how < 0) return kWsaEinval;
    return ::shutdown(fd, how) == 0 ? 0 : LastError();
}

int PendingError(int fd) {
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return LastError();
    // 0 when nothing is pending; a getsockopt failure returns the mapped errno instead.
    return error ? MapErrno(error) : 0;
}

int UnacknowledgedBytes(int fd, uint32_t* bytes) {
    // The kernel counts from the first byte not acknowledged to the last one queued, whatever the
    // connection's state, so a reset leaves the count as it stood.
    int count = 0;
    if (::ioctl(fd, SIOCOUTQ, &count) != 0) return LastError();
    *bytes = count < 0 ? 0 : uint32_t(count);
    return 0;
}

unsigned WaitFor(int fd, bool write, int timeoutMs) {
    pollfd entry{fd, short(write ? POLLOUT : POLLIN), 0};
    int result;
    do {
        result = ::poll(&entry, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    // A timeout or a failure gives no bits.
    if (result <= 0) return 0;
    unsigned bits = 0;
    if (entry.revents & POLLIN) bits |= kReadable;
    if (entry.revents & POLLOUT) bits |= kWritable;
    if (entry.revents & (POLLHUP | POLLRDHUP)) bits |= kHangUp;
    if (entry.revents & (POLLERR | POLLNVAL)) bits |= kError;
    return bits;
}

int PeekState(int fd) {
    char byte;
    // Peeks one byte without waiting. 1 means data, 0 means an orderly close, and any failure,
    // would-block included, returns as a WinSock code.
    ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return 1;
    if (got == 0) return 0;
    return LastError();
}

bool ParseNumeric(const std::string& text, int winFamily, void* winAddr, int* length) {
    // Family 0 tries IPv4 first and falls back to IPv6.
    if (winFamily == 0 || winFamily == kWinInet) {
        in_addr v4;
        // inet_pton accepts only the dotted quad, as Windows does for a numeric address.
        if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
            sockaddr_storage address{};
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr = v4;
            int size = int(sizeof(sockaddr_in));
            // The comma expression stores the size only when FromHost succeeds.
            return FromHost(address, winAddr, &size) == 0 && ((*length = size), true);
        }
    }
    if (winFamily == 0 || winFamily == kWinInet6) {
        std::string host = text;
        uint32_t scope = 0;
        size_t percent = text.find('%');
        if (percent != std::string::npos) {
            // The scope must be 1 to 10 decimal digits, so stoull cannot throw, and at most
            // 0xFFFFFFFF; "fe80::1%4294967296" fails.
            std::string digits = text.substr(percent + 1);
            if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            unsigned long long value = std::stoull(digits);
            if (value > 0xFFFFFFFFull) return false;
            scope = uint32_t(value);
            host = text.substr(0, percent);
        }
        in6_addr v6;
        if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
            sockaddr_storage address{};
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = v6;
            in6->sin6_scope_id = scope;
            int size = int(sizeof(sockaddr_in6));
            return FromHost(address, winAddr, &size) == 0 && ((*length = size), true);
        }
    }
    return false;
}

std::string FormatNumeric(const void* winAddr, int length) {
    sockaddr_storage address;
    socklen_t size;
    if (ToHost(winAddr, length, &address, &size) != 0) return {};
    char text[INET6_ADDRSTRLEN + 16];
    if (address.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) return {};
        return text;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (!::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text))) return {};
    std::string result = text;
    // A zero scope is left out; scope 3 gives text such as "fe80::1%3".
    if (in6->sin6_scope_id != 0) {
        result += '%';
        result += std::to_string(in6->sin6_scope_id);
    }
    return result;
}

bool ParseRaw(int winFamily, const std::string& text, void* bytes) {
    int family = HostFamily(winFamily);
    // The unspecified family is rejected along with unknown ones.
    if (family != AF_INET && family != AF_INET6) return false;
    return ::inet_pton(family, text.c_str(), bytes) == 1;
}

std::string FormatRaw(int winFamily, const void* bytes) {
    int family = HostFamily(winFamily);
    if (family != AF_INET && family != AF_INET6) return {};
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(family, bytes, text, sizeof(text))) return {};
    return text;
}

int Resolve(const char* node, const char* service, const int* winHints, std::vector<Resolved>* results) {
    addrinfo hints{};
    const addrinfo* useHints = nullptr;
    if (winHints) {
        int winFlags = winHints[0];
        // A flag outside these bits is refused before any lookup.
        constexpr int kKnown = 0x1 | 0x2 | 0x4 | 0x8 | 0x100 | 0x400 | 0x800;
        if (winFlags & ~kKnown) return kWsaEinval;  // EAI_BADFLAGS
        if (winFlags & 0x1) hints.ai_flags |= AI_PASSIVE;
        if (winFlags & 0x2) hints.ai_flags |= AI_CANONNAME;
        if (winFlags & 0x4) hints.ai_flags |= AI_NUMERICHOST;
        if (winFlags & 0x8) hints.ai_flags |= AI_NUMERICSERV;
        if (winFlags & 0x100) hints.ai_flags |= AI_ALL;
        if (winFlags & 0x400) hints.ai_flags |= AI_ADDRCONFIG;
        if (winFlags & 0x800) hints.ai_flags |= AI_V4MAPPED;
        // Family 0 becomes AF_UNSPEC, which asks for both IPv4 and IPv6.
        hints.ai_family = HostFamily(winHints[1]);
        if (hints.ai_family < 0) return kWsaEafnosupport;  // EAI_FAMILY
        hints.ai_socktype = winHints[2];
        hints.ai_protocol = winHints[3];
        useHints = &hints;
    }
    addrinfo* list = nullptr;
    int result = ::getaddrinfo(node, service, useHints, &list);
    switch (result) {
    case 0: break;
    case EAI_AGAIN: return 11002;
    case EAI_BADFLAGS: return kWsaEinval;
    case EAI_FAMILY: return kWsaEafnosupport;
    case EAI_MEMORY: return 8;
    case EAI_SERVICE: return 10109;
    case EAI_SOCKTYPE: return 10044;
    case EAI_NONAME: case EAI_NODATA: case EAI_ADDRFAMILY: return 11001;
    default: return 11003;  // WSANO_RECOVERY
    }
    // Asked for no socket type, Windows answers once per address (socket type and protocol 0);
    // glibc answers once per socket type.
    const bool perAddress = !winHints || (winHints[2] == 0 && winHints[3] == 0);
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        // Answers of other families are skipped.
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        Resolved item;
        // Each record echoes the caller's hint flags, or 0 without hints.
        item.flags = winHints ? winHints[0] : 0;
        item.family = WinFamily(entry->ai_family);
        item.socktype = perAddress ? 0 : entry->ai_socktype;
        item.protocol = perAddress ? 0 : entry->ai_protocol;
        sockaddr_storage address{};
        // Copies no more than the storage holds.
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen <= sizeof(address) ? entry->ai_addrlen : sizeof(address));
        item.address.resize(entry->ai_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
        int size = int(item.address.size());
        // The buffer is already the exact size, so the conversion cannot fail on size.
        FromHost(address, item.address.data(), &size);
        if (entry->ai_canonname) item.canonicalName = entry->ai_canonname;
        if (perAddress) {
            bool seen = false;
            for (const Resolved& earlier : *results)
                seen = seen || (earlier.family == item.family && earlier.address == item.address);
            if (seen) continue;
        }
        results->push_back(std::move(item));
    }
    ::freeaddrinfo(list);
    return 0;
}

}  // namespace plat::net::host
