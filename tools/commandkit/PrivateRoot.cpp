// A private platform root.
#include "tools/commandkit/PrivateRoot.h"

#include "platform/root.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace qvkit {

namespace {

// The private roots that live, in the order they were made.
std::vector<const PrivateRoot*>& Living() {
    static std::vector<const PrivateRoot*> roots;
    return roots;
}

}  // namespace

PrivateRoot::PrivateRoot() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "qvroot-XXXXXX").string();
    if (ec || !::mkdtemp(pattern.data())) return;
    m_path = pattern;
    plat::SetRootFolder(m_path);
    Living().push_back(this);
}

PrivateRoot::~PrivateRoot() {
    if (m_path.empty()) return;
    std::vector<const PrivateRoot*>& living = Living();
    const bool last = !living.empty() && living.back() == this;
    std::erase(living, this);
    // The process leaves the root before it goes: for the one made before it, when that still
    // lives (a root of one case inside a test's own); else it stays on this path, which the
    // platform does not make again.
    if (last && !living.empty() && plat::RootFolder() == m_path) plat::SetRootFolder(living.back()->m_path);
    // What a process that has not yet seen the removal writes meanwhile is removed on a second pass.
    std::error_code ec;
    for (int pass = 0; pass < 3 && std::filesystem::exists(m_path, ec); ++pass) std::filesystem::remove_all(m_path, ec);
}

}  // namespace qvkit
