// The option values the scan and acquire commands check alike: whole numbers, millimetres, output
// and batch file names. Pure functions; reentrant.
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
// -o names one page's file, --batch every page's: an -o (`outputFile` not empty) with --batch is
// refused, named as `batchOption` (the option given that makes a batch, such as "--batch-print").
// False with the message.
bool CheckOutputOrBatch(const std::string& outputFile, bool batch, const std::string& batchOption, std::string& error);
// The extension of a file name's last part, in lower case and without its dot ("" for none).
std::string ExtensionOf(const std::string& name);

}  // namespace qvscan
