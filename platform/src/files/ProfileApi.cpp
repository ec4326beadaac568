// The profile (INI file) functions over IniDocument.
#include "FileOpen.h"
#include "HostFiles.h"
#include "IniDocument.h"
#include "KnownFolders.h"

#include "platform/paths.h"
#include "platform/root.h"
#include "platform/text.h"
#include "win/inifile.h"
#include "win/shlobj.h"
#include "win/thread.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace plat::files;

namespace {

constexpr size_t kMaxIniBytes = 32u << 20;  // larger files are refused rather than cut
constexpr int kWriteAttempts = 100;         // 10 ms apart

std::u16string ProfilePath(std::u16string_view name) {
    if (name.find_first_of(u"\\/:") == std::u16string_view::npos) return KnownFolder(CSIDL_WINDOWS) + u"\\" + std::u16string(name);
    return std::u16string(name);
}

DWORD ReadAll(int fd, std::string& bytes) {
    bytes.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, off_t(bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrnoToWin(errno);
        if (n == 0) return ERROR_SUCCESS;
        if (bytes.size() + size_t(n) > kMaxIniBytes) return ERROR_NOT_ENOUGH_MEMORY;
        bytes.append(buffer, size_t(n));
    }
}

// The document of a file; a file that cannot be read counts as empty (its error is returned).
DWORD Load(std::u16string_view fileName, IniDocument& doc) {
    std::shared_ptr<FileObject> file;
    bool existed = false;
    DWORD err = OpenFile(ProfilePath(fileName), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0,
                         file, existed);
    std::string bytes;
    if (err == ERROR_SUCCESS) err = ReadAll(file->Fd(), bytes);
    if (err != ERROR_SUCCESS) return err;
    IniEncoding encoding;
    doc = IniDocument(DecodeIniBytes(bytes, encoding));
    return ERROR_SUCCESS;
}

template <class Char>
DWORD CopyValue(const std::basic_string<Char>& value, Char* out, DWORD size) {
    if (!out || size == 0) return 0;
    size_t n = std::min<size_t>(value.size(), size - 1);
    std::copy(value.begin(), value.begin() + std::ptrdiff_t(n), out);
    out[n] = 0;
    return DWORD(n);
}

template <class Char>
DWORD CopyList(const std::vector<std::basic_string<Char>>& names, Char* out, DWORD size) {
    if (!out || size == 0) return 0;
    std::basic_string<Char> all;
    for (const auto& name : names) {
        all += name;
        all += Char(0);
    }
    if (all.size() + 1 <= size) {
        std::copy(all.begin(), all.end(), out);
        out[all.size()] = 0;
        if (all.empty() && size >= 2) out[1] = 0;
        return DWORD(all.size());
    }
    if (size < 2) {
        out[0] = 0;
        return 0;
    }
    std::copy(all.begin(), all.begin() + std::ptrdiff_t(size - 2), out);
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
}

// What a read asks for: a value (with its default) or a list of names.
struct ProfileAnswer {
    bool isList = false;
    std::u16string value;
    std::vector<std::u16string> names;
};

ProfileAnswer Answer(LPCWSTR app, LPCWSTR key, LPCWSTR def, LPCWSTR fileName) {
    ProfileAnswer answer;
    IniDocument doc;
    DWORD err = fileName ? Load(fileName, doc) : ERROR_INVALID_PARAMETER;
    if (!app || !key) {
        answer.isList = true;
        answer.names = app ? doc.KeyNames(app) : doc.SectionNames();
    } else if (auto value = doc.Value(app, key)) {
        answer.value = std::move(*value);
    } else {
        answer.value = def ? def : u"";
        while (!answer.value.empty() && (answer.value.back() == u' ' || answer.value.back() == u'\t'))
            answer.value.pop_back();
    }
    if (err != ERROR_SUCCESS) SetLastError(err);
    return answer;
}

UINT ParseProfileInt(std::u16string_view text, INT fallback) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    uint32_t value = 0;
    size_t digits = 0;
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        size_t j = i + 2;
        for (; j < text.size(); ++j) {
            char16_t c = text[j];
            int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                                                       : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
            if (d < 0) break;
            value = value * 16 + uint32_t(d);
        }
        digits = j - (i + 2);
        if (digits == 0) digits = 1;  // "0x" alone is the number 0
    } else {
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) value = value * 10 + uint32_t(text[i] - u'0');
    }
    if (digits == 0) return UINT(fallback);
    return negative ? UINT(0u - value) : UINT(value);
}

