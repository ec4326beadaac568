// The installation's folders relative to the running program.
#include "tools/commandkit/Installation.h"

#include <filesystem>

#ifndef QV_BIN_TO_PRIVATE
#error "QV_BIN_TO_PRIVATE (bin/ to lib/<project>/) is given by the build"
#endif

namespace qvkit {

namespace {

// Returns empty when the program folder cannot be read, rather than a path relative to the current
// folder. lexically_normal folds ".." parts, so bin/../lib/x becomes lib/x.
std::string Beside(const char* relative) {
    const std::string bin = ProgramFolder();
    if (bin.empty()) return std::string();
    return (std::filesystem::path(bin) / relative).lexically_normal().string();
}

}  // namespace

std::string ProgramFolder() {
    std::error_code ec;
    // /proc/self/exe names the executable with its links resolved. Without /proc, ec is set and
    // the folder is empty.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

std::string PrivateFolder() { return Beside(QV_BIN_TO_PRIVATE); }

std::string DataFolder() { return Beside(QV_BIN_TO_DATA); }

std::string PrivatePath(const std::string& file) { return PrivateFolder() + "/" + file; }

}  // namespace qvkit
