// Joins a program's arguments into a Windows command line. Reentrant.
#pragma once

#include <string>
#include <vector>

namespace plat::system {

// Arguments joined by blanks; one that is empty or holds a blank, tab, newline or quote is quoted
// so that the Windows argument rules (CommandLineToArgvW) read it back unchanged.
std::u16string JoinArguments(const std::vector<std::u16string>& arguments);

}  // namespace plat::system
