// A private platform root.
#include "tools/commandkit/PrivateRoot.h"

#include "platform/root.h"

#include <cstdlib>
#include <filesystem>

namespace qvkit {

PrivateRoot::PrivateRoot() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "qvroot-XXXXXX").string();
    if (ec || !::mkdtemp(pattern.data())) return;
    m_path = pattern;
    plat::SetRootFolder(m_path);
}

PrivateRoot::~PrivateRoot() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace qvkit
