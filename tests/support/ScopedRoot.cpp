// A fresh, empty platform root for one test.
#include "tests/support/ScopedRoot.h"

#include "platform/root.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qvtest {

ScopedRoot::ScopedRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvroot-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    plat::SetRootFolder(m_path);
}

ScopedRoot::~ScopedRoot() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace qvtest