// Serialises the writers of one file, across threads and processes, from the read of the old text
// to the rename of the new one: an open-file-description write lock on one byte of
// <root>/locks/profiles.lock chosen by a hash of the file's real path (two files that share a byte
// only wait for each other). Every lock is its own open file description, so threads of one
// process wait for each other too. Thread-bound (one per write).
class WriterLock {
public:
    explicit WriterLock(const std::string& key) {
        std::string folder = plat::RootFolder() + "/locks";
        plat::MakeHostFolders(folder);
        m_fd = ::open((folder + "/profiles.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            m_error = ErrnoToWin(errno);
            return;
        }
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = off_t(hash & kLockSlots);
        fl.l_len = 1;
        while (::fcntl(m_fd, F_OFD_SETLKW, &fl) != 0) {
            if (errno == EINTR) continue;
            m_error = ErrnoToWin(errno);
            return;
        }
    }
    ~WriterLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing the description releases its lock
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    DWORD Error() const { return m_error; }

private:
    static constexpr uint64_t kLockSlots = (uint64_t(1) << 40) - 1;
    int m_fd = -1;
    DWORD m_error = ERROR_SUCCESS;
};

// The host path a write replaces: the file a link points to, else the path in its real folder.
std::string RealTarget(const std::string& host) {
    if (char* real = ::realpath(host.c_str(), nullptr)) {
        std::string target(real);
        std::free(real);
        return target;
    }
    std::string parent = HostParent(host);
    std::string name = host.substr(std::min(host.size(), parent.size() + (parent == "/" ? 0 : 1)));
    if (char* real = ::realpath(parent.c_str(), nullptr)) {
        std::string target = std::string(real) + (std::string_view(real) == "/" ? "" : "/") + name;
        std::free(real);
        return target;
    }
    return host;
}

std::string LockKey(const std::string& target) {
    std::string key = target;
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));  // names ignore case
    return key;
}

DWORD WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrnoToWin(errno);
        done += size_t(n);
    }
    return ERROR_SUCCESS;
}

// Replaces the file at `target` whole: the bytes go to a new file in the same folder, which is
// renamed over the target, so a reader opens either the old text or the new one, never a part.
// `old` is the old file's descriptor (-1 when there is none). On failure the old file stands.
DWORD ReplaceWhole(const std::string& target, const std::string& bytes, int old) {
    static std::atomic<unsigned> s_counter{0};
    std::string parent = HostParent(target);
    std::string name = target.substr(std::min(target.size(), parent.size() + (parent == "/" ? 0 : 1)));
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = parent + "/." + name + ".~" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 16)) return ErrnoToWin(errno, temp);
    }
    DWORD err = WriteAll(fd, bytes);
    if (err == ERROR_SUCCESS && old >= 0) CopyHostMetadata(old, fd);
    if (::close(fd) != 0 && err == ERROR_SUCCESS) err = ErrnoToWin(errno);
    if (err == ERROR_SUCCESS && ::rename(temp.c_str(), target.c_str()) != 0) err = ErrnoToWin(errno, target);
    if (err != ERROR_SUCCESS) ::unlink(temp.c_str());
    return err;
}

template <class Char>
bool HasLineBreak(const Char* text) {
    for (; text && *text; ++text) {
        if (*text == Char('\r') || *text == Char('\n')) return true;
    }
    return false;
}

