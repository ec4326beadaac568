// Text records under the platform root shared by the scripted stand-ins (see RecordFile.h).
#include "RecordFile.h"

#include "platform/root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace plat::records {

// Each character is handled on its own, so a value always fits on one line. For example, a\nb
// (with a real line feed) becomes a, backslash, n, b.
std::string Escape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// The inverse of Escape; an unknown escape yields the character itself, so backslash-x becomes x.
std::string Unescape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // A lone backslash at the very end is kept as it is.
        if (c == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += c;
        }
    }
    return out;
}

// The result of mkdir is ignored: an existing folder is fine, and any other failure only shows
// when the file is opened.
std::string RootSubfolder(const std::string& name) {
    std::string folder = RootFolder() + "/" + name;
    ::mkdir(folder.c_str(), 0777);
    return folder;
}

namespace {

// Keys are written unescaped. Parse splits at the first "=", so values may contain "=" but keys
// must not.
std::string Lines(const Fields& fields) {
    std::string text;
    for (const auto& [key, value] : fields) text += key + "=" + Escape(value) + "\n";
    return text;
}

// Splits "key=value" lines; a line "[title]" starts a record, an empty line ends one.
std::vector<std::pair<std::string, Fields>> Parse(std::istream& in, bool titled) {
    std::vector<std::pair<std::string, Fields>> records;
    // Untitled files get one unnamed record up front, so Read's front() always exists.
    if (!titled) records.emplace_back();
    std::string line;
    while (std::getline(in, line)) {
        // A title line needs both brackets; "[]" starts a record with an empty title.
        if (titled && line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            records.emplace_back(line.substr(1, line.size() - 2), Fields{});
            continue;
        }
        size_t eq = line.find('=');
        // Lines without "=" are skipped, so are the empty lines ending records, and in titled mode
        // any fields before the first title.
        if (eq == std::string::npos || records.empty()) continue;
        records.back().second.emplace_back(line.substr(0, eq), Unescape(line.substr(eq + 1)));
    }
    return records;
}

}  // namespace

void Append(const std::string& path, const std::string& title, const Fields& fields) {
    std::string record = "[" + title + "]\n" + Lines(fields) + "\n";
    // O_APPEND puts each write at the current end of the file, even while other processes append
    // too.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    // An append that cannot open the file drops the record silently.
    if (fd < 0) return;
    // A short write is not retried.
    ssize_t written = ::write(fd, record.data(), record.size());
    (void)written;
    ::close(fd);
}

std::vector<std::pair<std::string, Fields>> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return Parse(in, true);
}

bool Replace(const std::string& path, const Fields& fields) {
    // Together with the process id, this per-process counter gives each thread and each process
    // its own temp name.
    static std::atomic<unsigned> s_serial{0};
    size_t slash = path.rfind('/');
    // For "/r/shell/script.txt" this gives "/r/shell/.script.txt.tmp<pid>.<n>". Without a slash,
    // npos + 1 wraps to 0 and the temp name is just ".x.tmp<pid>.<n>".
    std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp" + std::to_string(::getpid()) +
                       "." + std::to_string(++s_serial);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << Lines(fields);
        // On a failed flush the partial temp file is removed, and the old file stays untouched.
        if (!out.flush()) {
            std::remove(temp.c_str());
            return false;
        }
    }
    // rename replaces the target in one step on POSIX, so a reader sees either the old fields or
    // the new ones, never a mix.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool Read(const std::string& path, Fields& fields) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Untitled parsing always yields at least one record, so front() is safe even on an empty
    // file.
    fields = std::move(Parse(in, false).front().second);
    return true;
}

void Set(Fields& fields, const std::string& key, const std::string& value) {
    for (auto& field : fields)
        if (field.first == key) {
            field.second = value;
            return;
        }
    fields.emplace_back(key, value);
}

long long Number(const std::string& text, long long fallback) {
    if (text.empty()) return fallback;
    char* end = nullptr;
    // Base 0 reads C notation: "0x10" is 16, "010" is 8, and "42" is 42.
    long long value = std::strtoll(text.c_str(), &end, 0);
    // Any trailing text makes it the fallback; "42 " gives the fallback, not 42.
    return end && *end == 0 ? value : fallback;
}

std::string Value(const Fields& fields, const std::string& key, const std::string& fallback) {
    // The first field with that key wins.
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return fallback;
}

}  // namespace plat::records
