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

}  // namespace filestest