// Applies one change to a file, creating it (in code page 1252) when needed. The file keeps its
// refusals: a read-only file gives ERROR_ACCESS_DENIED and an open that does not share reading
// gives ERROR_SHARING_VIOLATION (after about a second of retries), as an in-place write would.
BOOL Modify(LPCWSTR app, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
    if (!app) {
        if (!key && !value) return TRUE;  // "flush the cache": there is none
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A line break would end the line early and let the rest forge sections or keys.
    if (HasLineBreak(app) || HasLineBreak(key) || HasLineBreak(value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string path = ProfilePath(fileName);
    bool deletes = !key || !value;
    std::string host;
    if (DWORD err = plat::MapToHostPath(path, host); err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    std::string target = RealTarget(host);
    WriterLock lock(LockKey(target));
    if (lock.Error() != ERROR_SUCCESS) {
        SetLastError(lock.Error());
        return FALSE;
    }
    std::shared_ptr<FileObject> file;
    bool existed = false;
    DWORD err = ERROR_SHARING_VIOLATION;
    for (int attempt = 0; attempt < kWriteAttempts && err == ERROR_SHARING_VIOLATION; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        err = OpenFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0, file, existed);
    }
    std::string bytes;
    if (err == ERROR_FILE_NOT_FOUND) {
        if (deletes) return TRUE;
        err = ERROR_SUCCESS;  // a new file
    } else if (err == ERROR_SUCCESS) {
        err = ReadAll(file->Fd(), bytes);
    }
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    IniEncoding encoding;
    IniDocument doc(DecodeIniBytes(bytes, encoding));
    if (!key) {
        if (!doc.DeleteSection(app)) return TRUE;
    } else if (!value) {
        if (!doc.DeleteKey(app, key)) return TRUE;
    } else {
        doc.Set(app, key, value);
    }
    if (file) target = RealTarget(file->HostPath());
    err = ReplaceWhole(target, EncodeIniText(doc.Text(), encoding), file ? file->Fd() : -1);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

// Narrow arguments in code page 1252; a null stays null.
struct Wide {
    explicit Wide(LPCSTR text) : valid(text != nullptr), value(text ? plat::Cp1252ToUtf16(text) : std::u16string()) {}
    LPCWSTR get() const { return valid ? value.c_str() : nullptr; }
    bool valid;
    std::u16string value;
};

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
    ProfileAnswer answer = Answer(lpAppName, lpKeyName, lpDefault, lpFileName);
    return answer.isList ? CopyList(answer.names, lpReturnedString, nSize)
                         : CopyValue(answer.value, lpReturnedString, nSize);
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
    Wide app(lpAppName), key(lpKeyName), def(lpDefault), file(lpFileName);
    ProfileAnswer answer = Answer(app.get(), key.get(), def.get(), file.get());
    if (!answer.isList) return CopyValue(plat::Utf16ToCp1252(answer.value), lpReturnedString, nSize);
    std::vector<std::string> names;
    for (const auto& name : answer.names) names.push_back(plat::Utf16ToCp1252(name));
    return CopyList(names, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
    if (!lpAppName || !lpKeyName) return UINT(nDefault);
    IniDocument doc;
    if (!lpFileName || Load(lpFileName, doc) != ERROR_SUCCESS) return UINT(nDefault);
    auto value = doc.Value(lpAppName, lpKeyName);
    return value ? ParseProfileInt(*value, nDefault) : UINT(nDefault);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    Wide app(lpAppName), key(lpKeyName), file(lpFileName);
    return GetPrivateProfileIntW(app.get(), key.get(), nDefault, file.get());
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
    return Modify(lpAppName, lpKeyName, lpString, lpFileName);
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    Wide app(lpAppName), key(lpKeyName), value(lpString), file(lpFileName);
    return Modify(app.get(), key.get(), value.get(), file.get());
}

DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
    IniDocument doc;
    if (lpAppName && lpFileName) Load(lpFileName, doc);
    return CopyList(lpAppName ? doc.SectionLines(lpAppName) : std::vector<std::u16string>(), lpReturnedString, nSize);
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName) {
    return GetPrivateProfileStringW(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}
