// Where the commands' pages go: the checks before the work, and the .part files.
#include "tools/commandkit/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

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

// The longest name the file system of `folder` takes (255 when it does not say).
uint64_t NameMax(const std::string& folder) {
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<uint64_t>(longest) : 255;
}

// A file's name within the file system's limits: its last part against its folder's longest name,
// the whole against the longest path.
bool CheckNameLength(const std::string& name, uint64_t nameMax, std::string& error) {
    const uint64_t last = fs::path(name).filename().string().size();
    if (last <= nameMax && name.size() < PATH_MAX) return true;
    error = "the name " + name + " is too long: " +
            (last > nameMax ? "its file system takes names of up to " + std::to_string(nameMax) + " bytes"
                            : "a path takes up to " + std::to_string(PATH_MAX - 1) + " bytes");
    return false;
}

// A page's NAME.part: nothing in its place, or a file that can be written over.
bool CheckPart(const std::string& part, std::string& error) {
    struct stat info = {};
    if (::lstat(part.c_str(), &info) != 0) return true;
    if (S_ISDIR(info.st_mode)) {
        error = part + " is a folder";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = part + " is no file (a link, device or pipe): a page's .part file is never written through one";
        return false;
    }
    if (::access(part.c_str(), W_OK) != 0) {
        error = part + " cannot be written: " + SystemError();
        return false;
    }
    return true;
}

// One page's name, checked in full.
bool CheckPageName(const std::string& name, const char* command, std::string& error) {
    if (!(command ? CheckOutputFile(name, command, error) : CheckOutputTarget(name, error))) return false;
    const OutputTarget target = ResolveOutput(name);
    if (name.empty() || !target.regular) return true;  // standard output, a device or a pipe: no .part file
    const uint64_t nameMax = NameMax(FolderOf(target.path));
    const std::string part = target.path + ".part";
    return CheckNameLength(target.path, nameMax, error) && CheckNameLength(part, nameMax, error) &&
           CheckPart(part, error);
}

// A folder of a run's pages, read once.
struct PageFolder {
    bool listed = false;  // a folder that can be written, whose entries are all in `entries`
    std::unordered_set<std::string> entries;
    uint64_t nameMax = 255;
};

void ReadPageFolder(const std::string& folder, PageFolder& read) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ::access(folder.c_str(), W_OK | X_OK) != 0) return;
    for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec))
        read.entries.insert(entry->path().filename().string());
    read.listed = !ec;
    read.nameMax = NameMax(folder);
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

bool CheckOutputNames(long pages, const std::function<std::string(long)>& nameOf, const char* command,
                      std::string& error) {
    std::unordered_map<std::string, PageFolder> folders;
    for (long page = 0; page < pages; ++page) {
        const std::string name = nameOf(page);
        if (name.empty()) {
            if (!CheckPageName(name, command, error)) return false;
            continue;
        }
        const auto [at, fresh] = folders.try_emplace(FolderOf(name));
        PageFolder& folder = at->second;
        if (fresh) ReadPageFolder(at->first, folder);
        const std::string last = fs::path(name).filename().string();
        if (folder.listed && folder.entries.count(last) == 0 && folder.entries.count(last + ".part") == 0) {
            // Neither the page nor its .part is there, in a folder that can be written: only the
            // names' lengths remain.
            if (!CheckNameLength(name, folder.nameMax, error) ||
                !CheckNameLength(name + ".part", folder.nameMax, error))
                return false;
            continue;
        }
        if (!CheckPageName(name, command, error)) return false;
    }
    return true;
}

std::string SizeText(uint64_t bytes, bool roundUp) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    size_t unit = 0;
    uint64_t size = 1024;
    while (unit + 1 < std::size(kUnits) && bytes / size >= 1024) {
        size <<= 10;
        ++unit;
    }
    uint64_t whole = bytes / size;
    const uint64_t rest = bytes % size;  // below 2^60: ten times it fits
    uint64_t tenths = rest * 10 / size;
    if (roundUp && rest * 10 % size != 0 && ++tenths == 10) {
        tenths = 0;
        ++whole;
    }
    return std::to_string(whole) + "." + std::to_string(tenths) + " " + kUnits[unit];
}

bool CheckOutputSpace(const std::string& name, uint64_t bytes, std::string& error) {
    const OutputTarget target = ResolveOutput(name);
    const std::string folder =
        name.empty() || !target.regular ? fs::temp_directory_path().string() : FolderOf(target.path);
    struct statvfs info = {};
    if (::statvfs(folder.c_str(), &info) != 0) return true;  // nothing known: the writes will tell
    const uint64_t free = uint64_t(info.f_bavail) * info.f_frsize;
    if (bytes <= free) return true;
    error = "the page may take up to " + SizeText(bytes, true) + ", more than the " + SizeText(free, false) +
            " free in " + folder + ": scan a smaller area or at a lower resolution";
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
        const int cause = errno;
        error = part + " cannot be written: " + SystemError();
        ::close(fd);
        errno = cause;
    }
    return file;
}

}  // namespace qvkit
