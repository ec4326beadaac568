// Sections shared between processes: files under the root's kobjects folder, mapped MAP_SHARED.
#include "SharedSection.h"

#include "platform/root.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// Written last into a new header; opening refuses a header that lacks it.
constexpr uint32_t kMagic = 0x4F4B5651;  // "QVKO"
constexpr uint64_t kPage = 4096;
// Data sizes above 2^40 bytes are refused with ERROR_NOT_ENOUGH_MEMORY before any file is touched.
constexpr uint64_t kMaxDataSize = uint64_t(1) << 40;
// The longest escaped name kept as a host file name as it is.
constexpr size_t kMaxEscapedName = 250;
// The header must fit in the first page, because only that page is mapped for it and data starts
// at kHeaderBytes.
static_assert(sizeof(SectionHeader) <= SharedSection::kHeaderBytes);

// Maps errno from open, flock, ftruncate and mmap to Windows errors; any errno not listed becomes
// ERROR_GEN_FAILURE.
DWORD ErrorOfErrno(int error) {
    switch (error) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case ENOMEM:
    case EFBIG: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_GEN_FAILURE;
    }
}

// Adds 4095 and clears the low 12 bits: 0 stays 0, 4096 stays 4096, and 5000 becomes 8192.
uint64_t RoundToPage(uint64_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

// Errors are ignored because the folder usually exists already; a real failure shows up when the
// lock or section file is opened.
void MakeFolder(const std::string& path) { ::mkdir(path.c_str(), 0700); }

std::string ObjectsFolder() { return RootFolder() + "/kobjects"; }

// The exclusive lock of the namespace: creation, opening and removal of sections.
class NamespaceLock {
public:
    // The flock is retried while a signal interrupts it. Closing the descriptor in the destructor
    // drops the lock.
    explicit NamespaceLock(const std::string& objectsFolder) {
        m_fd = ::open((objectsFolder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~NamespaceLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Process-shared, so threads of every process that maps the header can use it. Robust, so a holder
// that dies makes the next lock return EOWNERDEAD instead of blocking forever.
void InitMutex(pthread_mutex_t* mutex, bool recursive) {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (recursive) ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(mutex, &attr);
    ::pthread_mutexattr_destroy(&attr);
}

// Only ASCII letters are folded. A name shorter than the prefix never matches, so "Global" without
// the backslash stays a plain local name.
bool AsciiPrefix(const std::u16string& name, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= name.size()) return false;
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        char p = prefix[i];
        if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
        if (c != static_cast<char16_t>(p)) return false;
    }
    return true;
}

// UTF-16 to UTF-8; false for an unpaired surrogate.
bool ToUtf8(const std::u16string& text, std::string* out) {
    // A high surrogate must be followed by a low one. The pair D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, which is written as four bytes.
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        // One to four bytes by code point range; for example, U+00E9 becomes C3 A9.
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

}  // namespace

// A name without a prefix goes to Local. The prefix is stripped before the empty and backslash
// checks, but the MAX_PATH limit counts the full name.
bool SharedSection::PathOfName(const std::u16string& name, std::string* path, DWORD* error) {
    std::u16string rest = name;
    const char* space = "Local";
    if (AsciiPrefix(name, "Global\\")) {
        space = "Global";
        rest = name.substr(7);
    } else if (AsciiPrefix(name, "Local\\")) {
        rest = name.substr(6);
    }
    if (rest.empty()) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    if (rest.find(u'\\') != std::u16string::npos) {
        *error = ERROR_PATH_NOT_FOUND;  // no object folders below the two namespaces
        return false;
    }
    if (name.size() > MAX_PATH) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    std::string utf8;
    if (!ToUtf8(rest, &utf8)) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    // Object names are case-sensitive; everything but letters, digits, '.', '_' and '-' is escaped.
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : utf8) {
        // A '.' is kept only after the first output character, so no name becomes a hidden file or
        // a "." or ".." entry. "My Event" escapes to "My%20Event", and '~' always becomes "%7E".
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || (c == '.' && !escaped.empty());
        if (plain) {
            escaped.push_back(static_cast<char>(c));
        } else {
            escaped.push_back('%');
            escaped.push_back(kHex[c >> 4]);
            escaped.push_back(kHex[c & 15]);
        }
    }
    // A name of up to MAX_PATH characters may escape to more than a host file name holds: such a
    // name keeps the start of its escaped form and ends in "~" and the SHA-256 of the whole escaped
    // form ("~" never appears in an escaped name, so a short name cannot meet a long one).
    if (escaped.size() > kMaxEscapedName) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestSize = 0;
        if (!EVP_Digest(escaped.data(), escaped.size(), digest, &digestSize, EVP_sha256(), nullptr)) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        // For SHA-256 digestSize is 32, so 250 - 1 - 64 = 185 escaped characters are kept,
        // followed by '~' and 64 hex digits: 250 in all.
        std::string shortened = escaped.substr(0, kMaxEscapedName - 1 - 2 * digestSize);
        shortened.push_back('~');
        for (unsigned int i = 0; i < digestSize; ++i) {
            shortened.push_back(kHex[digest[i] >> 4]);
            shortened.push_back(kHex[digest[i] & 15]);
        }
        escaped = std::move(shortened);
    }
    *path = ObjectsFolder() + "/" + space + "/" + escaped;
    return true;
}

std::shared_ptr<SharedSection> SharedSection::OpenNamed(const std::string& path, SectionKind kind, bool create,
                                                        uint64_t dataSize,
                                                        const std::function<void(SectionHeader&)>& init,
                                                        bool* existed, DWORD* error) {
    *existed = false;
    if (dataSize > kMaxDataSize) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // For <root>/kobjects/Global/x, folder is <root>/kobjects/Global and objects is
    // <root>/kobjects; both are made, the outer one first.
    std::string folder = path.substr(0, path.rfind('/'));
    std::string objects = folder.substr(0, folder.rfind('/'));
    MakeFolder(objects);
    MakeFolder(folder);
    // Made before the lock: a half-made section is destroyed (and its file removed) after the
    // lock is released, since its destructor takes the lock itself.
    std::shared_ptr<SharedSection> section(new SharedSection);
    NamespaceLock nsLock(objects);
    if (!nsLock.Held()) {
        *error = ErrorOfErrno(errno);
        return nullptr;
    }
    section->m_path = path;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A file on which no process holds a shared flock belongs to no live holder. It is removed,
    // and the name is then handled below as missing.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: left behind by a process that died.
        ::unlink(path.c_str());
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        ::flock(fd, LOCK_SH);
        section->m_fd = fd;
        struct stat st{};
        // A file shorter than one header page cannot be a section. On this and the later failures,
        // the destructor closes and unmaps what was set up.
        if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < kHeaderBytes) {
            *error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        void* view = ::mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) {
            *error = ErrorOfErrno(errno);
            return nullptr;
        }
        section->m_header = static_cast<SectionHeader*>(view);
        // Creation writes the kind and magic while it holds the namespace lock, and this check
        // runs under the same lock, so a header is never seen half-written here.
        if (section->m_header->magic != kMagic || section->m_header->kind != static_cast<uint32_t>(kind)) {
            *error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        section->m_dataSize = section->m_header->dataSize;
        *existed = true;
        return section;
    }
    if (!create) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // The O_EXCL open runs under the namespace lock after the name was found free.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = ErrorOfErrno(errno);
        return nullptr;
    }
    ::flock(fd, LOCK_SH);
    section->m_fd = fd;
    // 5000 data bytes make a file of 4096 + 8192 = 12288 bytes. ftruncate fills it with zeros, so
    // header fields that init does not set start at zero.
    if (::ftruncate(fd, static_cast<off_t>(kHeaderBytes + RoundToPage(dataSize))) != 0) {
        *error = ErrorOfErrno(errno);
        return nullptr;  // the destructor removes the file
    }
    void* view = ::mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        *error = ErrorOfErrno(errno);
        return nullptr;
    }
    auto* header = static_cast<SectionHeader*>(view);
    section->m_header = header;
    section->m_dataSize = dataSize;
    header->kind = static_cast<uint32_t>(kind);
    header->dataSize = dataSize;
    InitMutex(&header->state, false);
    InitMutex(&header->owner, true);
    if (init) init(*header);
    // The magic goes in after the kind, size, mutexes and init, so any header that carries it is
    // fully set up.
    __atomic_store_n(&header->magic, kMagic, __ATOMIC_RELEASE);
    return section;
}

