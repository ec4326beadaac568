// The file that the concurrency tests of the profile functions rewrite, and its check.
#pragma once

#include <string>

namespace initest {

constexpr int kFillKeys = 2500;  // about 70 KB: more than one read of the file's bytes

// The text of the test file: a section whose value's length changes with `longHead` (so every
// rewrite moves the rest of the file), kFillKeys keys, and a last section.
std::string TestFileText(bool longHead);
// One read of the file through the profile functions: true when every key of the middle section is there.
bool ReadsWhole(const std::u16string& path);

}  // namespace initest
