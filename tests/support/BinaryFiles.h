// Whole-file reads and writes through the platform's file API, for tests.
#pragma once

#include <string>

namespace qvtest {

// Writes the bytes as the whole file (created or truncated); false on any failure.
bool WriteBytes(const std::u16string& path, const std::string& bytes);
// The whole file, or "<error N>" with the last error when it cannot be opened.
std::string ReadBytes(const std::u16string& path);
// A UTF-16 log file as narrow text (characters outside ASCII as "?"), read while its writer may
// still hold it; empty when it cannot be opened.
std::string ReadLogText(const std::u16string& path);

}  // namespace qvtest
