// The host's network interfaces for the IP helper, read with getifaddrs.
#include "IfAddrsHost.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace plat::iphlp::host {

namespace {

unsigned MaskLength(const unsigned char* mask, size_t size) {
    unsigned length = 0;
    for (size_t i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if ((mask[i] >> bit) & 1) {
                ++length;
            } else {
                return length;
            }
        }
    }
    return length;
}

// Returns the entry with this name, or appends a new one at the end. Interfaces therefore keep the
// order in which getifaddrs first names them. The index is 0 when if_nametoindex cannot resolve
// the name.
Interface& Find(std::vector<Interface>& list, const char* name) {
    for (Interface& item : list) {
        if (item.name == name) return item;
    }
    list.emplace_back();
    Interface& item = list.back();
    item.name = name;
    item.index = if_nametoindex(name);
    return item;
}

// Asks the kernel for the MTU with SIOCGIFMTU on a throwaway datagram socket, and gives 0 when the
// socket or the ioctl fails. The memset together with the IFNAMSIZ - 1 copy keeps the name
// terminated.
unsigned Mtu(const char* name) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    struct ifreq request;
    std::memset(&request, 0, sizeof(request));
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    unsigned mtu = ioctl(fd, SIOCGIFMTU, &request) == 0 ? static_cast<unsigned>(request.ifr_mtu) : 0;
    close(fd);
    return mtu;
}

}  // namespace

// getifaddrs gives one entry for each address of each interface, so one name comes several times.
// Each entry adds to the same Interface: AF_PACKET supplies the MAC, and AF_INET and AF_INET6 each
// append an Address.
bool ListInterfaces(std::vector<Interface>* interfaces) {
    interfaces->clear();
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name) continue;
        Interface& item = Find(*interfaces, entry->ifa_name);
        // Both IFF_UP and IFF_RUNNING must be set for up to be true.
        item.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // An entry without an address still creates the interface and sets its flags before it is
        // skipped.
        if (!entry->ifa_addr) continue;
        int family = entry->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
            // The MAC is clamped to the 8 bytes that mac holds.
            item.macLength = link->sll_halen > 8 ? 8 : link->sll_halen;
            std::memcpy(item.mac, link->sll_addr, item.macLength);
        } else if (family == AF_INET) {
            Address address;
            std::memcpy(address.bytes, &reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
            if (entry->ifa_netmask) {
                const auto* mask = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_netmask);
                address.prefixLength = MaskLength(reinterpret_cast<const unsigned char*>(&mask->sin_addr), 4);
            }
            item.addresses.push_back(address);
        } else if (family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(entry->ifa_addr);
            Address address;
            address.ipv6 = true;
            std::memcpy(address.bytes, &in6->sin6_addr, 16);
            address.scopeId = in6->sin6_scope_id;
            if (entry->ifa_netmask) {
                const auto* mask = reinterpret_cast<const struct sockaddr_in6*>(entry->ifa_netmask);
                address.prefixLength = MaskLength(reinterpret_cast<const unsigned char*>(&mask->sin6_addr), 16);
            }
            item.addresses.push_back(address);
        }
    }
    freeifaddrs(list);
    // The MTU is read once per interface rather than once per entry, after the list is freed.
    for (Interface& item : *interfaces) item.mtu = Mtu(item.name.c_str());
    return true;
}

}  // namespace plat::iphlp::host
