// Small helpers of the file tests: whole-file reads and writes through the Windows calls.
#pragma once

#include <windows.h>

#include <string>

namespace filestest {

// Creates (or replaces) a file with the given bytes; false when any call fails.
bool WriteBytes(const std::u16string& path, const std::string& bytes);
// The bytes of a file, or "<error N>" when it cannot be opened.
std::string ReadBytes(const std::u16string& path);
// The program file of this test, for starting it again as a child.
std::string SelfPath();

}  // namespace filestest
