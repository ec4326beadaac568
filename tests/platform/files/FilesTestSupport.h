// Small helpers of the file tests.
#pragma once

#include <windows.h>

#include "tests/support/BinaryFiles.h"

#include <string>
#include <vector>

namespace filestest {

using qvtest::ReadBytes;
using qvtest::WriteBytes;
// The program file of this test, for starting it again as a child.
std::string SelfPath();
// Runs this test program with the arguments and waits for it: its exit code, or -1.
int RunSelf(const std::vector<std::string>& arguments);
// Runs a shell command in a child (`sh -c`) in the host folder `folder`, as a program on the host
// would change the files there, and waits for it: its exit code, or -1.
int RunOnHost(const std::string& folder, const std::string& command);

}  // namespace filestest
