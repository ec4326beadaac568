// The numeric address of a device named "host:port".
#include "tools/scan/HostAddress.h"

#include <netdb.h>
#include <sys/socket.h>

namespace qvscan {

bool NumericAddress(const std::string& address, std::string& numeric, std::string& error) {
    // The last colon splits off the port, so "[v6]:9100" gives host "[v6]" and port ":9100"; the
    // port text is not checked.
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        error = address + ": no port";
        return false;
    }
    std::string host = address.substr(0, colon);
    // Brackets are stripped only when they enclose at least one character.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints = {};
    // Asking for stream sockets gives one entry per address; the family is left open, so the first
    // may be IPv4 or IPv6.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0 || !found) {
        error = host + ": " + (status != 0 ? ::gai_strerror(status) : "no address");
        return false;
    }
    char text[NI_MAXHOST] = {};
    const int named = ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    // The family is read before `found` is freed.
    const bool v6 = found->ai_family == AF_INET6;
    ::freeaddrinfo(found);
    if (named != 0) {
        error = host + ": " + ::gai_strerror(named);
        return false;
    }
    // Built piece by piece: GCC 12 warns falsely (-Wrestrict) about a literal added to a temporary.
    numeric.clear();
    if (v6) numeric += '[';
    numeric += text;
    if (v6) numeric += ']';
    // The port, colon included, is copied from the input as given.
    numeric += address.substr(colon);
    return true;
}

}  // namespace qvscan
