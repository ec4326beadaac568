// The mapping of Windows paths onto the host file system under the platform root.
#include "platform/paths.h"

#include "PathWatch.h"

#include "platform/root.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <time.h>
#include <unordered_map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

constexpr std::u16string_view kLongPrefix = u"\\\\?\\";
constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";

std::mutex g_cwdLock;
// A process started by CreateProcessW begins in the folder its parent named (QV_CURRENT_FOLDER).
std::u16string& CwdText() {
    static std::u16string* cwd = [] {
        const char* given = std::getenv("QV_CURRENT_FOLDER");
        return new std::u16string(given && *given ? Utf8ToUtf16(given) : u"C:\\");
    }();  // never destroyed: used during exit
    return *cwd;
}

void ClearListings();

void ResetCurrentFolder() {
    {
        std::lock_guard<std::mutex> guard(g_cwdLock);
        CwdText() = u"C:\\";
    }
    ClearListings();
}

struct ResetHookRegistrar {
    ResetHookRegistrar() { RegisterRootResetHook(&ResetCurrentFolder); }
} g_resetHookRegistrar;

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
char16_t LowerLetter(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

// A path taken apart: its kind, its anchor (drive, host root, share) and its components.
struct FullPath {
    PathKind kind = PathKind::Drive;
    bool literal = false;  // came with "\\?\": components are taken as they stand
    char16_t drive = 0;
    std::u16string server, share, device;
    std::vector<std::u16string> parts;
    bool trailingSep = false;
};

std::vector<std::u16string_view> Split(std::u16string_view text, bool backslashOnly) {
    std::vector<std::u16string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && !(text[j] == u'\\' || (!backslashOnly && text[j] == u'/'))) ++j;
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Adds components to `parts`, resolving "." and ".." (never above the anchor) and, for Windows
// paths, dropping trailing dots and blanks of each component.
void Append(std::vector<std::u16string>& parts, std::u16string_view text, bool windowsRules) {
    for (std::u16string_view part : Split(text, false)) {
        if (part == u".") continue;
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        std::u16string name(part);
        if (windowsRules) {
            while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
            if (name.empty()) continue;
        }
        parts.push_back(std::move(name));
    }
}

DWORD ParseFull(std::u16string_view path, FullPath& out, const std::u16string& cwd);

DWORD ParseLiteral(std::u16string_view rest, FullPath& out) {
    out.literal = true;
    if (!rest.empty() && rest[0] == u'/') {  // "\\?\" before a host path: the host path itself
        out.kind = PathKind::Host;
        out.literal = false;
        Append(out.parts, rest, false);
        return ERROR_SUCCESS;
    }
    if (rest.size() >= 4 && (rest.substr(0, 4) == u"UNC\\")) {
        auto parts = Split(rest.substr(4), true);
        if (parts.size() < 2) return ERROR_INVALID_NAME;
        out.kind = PathKind::Unc;
        out.server = parts[0];
        out.share = parts[1];
        for (size_t i = 2; i < parts.size(); ++i) out.parts.emplace_back(parts[i]);
        return ERROR_SUCCESS;
    }
    if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == u':' && (rest.size() == 2 || rest[2] == u'\\')) {
        out.kind = PathKind::Drive;
        out.drive = rest[0];
        for (auto part : Split(rest.substr(2), true)) out.parts.emplace_back(part);
        out.trailingSep = !out.parts.empty() && rest.back() == u'\\';
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_NAME;
}

DWORD ParseFull(std::u16string_view path, FullPath& out, const std::u16string& cwd) {
    out = FullPath{};
    if (path.empty()) return ERROR_INVALID_NAME;
    if (path.substr(0, kLongPrefix.size()) == kLongPrefix) return ParseLiteral(path.substr(kLongPrefix.size()), out);
    if (path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && path[2] == u'.' && IsSep(path[3])) {
        out.kind = PathKind::Device;
        out.device = path.substr(4);
        return ERROR_SUCCESS;
    }
    out.trailingSep = IsSep(path.back());
    if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
        std::u16string_view rest = path.substr(2);
        auto parts = Split(rest, false);
        if (parts.size() < 2) return ERROR_BAD_NETPATH;
        out.kind = PathKind::Unc;
        out.server = parts[0];
        out.share = parts[1];
        size_t shareEnd = size_t(parts[1].data() - rest.data()) + parts[1].size();
        Append(out.parts, rest.substr(shareEnd), true);
        return ERROR_SUCCESS;
    }
    if (path[0] == u'/') {
        out.kind = PathKind::Host;
        Append(out.parts, path, false);
        return ERROR_SUCCESS;
    }
    FullPath base;
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == u':') {
        std::u16string_view rest = path.substr(2);
        bool driveRelative = rest.empty() || !IsSep(rest[0]);
        if (driveRelative && ParseFull(cwd, base, u"C:\\") == ERROR_SUCCESS && base.kind == PathKind::Drive &&
            LowerLetter(base.drive) == LowerLetter(path[0])) {
            out = base;  // drive-relative on the current drive
        } else {
            out.kind = PathKind::Drive;
        }
        out.drive = path[0];
        out.trailingSep = IsSep(path.back());
        Append(out.parts, rest, true);
        return ERROR_SUCCESS;
    }
    if (DWORD err = ParseFull(cwd, base, u"C:\\"); err != ERROR_SUCCESS) return err;
    base.literal = false;
    if (IsSep(path[0])) base.parts.clear();  // rooted on the current drive (or the host root)
    out = base;
    out.trailingSep = IsSep(path.back());
    Append(out.parts, path, out.kind != PathKind::Host);
    return ERROR_SUCCESS;
}

