// The emulated device's documents: files of folders, overlaid by what clients PUT and POST.
#include "tools/emulator/DocumentStore.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qvemu {

DocumentStore::DocumentStore(std::vector<std::string> folders) : m_folders(std::move(folders)) {}

// Accepts a path of 2 to 4096 characters that starts with '/' and whose every '/'-separated
// segment is non-empty and neither "." nor "..". "/Scan/ScanCaps.xml" passes, while "//a" and
// "/a/" fail on their empty segment. The loop runs while start <= size, so the segment after the
// last '/' is checked too.
bool DocumentStore::SafePath(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.size() > 4096) return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    for (char c : path)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

std::string DocumentStore::ETagOf(const std::string& body) {
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : body) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char text[24];
    // Sixteen hex digits between quotes make 18 characters, which fit in text together with the
    // terminator.
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

std::optional<Document> DocumentStore::Get(const std::string& path) {
    if (!SafePath(path)) return std::nullopt;
    std::lock_guard<std::mutex> hold(m_lock);
    auto written = m_written.find(path);
    if (written != m_written.end()) return Document{written->second, ETagOf(written->second)};
    std::filesystem::path file;
    std::error_code ec;
    // Folders are searched from the last one back, so a later folder's file wins. Directories and
    // entries whose check fails are skipped.
    for (auto folder = m_folders.rbegin(); folder != m_folders.rend() && file.empty(); ++folder) {
        // The leading '/' is dropped because appending an absolute path to a filesystem::path
        // would replace the folder instead of going below it.
        const std::filesystem::path candidate = std::filesystem::path(*folder) / path.substr(1);
        if (std::filesystem::is_regular_file(candidate, ec)) file = candidate;
    }
    if (file.empty()) return std::nullopt;
    std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxFileSize) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Document{body, ETagOf(body)};
}

bool DocumentStore::Put(const std::string& path, const std::string& body) {
    if (!SafePath(path)) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    m_written[path] = body;
    return true;
}

std::string DocumentStore::Post(const std::string& path, const std::string& body) {
    if (!SafePath(path)) return std::string();
    std::lock_guard<std::mutex> hold(m_lock);
    // The count starts at zero, so the first POST to "/Scan/Jobs" gives "/Scan/Jobs/1". A document
    // already PUT at that path is overwritten.
    unsigned number = ++m_posted[path];
    std::string created = path + (path.back() == '/' ? "" : "/") + std::to_string(number);
    m_written[created] = body;
    return created;
}

}  // namespace qvemu
