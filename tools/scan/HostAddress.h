// The numeric address of a device named "host:port", for the device record the scan command lays
// out (the record holds an address, not a name). Reentrant.
#pragma once

#include <string>

namespace qvscan {

// "host:port" (a host name, an IPv4 address or "[v6]") as "address:port" with the host's first
// address ("[v6]:port" for IPv6). False with the resolver's reason.
bool NumericAddress(const std::string& address, std::string& numeric, std::string& error);

}  // namespace qvscan
