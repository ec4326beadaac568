// Copies the answer files of the connection tests into the test's own root, so that every test
// program opens its own copies (the simulated device opens them exclusively).
#pragma once

#include "tests/support/ScopedRoot.h"

#include <filesystem>
#include <string>

namespace qvtest {

// The host path of the copy, "<root>/answers".
inline std::u16string CopyAnswerFolder(const ScopedRoot& root, const std::string& source) {
    std::filesystem::path target = std::filesystem::path(root.Path()) / "answers";
    std::filesystem::copy(source, target, std::filesystem::copy_options::recursive);
    std::string text = target.string();
    return std::u16string(text.begin(), text.end());
}

}  // namespace qvtest