std::u16string Format(const FullPath& p) {
    std::u16string s;
    char16_t sep = u'\\';
    switch (p.kind) {
    case PathKind::Device:
        return std::u16string(kDevicePrefix) + p.device;
    case PathKind::Host:
        sep = u'/';
        s = u"/";
        break;
    case PathKind::Unc:
        s = p.literal ? std::u16string(kLongPrefix) + u"UNC\\" : u"\\\\";
        s += p.server + u"\\" + p.share;
        if (!p.parts.empty() || p.trailingSep) s += u'\\';
        break;
    case PathKind::Drive:
        if (p.literal) s = kLongPrefix;
        s += p.drive;
        s += u":\\";
        break;
    }
    for (size_t i = 0; i < p.parts.size(); ++i) {
        if (i) s += sep;
        s += p.parts[i];
    }
    if (p.trailingSep && !p.parts.empty()) s += sep;
    return s;
}

bool ValidName(std::u16string_view name) {
    for (char16_t c : name) {
        if (c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
            return false;
    }
    return true;
}

std::string Join(const std::string& base, const std::string& name) {
    return (base.empty() || base.back() != '/') ? base + "/" + name : base + name;
}

// What a folder was when it was listed: any entry added, removed or renamed in it changes its
// modification and change times (and a folder put in its place has another identity).
struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FolderStamp&) const = default;
};

int64_t Nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool StampFolder(const std::string& folder, FolderStamp& stamp) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    stamp = FolderStamp{st.st_dev, st.st_ino, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
    return true;
}

// The resolutions that took a folder listing (a name not present in the letter case given), kept
// while the folder is unchanged, so that a path opened again costs one stat per such folder
// instead of a listing. The key is the folder and the name as given; the value the entry found
// ("" for none). A folder modified within the last second is not kept: file-system times come from
// a coarse clock, and an entry added in the same tick as the listing could leave the modification
// time as it was; one added a second later cannot. Process-wide, under its own lock.
class ListingCache {
public:
    // The entry kept for the name while its folder is as it was when listed (an outdated one is
    // replaced by the next Keep).
    bool Find(const std::string& folder, const std::string& name, std::string& found) {
        Entry entry;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_entries.find(Key(folder, name));
            if (it == m_entries.end()) return false;
            entry = it->second;
        }
        FolderStamp now;
        if (!StampFolder(folder, now) || !(now == entry.stamp)) return false;
        found = std::move(entry.found);
        return true;
    }

    // `stamp` was taken before the listing that found `found`.
    void Keep(const std::string& folder, const std::string& name, const FolderStamp& stamp, const std::string& found) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        constexpr int64_t kSettledNs = 1000000000;
        if (Nanoseconds(now) - stamp.modified < kSettledNs) return;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_entries.size() >= kMaxEntries) m_entries.clear();
        m_entries[Key(folder, name)] = Entry{stamp, found};
    }

    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.clear();
    }

