// Whether a device address lies on a subnet of this computer's active adapters; host name lookup.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace QVUtils {

// Static routines without state: reentrant. Each call starts and stops WinSock for itself.
class CNetworkUtils {
public:
    // True when the address (IPv4 or IPv6 text) agrees, under the prefix length, with a prefix of
    // an adapter whose operational status is up. False on every failure.
    static bool IsOnSubnet(const std::u16string& ipAddress);
    // Resolves the name: the last IPv4 address as text and every IPv6 address text in order. Both
    // outputs are cleared first and stay empty on failure or for an empty name.
    static void GetIpAddrByHost(const std::u16string& hostName, std::u16string& ipv4Address,
                                std::vector<std::u16string>& ipv6Addresses);
};

}  // namespace QVUtils
