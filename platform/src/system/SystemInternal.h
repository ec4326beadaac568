// Internal helpers shared by the system-information sources.
#pragma once

#include <string>

namespace plat::system {

// The NetBIOS-style computer name: the host name up to its first dot, upper case, at most 15
// characters.
std::u16string ComputerName();

}  // namespace plat::system