private:
    static constexpr size_t kMaxEntries = 4096;
    struct Entry {
        FolderStamp stamp;
        std::string found;
    };
    static std::string Key(const std::string& folder, const std::string& name) {
        std::string key = folder;
        key += '\0';
        key += name;
        return key;
    }
    std::mutex m_lock;
    std::unordered_map<std::string, Entry> m_entries;
};

ListingCache& Listings() {
    static ListingCache* cache = new ListingCache();  // never destroyed: used during exit
    return *cache;
}

void ClearListings() { Listings().Clear(); }

// The entry of `base` named `name` (`part` in UTF-16) when there is one, else the entry whose name
// equals it ignoring case (the smallest such name when the host holds several), else "".
std::atomic<uint64_t> g_listings{0};

std::string ListFolder(const std::string& base, const std::string& name, const std::u16string& part) {
    g_listings.fetch_add(1, std::memory_order_relaxed);
    std::string found;
    if (DIR* dir = ::opendir(base.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string_view entry(e->d_name);
            if (entry == "." || entry == "..") continue;
            if (entry == name) {
                found = entry;
                break;
            }
            if (EqualsNoCase(Utf8ToUtf16(entry), part) && (found.empty() || entry < found)) found = entry;
        }
        ::closedir(dir);
    }
    return found;
}

// Walks the components below an existing host folder, taking existing entries whose names
// differ only in case. With `watched`, every folder consulted is watched first (PathWatch.h);
// *watched turns false when one cannot be.
std::string Resolve(std::string base, const std::vector<std::u16string>& parts, bool* watched = nullptr) {
    bool missing = false;
    for (const std::u16string& part : parts) {
        std::string name = Utf16ToUtf8(part);
        if (missing) {
            base = Join(base, name);
            continue;
        }
        if (watched && *watched) *watched = files::PathWatch::Instance().Watch(base);
        // A name present as given costs one lstat and is not kept; one that took a listing is
        // kept and costs one stat of its folder the next time.
        std::string found;
        if (!Listings().Find(base, name, found)) {
            struct stat st;
            if (::lstat(Join(base, name).c_str(), &st) == 0) {
                found = name;
            } else {
                // The stamp before the listing: whatever changes from here on changes the stamp.
                FolderStamp stamp;
                const bool stamped = StampFolder(base, stamp);
                found = ListFolder(base, name, part);
                if (stamped) Listings().Keep(base, name, stamp, found);
            }
        }
        if (found.empty()) {
            missing = true;
            found = name;
        }
        base = Join(base, found);
    }
    return base;
}

// The drive's folder and whether it is there (with its stat). Drive C: is made under the root when
// missing; an existing drive costs one stat, not a mkdir for every folder of its path.
std::string DriveFolderOf(char16_t letter, bool& present, struct stat& st) {
    char c = char(LowerLetter(letter));
    std::string folder = RootFolder() + "/drives/" + c;
    present = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!present && c == 'c') present = MakeHostFolders(folder) && ::stat(folder.c_str(), &st) == 0;
    return folder;
}

// The key under which a path text's resolution is kept: the text itself (its UTF-16 units as bytes)
// for a path from a drive's root ("C:\..." or "C:/..."), which names the same place whatever the
// current folder; empty for any other (not kept).
std::string KeyOf(std::u16string_view path) {
    if (path.size() < 3 || !IsLetter(path[0]) || path[1] != u':' || !IsSep(path[2])) return {};
    return std::string(reinterpret_cast<const char*>(path.data()), path.size() * sizeof(char16_t));
}

// The host path of a drive path's components, resolved a component at a time below the drive
// folder (which must be there), and kept under `key` (when not empty) while nothing it went through
// changes (PathWatch.h; the drive folder is watched too, so its removal is seen).
DWORD ResolveOnDrive(char16_t letter, const std::vector<std::u16string>& parts, const std::string& key,
                     std::string& host) {
    bool present = false;
    struct stat st;
    std::string drive = DriveFolderOf(letter, present, st);
    if (!present) return ERROR_PATH_NOT_FOUND;
    files::PathWatch& watch = files::PathWatch::Instance();
    const uint64_t token = key.empty() ? 0 : watch.Begin();
    bool watched = token != 0 && watch.Watch(drive);
    host = Resolve(drive, parts, watched ? &watched : nullptr);
    if (watched) watch.Keep(token, key, host);
    return ERROR_SUCCESS;
}

}  // namespace

