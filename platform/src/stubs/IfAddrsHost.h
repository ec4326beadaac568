// The host's network interfaces for the IP helper, kept apart from the Windows headers (the host's
// socket records share names with the Windows ones). Stateless: thread-safe.
#pragma once

#include <string>
#include <vector>

namespace plat::iphlp::host {

struct Address {
    bool ipv6 = false;
    unsigned char bytes[16] = {};  // network order; 4 used for IPv4
    unsigned prefixLength = 0;     // the netmask's length
    unsigned scopeId = 0;          // IPv6 only
};

struct Interface {
    std::string name;
    unsigned index = 0;
    bool up = false;        // up and running
    bool loopback = false;
    unsigned mtu = 0;
    unsigned char mac[8] = {};
    unsigned macLength = 0;
    std::vector<Address> addresses;
};

// The interfaces in the host's order; false (errno kept) when the list cannot be read.
bool ListInterfaces(std::vector<Interface>* interfaces);

}  // namespace plat::iphlp::host
