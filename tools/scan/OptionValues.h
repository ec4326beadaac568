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
// The options both commands read alike: -o/--output-file NAME, and -b/--batch[=PATTERN] (the
// pattern only attached, as scanimage takes it). False with the option's message.
bool TakeFileName(const qvkit::GivenOption& option, std::string& name, std::string& error);
bool TakeBatch(const qvkit::GivenOption& option, bool& batch, std::string& pattern, std::string& error);

}  // namespace qvscan
