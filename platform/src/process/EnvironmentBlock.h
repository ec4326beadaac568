// Reading a Windows environment block (inside the platform layer). Reentrant.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plat::process {

// The "name=value" entries of a block ended by an empty entry, UTF-16 or code page 1252, in UTF-8;
// the per-drive "=C:=..." entries are left out.
std::vector<std::pair<std::string, std::string>> ReadBlock(const void* block, bool unicode);

}  // namespace plat::process