PathKind ClassifyPath(std::u16string_view path) {
    FullPath p;
    if (ParseFull(path, p, CurrentFolder()) != ERROR_SUCCESS) return PathKind::Drive;
    return p.kind;
}

DWORD FullWindowsPath(std::u16string_view path, std::u16string& full) {
    FullPath p;
    if (DWORD err = ParseFull(path, p, CurrentFolder()); err != ERROR_SUCCESS) return err;
    full = Format(p);
    return ERROR_SUCCESS;
}

DWORD MapToHostPath(std::u16string_view path, std::string& host) {
    const std::string key = KeyOf(path);
    if (!key.empty() && files::PathWatch::Instance().Find(key, host)) return ERROR_SUCCESS;
    FullPath p;
    if (DWORD err = ParseFull(path, p, CurrentFolder()); err != ERROR_SUCCESS) return err;
    switch (p.kind) {
    case PathKind::Unc:
        return ERROR_BAD_NETPATH;
    case PathKind::Device:
        return ERROR_FILE_NOT_FOUND;
    case PathKind::Host:
        host = Resolve("/", p.parts);
        return ERROR_SUCCESS;
    case PathKind::Drive:
        break;
    }
    for (const auto& part : p.parts) {
        if (!ValidName(part) || (p.literal && (part == u"." || part == u".."))) return ERROR_INVALID_NAME;
    }
    if (!p.literal && Format(p).size() >= MAX_PATH) return ERROR_PATH_NOT_FOUND;
    return ResolveOnDrive(p.drive, p.parts, key, host);
}

std::u16string HostToWindowsPath(std::string_view host) {
    std::string prefix = RootFolder() + "/drives/";
    if (host.size() > prefix.size() && host.substr(0, prefix.size()) == prefix) {
        std::string_view rest = host.substr(prefix.size());
        char letter = rest[0];
        if (((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')) &&
            (rest.size() == 1 || rest[1] == '/')) {
            std::u16string out;
            out += char16_t(letter >= 'a' ? letter - 'a' + 'A' : letter);
            out += u":\\";
            std::u16string tail = Utf8ToUtf16(rest.substr(std::min<size_t>(2, rest.size())));
            for (char16_t& c : tail) {
                if (c == u'/') c = u'\\';
            }
            while (!tail.empty() && tail.back() == u'\\') tail.pop_back();
            return out + tail;
        }
    }
    return Utf8ToUtf16(host);
}

uint64_t FolderListingCount() { return g_listings.load(std::memory_order_relaxed); }

void KeepWholePaths(bool on) { files::PathWatch::Instance().Enable(on); }

std::string DriveFolder(char16_t letter) {
    bool present = false;
    struct stat st;
    return DriveFolderOf(letter, present, st);
}

std::u16string CurrentFolder() {
    std::lock_guard<std::mutex> guard(g_cwdLock);
    return CwdText();
}

DWORD SetCurrentFolder(std::u16string_view path) {
    FullPath p;
    if (DWORD err = ParseFull(path, p, CurrentFolder()); err != ERROR_SUCCESS) return err;
    std::string host;
    if (DWORD err = MapToHostPath(path, host); err != ERROR_SUCCESS) return err;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    p.literal = false;
    p.trailingSep = false;
    std::lock_guard<std::mutex> guard(g_cwdLock);
    CwdText() = Format(p);
    return ERROR_SUCCESS;
}

std::u16string ProgramFolder() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return u"C:\\";
    std::string exe(buffer, size_t(n));
    size_t slash = exe.rfind('/');
    return HostToWindowsPath(slash == 0 ? std::string("/") : exe.substr(0, slash));
}

std::u16string ProfileUserName() {
    struct passwd pw;
    struct passwd* result = nullptr;
    char buffer[1024];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_name &&
        *result->pw_name)
        return Utf8ToUtf16(result->pw_name);
    return u"User";
}

bool MakeHostFolders(const std::string& host) {
    // Below the root only the folders under it are made: a root removed while a process still
    // uses it stays removed, and its calls fail as on a machine without that drive.
    const std::string root = RootFolder();
    const bool underRoot = host.size() > root.size() && host.compare(0, root.size(), root) == 0 && host[root.size()] == '/';
    for (size_t i = underRoot ? root.size() + 1 : 1; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '/') ::mkdir(host.substr(0, i).c_str(), 0777);
    }
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat
