// Where the commands' pages go: the checks before the work, and the .part files.
#include "tools/commandkit/OutputFile.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qvkit {

namespace fs = std::filesystem;

namespace {

std::string SystemError() { return std::strerror(errno); }

// A file's folder exists and can be written.
bool CheckFolder(const std::string& name, const OutputTarget& target, std::string& error) {
    const std::string folder = FolderOf(target.path);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = "the folder " + folder + " of " + name + " does not exist";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "the folder " + folder + " of " + name + " cannot be written: " + SystemError();
        return false;
    }
    return true;
}

}  // namespace

OutputTarget ResolveOutput(const std::string& name) {
    OutputTarget target;
    target.path = name;
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    if (ec || !fs::exists(status)) return target;
    target.exists = true;
    target.folder = fs::is_directory(status);
    target.regular = fs::is_regular_file(status);
    if (target.regular && fs::is_symlink(fs::symlink_status(name, ec))) {
        const fs::path real = fs::canonical(name, ec);
        if (!ec) target.path = real.string();
    }
    return target;
}

std::string FolderOf(const std::string& path) {
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

bool CheckOutputTarget(const std::string& name, std::string& error) {
    if (name.empty()) {
        if (::isatty(STDOUT_FILENO)) {
            error = "image data is not written to a terminal: name a file with -o, or redirect the output";
            return false;
        }
        return true;
    }
    const OutputTarget target = ResolveOutput(name);
    if (target.folder) {
        error = name + " is a folder";
        return false;
    }
    if (!target.regular) {
        if (::access(target.path.c_str(), W_OK) != 0) {
            error = name + " cannot be written: " + SystemError();
            return false;
        }
        // A pipe is no terminal, and is not opened here: a reader that waits on it would take
        // this open and close for its end of file, and the page would find no reader.
        std::error_code ec;
        if (fs::is_fifo(target.path, ec)) return true;
        const int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const bool terminal = fd >= 0 && ::isatty(fd);
        if (fd >= 0) ::close(fd);
        if (terminal) {
            error = "image data is not written to a terminal (" + name + ")";
            return false;
        }
        return true;
    }
    return CheckFolder(name, target, error);
}

bool CheckOutputFile(const std::string& name, const char* command, std::string& error) {
    const OutputTarget target = ResolveOutput(name);
    if (target.folder) {
        error = name + " is a folder";
        return false;
    }
    if (name.empty() || !target.regular) {
        error = (name.empty() ? std::string("standard output") : name) + " is no file: " + command +
                " writes each page to a file of its own";
        return false;
    }
    return CheckFolder(name, target, error);
}

bool CheckOutputSpace(const std::string& name, uint64_t bytes, std::string& error) {
    const OutputTarget target = ResolveOutput(name);
    const std::string folder =
        name.empty() || !target.regular ? fs::temp_directory_path().string() : FolderOf(target.path);
    struct statvfs info = {};
    if (::statvfs(folder.c_str(), &info) != 0) return true;  // nothing known: the writes will tell
    const uint64_t free = uint64_t(info.f_bavail) * info.f_frsize;
    if (bytes <= free) return true;
    error = "the page may take up to " + std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB, more than the " +
            std::to_string(free >> 20) + " MiB free in " + folder + ": scan a smaller area or at a lower resolution";
    return false;
}

std::FILE* CreatePartFile(const std::string& part, const char* mode, std::string& error) {
    const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = part + " cannot be written: " + SystemError();
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) {
        error = part + " cannot be written: " + SystemError();
        ::close(fd);
    }
    return file;
}

}  // namespace qvkit
