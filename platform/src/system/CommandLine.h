// Joins a program's arguments into a Windows command line and splits one back. Reentrant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat::system {

// Arguments joined by blanks; one that is empty or holds a blank, tab, newline or quote is quoted
// so that the Windows argument rules (CommandLineToArgvW) read it back unchanged.
std::u16string JoinArguments(const std::vector<std::u16string>& arguments);

// The arguments of a Windows command line as the C runtime hands them to main (the rules of
// CommandLineToArgvW): the program name ends at the first blank or tab outside quotes and takes
// quotes without escapes; in the arguments after it 2n backslashes before a quote give n and
// toggle quoting, 2n+1 give n and a literal quote, and "" inside quotes is a literal quote.
std::vector<std::u16string> SplitArguments(std::u16string_view line);

// The text of the command line a process was started with by CreateProcessW, when the platform
// passed one to this program (QV_COMMAND_LINE) and it is the one its arguments came from.
const char* const kCommandLineVariable = "QV_COMMAND_LINE";

}  // namespace plat::system