std::shared_ptr<SharedSection> SharedSection::CreateAnonymous(uint64_t dataSize, DWORD* error) {
    if (dataSize > kMaxDataSize) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // An anonymous section has no path and no header: its data starts at offset 0, and its
    // destructor only closes the memfd.
    std::shared_ptr<SharedSection> section(new SharedSection);
    section->m_fd = ::memfd_create("qv-section", MFD_CLOEXEC);
    if (section->m_fd < 0 || ::ftruncate(section->m_fd, static_cast<off_t>(RoundToPage(dataSize))) != 0) {
        *error = ErrorOfErrno(errno);
        return nullptr;
    }
    section->m_dataSize = dataSize;
    return section;
}

// For a named section, the namespace lock is held while this holder's flock is dropped and the
// last-holder check runs, so no process can open the name in between.
SharedSection::~SharedSection() {
    if (m_path.empty()) {
        if (m_fd >= 0) ::close(m_fd);
        return;
    }
    std::string folder = m_path.substr(0, m_path.rfind('/'));
    NamespaceLock nsLock(folder.substr(0, folder.rfind('/')));
    struct stat mine{};
    // The inode of this section's file is read before the descriptor is closed, so the same file
    // can be recognised when the path is reopened.
    bool known = m_fd >= 0 && ::fstat(m_fd, &mine) == 0;
    if (m_header) ::munmap(m_header, kHeaderBytes);
    if (m_fd >= 0) ::close(m_fd);
    if (!known) return;
    // The last holder anywhere removes the name.
    int fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat current{};
    // The file is unlinked only if the path still names this section's file and the exclusive
    // try-lock finds no other process holding it.
    if (::fstat(fd, &current) == 0 && current.st_ino == mine.st_ino && current.st_dev == mine.st_dev &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(m_path.c_str());
    ::close(fd);
}

SectionStateLock::SectionStateLock(SectionHeader* header) : m_header(header) {
    // After EOWNERDEAD the state is taken as the dead holder left it; marking the mutex consistent
    // keeps it usable for later locks.
    if (::pthread_mutex_lock(&m_header->state) == EOWNERDEAD) ::pthread_mutex_consistent(&m_header->state);
}

SectionStateLock::~SectionStateLock() { ::pthread_mutex_unlock(&m_header->state); }

}  // namespace plat
