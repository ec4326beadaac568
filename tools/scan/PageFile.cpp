// One page's image file, written as its rows arrive and renamed when complete.
#include "tools/scan/PageFile.h"

#include "tools/commandkit/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qvscan {

namespace fs = std::filesystem;

namespace {

std::string SystemError() { return std::strerror(errno); }

// A temporary file without a name in `folder`: it goes when it is closed, however the command ends.
std::FILE* UnnamedFile(const std::string& folder) {
    // mkostemp fills in the X's in `pattern`, and the file is unlinked at once, so only the open
    // stream keeps it; it vanishes on close or when the process dies.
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

// A page neither committed nor abandoned loses its .part file here.
PageFile::~PageFile() {
    if (!m_done) Abandon();
}

std::string PageFile::Label() const { return m_name.empty() ? std::string("standard output") : m_name; }

// Every failure abandons the page, so its .part file is gone and later calls find the file not
// open.
bool PageFile::Fail(const std::string& what, std::string& error) {
    error = what;
    Abandon();
    return false;
}

bool PageFile::Open(std::string& error) {
    std::string spoolFolder;
    // Standard output cannot be sought back, so the page is spooled in the temporary folder and
    // written out whole on Commit.
    if (m_name.empty()) {
        m_out = stdout;
        spoolFolder = fs::temp_directory_path().string();
    } else {
        const qvkit::OutputTarget target = qvkit::ResolveOutput(m_name);
        m_name = target.path;
        // A target that is not a regular file is opened under its own name and spooled like
        // standard output.
        if (!target.regular) {
            m_out = std::fopen(m_name.c_str(), "wb");
            if (!m_out) return Fail(m_name + " cannot be written: " + SystemError(), error);
            spoolFolder = fs::temp_directory_path().string();
        } else {
            std::string reason;
            // A regular file is written as NAME.part and renamed on Commit, so NAME only appears
            // once the page is complete.
            m_out = qvkit::CreatePartFile(m_name + ".part", "wb", reason);
            if (!m_out) return Fail(reason, error);
            m_part = m_name + ".part";
            // Only PNM goes straight into the .part, because the fixed-width height in its header
            // can be rewritten in place; PNG needs the height before the rows, so its rows are
            // spooled in the output's folder.
            m_direct = m_format == Format::Pnm;
            spoolFolder = qvkit::FolderOf(m_name);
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
    // The inverted copy holds one line and is reused for every row.
    if (invert) m_inverted.resize(line);
    for (size_t i = 0; i < lines; ++i) {
        // Commit turns the count into an unsigned height, so a page stops at UINT32_MAX lines.
        if (m_lines >= UINT32_MAX) return Fail("the page has more lines than an image file holds", error);
        // `stride` may exceed the line; only LineBytes() bytes of each row are kept, e.g. 2 bytes
        // of a 10-pixel bitmap row.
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
    // Rows are copied in 64 KiB chunks. A read shorter than a chunk means the end or an error, and
    // ferror after the loop tells the two apart.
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
    // Write stops m_lines at UINT32_MAX, so the cast does not wrap.
    const unsigned height = static_cast<unsigned>(m_lines);
    const std::string where = m_part.empty() ? Label() : m_part;
    if (m_direct) {
        // Flushing before the seek pushes the buffered rows out; the new header, the same length
        // as the placeholder, then overwrites it byte for byte.
        if (std::fflush(m_out) != 0 || std::fseek(m_out, 0, SEEK_SET) != 0 ||
            std::fputs(PnmHeader(m_shape, height).c_str(), m_out) < 0 || std::fflush(m_out) != 0)
            return Fail(where + ": " + SystemError(), error);
    } else {
        // The spooled rows are read back from their start.
        if (std::fflush(m_rows) != 0 || std::fseek(m_rows, 0, SEEK_SET) != 0)
            return Fail("the page's rows could not be read back: " + SystemError(), error);
        std::string reason;
        bool written = false;
        if (m_format == Format::Png) {
            written = WritePngFrom(m_rows, m_out, m_shape, height, reason);
        } else {
            written = std::fputs(PnmHeader(m_shape, height).c_str(), m_out) >= 0 && CopyRows(m_out, reason) &&
                      std::fflush(m_out) == 0;
            // When fputs or the flush fails, errno gives the reason.
            if (!written && reason.empty()) reason = SystemError();
        }
        if (!written) return Fail(where + ": " + reason, error);
        std::fclose(m_rows);
        m_rows = nullptr;
    }
    // Standard output is flushed, never closed.
    if (m_out == stdout) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Fail(where + ": " + SystemError(), error);
    } else {
        std::FILE* out = m_out;
        // m_out is cleared before fclose, so that Fail's Abandon does not close it a second time.
        m_out = nullptr;
        if (std::fclose(out) != 0) return Fail(where + ": " + SystemError(), error);
    }
    m_out = nullptr;
    if (!m_part.empty()) {
        // The rename puts the complete page under its final name; on failure, Abandon removes the
        // .part.
        if (std::rename(m_part.c_str(), m_name.c_str()) != 0)
            return Fail(m_part + " could not be renamed to " + m_name + ": " + SystemError(), error);
        m_part.clear();
    }
    // Marks the page done, so the destructor leaves it alone.
    m_done = true;
    return true;
}

void PageFile::Abandon() {
    if (m_rows) std::fclose(m_rows);
    m_rows = nullptr;
    // Standard output stays open.
    if (m_out && m_out != stdout) std::fclose(m_out);
    m_out = nullptr;
    // Removing the .part leaves no partial page under any name.
    if (!m_part.empty()) ::unlink(m_part.c_str());
    m_part.clear();
    m_done = true;
}

}  // namespace qvscan
