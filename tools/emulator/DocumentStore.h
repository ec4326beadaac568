// The emulated device's documents: files of folders (later ones over earlier), overlaid by what
// clients PUT and POST.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvemu {

struct Document {
    std::string body;
    std::string etag;  // a strong ETag with its quotes
};

// Thread-safe: every operation holds the store's lock for its own duration.
class DocumentStore {
public:
    // The largest document file read from the folder.
    static constexpr std::uintmax_t kMaxFileSize = 64u << 20;

    explicit DocumentStore(std::vector<std::string> folders);

    // The document at a URI path ("/Scan/ScanCaps.xml"): one PUT or POSTed to that path, else the
    // file of the last folder that has it. None for a path with an empty, "." or ".." segment or a
    // backslash.
    std::optional<Document> Get(const std::string& path);
    // Replaces (or creates) the document at the path; false for a path Get would refuse.
    bool Put(const std::string& path, const std::string& body);
    // Stores the body as a new document below the path ("/Scan/Jobs" -> "/Scan/Jobs/1", "/2", ...)
    // and gives its path; empty for a path Get would refuse.
    std::string Post(const std::string& path, const std::string& body);

    static std::string ETagOf(const std::string& body);
    static bool SafePath(const std::string& path);

private:
    std::vector<std::string> m_folders;
    std::mutex m_lock;
    std::map<std::string, std::string> m_written;
    std::map<std::string, unsigned> m_posted;  // next number per collection path
};

}  // namespace qvemu
