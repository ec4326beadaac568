// The option values the scan and acquire commands check alike: whole numbers, millimetres and
// batch file names. Pure functions; reentrant.
#pragma once

#include "tools/commandkit/CommandLine.h"

#include <string>

namespace qvscan {

using qvkit::ParseWholeNumber;
// Millimetres from 0 to 10000 (digits and a point).
bool ParseMillimetres(const std::string& text, double& value);
// A batch file name with exactly one "%d"; any other "%" only as "%%".
bool ValidBatchPattern(const std::string& pattern);

}  // namespace qvscan
