// One page's image file, written as its rows arrive and renamed when complete.
#include "tools/scan/PageFile.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qvscan {

namespace fs = std::filesystem;

namespace {

struct Target {
    std::string path;
    bool exists = false;
    bool regular = true;  // a file of its own (or one to be made), not a device, pipe or folder
    bool folder = false;
};

// The name with a link followed to its target, so that a page never replaces the link itself.
Target Resolve(const std::string& name) {
    Target target;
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

std::string SystemError() { return std::strerror(errno); }

// A temporary file without a name in `folder`: it goes when it is closed, however the command ends.
std::FILE* UnnamedFile(const std::string& folder) {
    std::string pattern = folder + "/.scan-rows-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(pattern.c_str());
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) ::close(fd);
    return file;
}

}  // namespace

PageFile::PageFile(std::string name, Format format, const PageShape& shape)
    : m_name(std::move(name)), m_format(format), m_shape(shape) {}

PageFile::~PageFile() {
    if (!m_done) Abandon();
}

bool PageFile::CheckTarget(const std::string& name, std::string& error) {
    if (name.empty()) {
        if (::isatty(STDOUT_FILENO)) {
            error = "image data is not written to a terminal: name a file with -o, or redirect the output";
            return false;
        }
        return true;
    }
    const Target target = Resolve(name);
    if (target.folder) {
        error = name + " is a folder";
        return false;
    }
    if (!target.regular) {
        if (::access(target.path.c_str(), W_OK) != 0) {
            error = name + " cannot be written: " + SystemError();
            return false;
        }
        // A pipe without a reader does not open here; it is no terminal either.
        const int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const bool terminal = fd >= 0 && ::isatty(fd);
        if (fd >= 0) ::close(fd);
        if (terminal) {
            error = "image data is not written to a terminal (" + name + ")";
            return false;
        }
        return true;
    }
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

bool PageFile::CheckSpace(const std::string& name, uint64_t bytes, std::string& error) {
    const Target target = Resolve(name);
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

std::string PageFile::Label() const { return m_name.empty() ? std::string("standard output") : m_name; }

bool PageFile::Fail(const std::string& what, std::string& error) {
    error = what;
    Abandon();
    return false;
}

bool PageFile::Open(std::string& error) {
    std::string spoolFolder;
    if (m_name.empty()) {
        m_out = stdout;
        spoolFolder = fs::temp_directory_path().string();
    } else {
        const Target target = Resolve(m_name);
        m_name = target.path;
        if (!target.regular) {
            m_out = std::fopen(m_name.c_str(), "wb");
            if (!m_out) return Fail(m_name + " cannot be written: " + SystemError(), error);
            spoolFolder = fs::temp_directory_path().string();
        } else {
            // Never through a link that a previous run's .part file might have become.
            m_part = m_name + ".part";
            const int fd = ::open(m_part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                const std::string reason = SystemError();
                m_part.clear();
                return Fail(m_name + ".part cannot be written: " + reason, error);
            }
            m_out = ::fdopen(fd, "wb");
            if (!m_out) {
                ::close(fd);
                return Fail(m_part + " cannot be written: " + SystemError(), error);
            }
            m_direct = m_format == Format::Pnm;
            spoolFolder = FolderOf(m_name);
        }
    }
    if (m_direct) {
        // The height follows when the page is complete.
        if (std::fputs(PnmHeader(m_shape, 0).c_str(), m_out) < 0)
            return Fail(m_part + " cannot be written: " + SystemError(), error);
    } else {
        m_rows = UnnamedFile(spoolFolder);
        if (!m_rows) return Fail("no temporary file for the page in " + spoolFolder + ": " + SystemError(), error);
    }
    return true;
}

bool PageFile::Write(const uint8_t* rows, size_t lines, size_t stride, std::string& error) {
    std::FILE* to = m_direct ? m_out : m_rows;
    if (!to) return Fail("the page's file is not open", error);
    const size_t line = m_shape.LineBytes();
    // PBM's 1 is black: the page's set bits (white) are inverted.
    const bool invert = m_format == Format::Pnm && m_shape.bits == 1;
    if (invert) m_inverted.resize(line);
    for (size_t i = 0; i < lines; ++i) {
        if (m_lines >= UINT32_MAX) return Fail("the page has more lines than an image file holds", error);
        const uint8_t* row = rows + i * stride;
        if (invert) {
            for (size_t b = 0; b < line; ++b) m_inverted[b] = static_cast<uint8_t>(~row[b]);
            row = m_inverted.data();
        }
        if (std::fwrite(row, 1, line, to) != line)
            return Fail((m_direct ? m_part : Label()) + ": " + SystemError(), error);
        ++m_lines;
    }
    return true;
}

bool PageFile::CopyRows(std::FILE* out, std::string& error) {
    std::vector<char> chunk(size_t(1) << 16);
    for (;;) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), m_rows);
        if (n > 0 && std::fwrite(chunk.data(), 1, n, out) != n) {
            error = SystemError();
            return false;
        }
        if (n < chunk.size()) break;
    }
    if (std::ferror(m_rows)) {
        error = "a row of the page could not be read back";
        return false;
    }
    return true;
}

bool PageFile::Commit(std::string& error) {
    if (!m_out) return Fail("the page's file is not open", error);
    const unsigned height = static_cast<unsigned>(m_lines);
    const std::string where = m_part.empty() ? Label() : m_part;
    if (m_direct) {
        if (std::fflush(m_out) != 0 || std::fseek(m_out, 0, SEEK_SET) != 0 ||
            std::fputs(PnmHeader(m_shape, height).c_str(), m_out) < 0 || std::fflush(m_out) != 0)
            return Fail(where + ": " + SystemError(), error);
    } else {
        if (std::fflush(m_rows) != 0 || std::fseek(m_rows, 0, SEEK_SET) != 0)
            return Fail("the page's rows could not be read back: " + SystemError(), error);
        std::string reason;
        bool written = false;
        if (m_format == Format::Png) {
            written = WritePngFrom(m_rows, m_out, m_shape, height, reason);
        } else {
            written = std::fputs(PnmHeader(m_shape, height).c_str(), m_out) >= 0 && CopyRows(m_out, reason) &&
                      std::fflush(m_out) == 0;
            if (!written && reason.empty()) reason = SystemError();
        }
        if (!written) return Fail(where + ": " + reason, error);
        std::fclose(m_rows);
        m_rows = nullptr;
    }
    if (m_out == stdout) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Fail(where + ": " + SystemError(), error);
    } else {
        std::FILE* out = m_out;
        m_out = nullptr;
        if (std::fclose(out) != 0) return Fail(where + ": " + SystemError(), error);
    }
    m_out = nullptr;
    if (!m_part.empty()) {
        if (std::rename(m_part.c_str(), m_name.c_str()) != 0)
            return Fail(m_part + " could not be renamed to " + m_name + ": " + SystemError(), error);
        m_part.clear();
    }
    m_done = true;
    return true;
}

void PageFile::Abandon() {
    if (m_rows) std::fclose(m_rows);
    m_rows = nullptr;
    if (m_out && m_out != stdout) std::fclose(m_out);
    m_out = nullptr;
    if (!m_part.empty()) ::unlink(m_part.c_str());
    m_part.clear();
    m_done = true;
}

}  // namespace qvscan
