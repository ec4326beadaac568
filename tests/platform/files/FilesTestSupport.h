// Small helpers of the file tests.
#pragma once

#include <windows.h>

#include "tests/support/BinaryFiles.h"

#include <string>

namespace filestest {

using qvtest::ReadBytes;
using qvtest::WriteBytes;
// The program file of this test, for starting it again as a child.
std::string SelfPath();

}  // namespace filestest
