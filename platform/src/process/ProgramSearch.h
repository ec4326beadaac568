// Finding the program a command line names, as CreateProcessW does (inside the platform layer).
// Reentrant.
#pragma once

#include "win/types.h"

#include <string>
#include <string_view>

namespace plat::process {

// With an application name: that file (made full against the current folder; no search, nothing
// appended). Without one: the command line's first token: a quoted one up to its closing quote;
// an unquoted one up to the first blank, and when no such file exists, up to each following
// blank in turn ("C:\Program Files\x y" tries "C:\Program", then "C:\Program Files\x", ...). A
// name whose last part has no extension gets ".exe". A name without a folder is searched in the
// folder of this program, the current folder, "C:\Windows\System32", "C:\Windows\System",
// "C:\Windows" and the folders of PATH, in that order. Names resolve ignoring case (platform/paths.h).
// ERROR_SUCCESS with the host path of a regular file, ERROR_FILE_NOT_FOUND, or the error of a path
// that cannot name a file here.
DWORD FindProgram(const char16_t* applicationName, std::u16string_view commandLine, std::string& hostPath);

}  // namespace plat::process
