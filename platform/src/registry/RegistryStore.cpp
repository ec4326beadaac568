// The registry's storage: the in-memory tree, its file under the root and the shared generation.
#include "RegistryStore.h"

#include "platform/regstamp.h"

#include "platform/root.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::reg {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'R', 'E', 'G', '\x01', '\0', '\0'};
constexpr size_t kGenerationFileSize = 4096;
constexpr int kMaxDepth = 520;  // a little above what RegCreateKeyExW lets anyone build
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// Repeats flock for as long as a signal interrupts it (EINTR), so a shared, exclusive or unlock
// request is not lost to a signal arriving during the wait.
void LockFile(int fd, int operation) {
    while (::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

// ---- the file format: a header, then the tree depth first ----
class Writer {
public:
    // Integers are copied in host byte order as raw memory, and Reader reads them back with the
    // same memcpy, so a file is only read back correctly on a machine with the same byte order.
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    // A string is written as its length in UTF-16 units (a 32-bit count), then two bytes per unit
    // with no terminator; e.g. a three-unit name takes 4 + 6 = 10 bytes.
    void Text(const std::u16string& text) {
        U32(static_cast<uint32_t>(text.size()));
        Raw(text.data(), text.size() * 2);
    }
    // Appends to the end of bytes; the size test skips memcpy for an empty string or empty value
    // data, whose data pointer may be null.
    void Raw(const void* data, size_t size) {
        size_t used = bytes.size();
        bytes.resize(used + size);
        if (size) std::memcpy(bytes.data() + used, data, size);
    }
    // One node is written as its name, its last-write time, the value count, each value as name,
    // type, byte count and bytes, then the child count and each child in turn. Children follow the
    // map's case-insensitive order. Reader::NodeTree must read the fields in exactly this order.
    void NodeTree(const Node& node) {
        Text(node.name);
        U64(node.lastWrite);
        U32(static_cast<uint32_t>(node.values.size()));
        for (const Value& v : node.values) {
            Text(v.name);
            U32(v.type);
            U32(static_cast<uint32_t>(v.data.size()));
            Raw(v.data.data(), v.data.size());
        }
        U32(static_cast<uint32_t>(node.children.size()));
        for (const auto& [name, child] : node.children) NodeTree(*child);
    }
    // The serialized image; SaveLocked puts the magic in first and then the tree.
    std::vector<BYTE> bytes;
};

// A bounded cursor over the file image. Every read checks the bytes left before copying and
// returns false instead of passing m_end, so a truncated file fails to load.
class Reader {
public:
    Reader(const BYTE* data, size_t size) : m_p(data), m_end(data + size) {}
    bool U32(uint32_t& v) { return Raw(&v, 4); }
    bool U64(uint64_t& v) { return Raw(&v, 8); }
    bool Raw(void* out, size_t size) {
        if (static_cast<size_t>(m_end - m_p) < size) return false;
        std::memcpy(out, m_p, size);
        m_p += size;
        return true;
    }
    bool Text(std::u16string& text) {
        uint32_t length = 0;
        // The remaining byte count is halved rather than the length doubled, so a huge length read
        // from a damaged file cannot overflow the comparison; e.g. with 5 bytes left, at most 2
        // units are allowed.
        if (!U32(length) || static_cast<size_t>(m_end - m_p) / 2 < length) return false;
        text.resize(length);
        return Raw(text.data(), size_t(length) * 2);
    }
    // Mirrors Writer::NodeTree. The depth starts at 0 for the root and rises by one per level; a
    // file nested deeper than kMaxDepth is rejected, so the recursion cannot exhaust the stack.
    bool NodeTree(Node& node, int depth) {
        if (depth > kMaxDepth) return false;
        uint32_t count = 0;
        if (!Text(node.name) || !U64(node.lastWrite) || !U32(count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            Value v;
            uint32_t size = 0;
            // The value's byte count is checked against the bytes left before anything is copied,
            // so an oversized count fails instead of reading past the buffer.
            if (!Text(v.name) || !U32(v.type) || !U32(size) || static_cast<size_t>(m_end - m_p) < size) return false;
            v.data.assign(m_p, m_p + size);
            m_p += size;
            node.values.push_back(std::move(v));
        }
        if (!U32(count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            // The child is parsed into a fresh node first, because its key is only known once its
            // name has been read.
            auto child = std::make_unique<Node>();
            if (!NodeTree(*child, depth + 1)) return false;
            std::u16string key = child->name;
            // The map is keyed by the name just read. Because NameLess ignores case, a later
            // sibling whose name differs only in case takes the earlier one's slot.
            node.children[key] = std::move(child);
        }
        return true;
    }
    // LoadLocked calls this after parsing, so a file with bytes left over after the tree is
    // rejected.
    bool AtEnd() const { return m_p == m_end; }

private:
    const BYTE* m_p;
    const BYTE* m_end;
};

// The root node has no name and no values; the hive keys are added under it later by AddHives.
std::unique_ptr<Node> EmptyTree() {
    auto root = std::make_unique<Node>();
    return root;
}

// Makes sure the three hive keys exist under the root. A hive that is missing from the file gets a
// new node stamped with the current time; a hive already present keeps its stored contents and
// time.
void AddHives(Node& root) {
    for (std::u16string_view hive : {kMachine, kUser, kUsers}) {
        if (!root.Child(hive)) {
            auto node = std::make_unique<Node>();
            node->name = std::u16string(hive);
            node->lastWrite = FileTimeNow();
            root.children[node->name] = std::move(node);
        }
    }
}

// Reads the whole file into out. missing is set only when open fails with ENOENT, which lets
// LoadLocked treat an absent file as an empty registry and any other failure as an error.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>& out, bool& missing) {
    missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        missing = (errno == ENOENT);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        // The buffer is sized from fstat. A read returning 0 before the buffer is full (the file
        // shrank) counts as a failure, not a short file.
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < out.size()) {
            ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

// The order comes from CompareNoCase. Because the header declares is_transparent, the children map
// can be searched with a u16string_view without building a string.
bool NameLess::operator()(std::u16string_view a, std::u16string_view b) const {
    return CompareNoCase(a, b) < 0;
}

Node* Node::Child(std::u16string_view childName) const {
    auto it = children.find(childName);
    return it == children.end() ? nullptr : it->second.get();
}

// Scans the values linearly in stored order and returns the first match. Comparing sizes first
// rejects most names cheaply before the case-insensitive comparison.
const Value* Node::FindValue(std::u16string_view valueName) const {
    for (const Value& v : values)
        if (v.name.size() == valueName.size() && EqualsNoCase(v.name, valueName)) return &v;
    return nullptr;
}

// Reuses the const search. Casting the result back is allowed because this overload is only
// reached through a non-const Node.
Value* Node::FindValue(std::u16string_view valueName) {
    return const_cast<Value*>(static_cast<const Node*>(this)->FindValue(valueName));
}

// Takes the later of now and one tick after the stored time, so lastWrite rises strictly even if
// the clock stalls or steps back; e.g. stored 500 with now 400 gives 501.
void Node::Touch() {
    uint64_t now = FileTimeNow();
    lastWrite = now > lastWrite ? now : lastWrite + 1;
}

// Converts the realtime clock to 100-nanosecond FILETIME ticks: seconds times 10,000,000 plus
// nanoseconds divided by 100, added to the Unix epoch's FILETIME value. E.g. 1 s and 250 ns after
// the Unix epoch gives that value plus 10,000,002.
uint64_t FileTimeNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return kUnixEpochAsFileTime + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// The parts are views into path, so they stay valid only while the caller's string lives.
LONG SplitPath(std::u16string_view path, std::vector<std::u16string_view>& parts) {
    parts.clear();
    if (!path.empty() && path.front() == u'\\') return ERROR_BAD_PATHNAME;
    size_t start = 0;
    // The loop runs while start is at most size, so the part after the last backslash is taken. An
    // empty path gives no parts and still succeeds.
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// Uses the same part splitting as SplitPath, but without a vector. A leading backslash is not
// rejected here; it is skipped as an empty part. The walk stops with null as soon as a part is
// missing.
Node* Walk(Node* node, std::u16string_view path) {
    size_t start = 0;
    while (node && start < path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) node = node->Child(path.substr(start, end - start));
        start = end + 1;
    }
    return node;
}

// The store is created on the first call, in a thread-safe static initializer, and never deleted.
// The root reset hook is registered once, so every SetRootFolder afterwards drops this store's
// cached state.
RegistryStore& RegistryStore::Instance() {
    static RegistryStore* store = [] {
        auto* created = new RegistryStore();  // lives as long as the process
        // The hook goes back through Instance because RegisterRootResetHook takes a plain function
        // pointer, which cannot capture created.
        plat::RegisterRootResetHook([] { RegistryStore::Instance().Reset(); });
        return created;
    }();
    return *store;
}

// Returns at once once the store is open. Otherwise it makes the registry folder, opens the lock
// file and maps the generation file shared, so every process using the same root updates one
// counter.
LONG RegistryStore::Open() {
    if (m_open.load(std::memory_order_acquire)) return ERROR_SUCCESS;
    m_folder = RootFolder() + "/registry";
    ::mkdir(m_folder.c_str(), 0700);
    m_lockFd = ::open((m_folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) return ERROR_CANTOPEN;
    int genFd = ::open((m_folder + "/generation").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (genFd < 0) {
        CloseLocked();
        return ERROR_CANTOPEN;
    }
    struct stat st {};
    // A new or short generation file is grown to one page before mapping. A file that is already
    // long enough is left as it is, so an existing counter survives.
    if (::fstat(genFd, &st) != 0 || (st.st_size < static_cast<off_t>(kGenerationFileSize) &&
                                     ::ftruncate(genFd, kGenerationFileSize) != 0)) {
        ::close(genFd);
        CloseLocked();
        return ERROR_CANTOPEN;
    }
    void* view = ::mmap(nullptr, kGenerationFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, genFd, 0);
    ::close(genFd);
    if (view == MAP_FAILED) {
        CloseLocked();
        return ERROR_CANTOPEN;
    }
    // The counter lives in memory shared between processes, so it must be a lock-free atomic; that
    // does not depend on a lock held inside one process.
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    m_generation = static_cast<std::atomic<uint64_t>*>(view);
    // ~0 makes the first freshness check fail, because a new zero-filled file starts the counter
    // at 0. The first Read or WriteScope therefore loads the tree.
    m_loadedGeneration = ~0ull;
    m_sharedGeneration.store(m_generation, std::memory_order_release);
    regstamp::g_source.generation.store(m_generation, std::memory_order_release);
    // The pointers are published with release order before m_open is set, so a thread that sees
    // the store open also sees them.
    m_open.store(true, std::memory_order_release);
    return ERROR_SUCCESS;
}

// Returns the store to its unopened state; m_lock must be held exclusively. The shared pointer is
// cleared and both epochs are bumped first, so a lock-free ChangeStamp reader racing this call
// gets either 0 or a stamp from the new epoch.
void RegistryStore::CloseLocked() {
    m_open.store(false, std::memory_order_release);
    m_sharedGeneration.store(nullptr, std::memory_order_release);
    m_epoch.fetch_add(1, std::memory_order_acq_rel);
    regstamp::g_source.generation.store(nullptr, std::memory_order_release);
    regstamp::g_source.epoch.fetch_add(1, std::memory_order_acq_rel);
    m_generation = nullptr;  // left mapped: see m_sharedGeneration
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
    m_root.reset();
    m_loadedGeneration = ~0ull;
    // The tree has just been freed, so the version moves on; this tells Read callbacks that any
    // Node pointers they kept are no longer valid.
    ++m_version;
}

void RegistryStore::Reset() {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    CloseLocked();
}

// Reads the epoch, then the counter, then the epoch again. If a root change happened in between,
// it returns 0 rather than mixing old and new values. The epoch is shifted to bit 40 and 1 is
// added so the result is never 0; e.g. epoch 1 with counter 5 gives 1099511627782.
uint64_t RegistryStore::ChangeStamp() const {
    uint64_t epoch = m_epoch.load(std::memory_order_acquire);
    std::atomic<uint64_t>* generation = m_sharedGeneration.load(std::memory_order_acquire);
    if (!generation) return 0;
    uint64_t value = generation->load(std::memory_order_acquire);
    if (m_epoch.load(std::memory_order_acquire) != epoch) return 0;
    return (epoch << 40) + value + 1;
}

LONG RegistryStore::LoadLocked() {
    // The counter is read before the file. Under the file lock no writer can move it in between,
    // and an earlier value could at worst cause one more reload later.
    uint64_t generation = m_generation->load(std::memory_order_acquire);
    std::vector<BYTE> bytes;
    bool missing = false;
    auto root = EmptyTree();
    if (ReadWholeFile(m_folder + "/hives.dat", bytes, missing)) {
        Reader reader(bytes.data(), bytes.size());
        char magic[8];
        // Wrong magic, a structure error or trailing bytes all drop the cached tree and bump the
        // version, so stale node pointers are not reused. The file on disk is left untouched.
        if (!reader.Raw(magic, 8) || std::memcmp(magic, kMagic, 8) != 0 || !reader.NodeTree(*root, 0) ||
            !reader.AtEnd()) {
            m_root.reset();
            ++m_version;
            return ERROR_REGISTRY_CORRUPT;
        }
    } else if (!missing) {
        return ERROR_CANTREAD;
    }
    // Adding the hives after loading means they exist even when the file is absent or lacks one of
    // them.
    AddHives(*root);
    m_root = std::move(root);
    m_loadedGeneration = generation;
    ++m_version;
    return ERROR_SUCCESS;
}

// Writes the whole tree to a temporary file and renames it over hives.dat, so a reader opening the
// file sees either the old image or the new one. The exclusive file lock must be held.
LONG RegistryStore::SaveLocked() {
    Writer writer;
    writer.Raw(kMagic, 8);
    writer.NodeTree(*m_root);
    std::string temp = m_folder + "/hives.dat.tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return ERROR_CANTWRITE;
    size_t done = 0;
    bool ok = true;
    while (ok && done < writer.bytes.size()) {
        ssize_t n = ::write(fd, writer.bytes.data() + done, writer.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The result of close is counted, because errors from delayed writes can first appear there.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), (m_folder + "/hives.dat").c_str()) != 0) {
        ::unlink(temp.c_str());
        return ERROR_CANTWRITE;
    }
    // Bumps the shared counter and records the new value as loaded. This process stays fresh,
    // while every other view sees a mismatch and reloads; e.g. a counter of 7 becomes 8, and
    // m_loadedGeneration becomes 8.
    m_loadedGeneration = m_generation->fetch_add(1, std::memory_order_acq_rel) + 1;
    ++m_version;
    return ERROR_SUCCESS;
}

// Read calls this after releasing its shared lock. It takes m_lock exclusively and checks
// freshness again, because another thread may have reloaded in the meantime. It loads under the
// shared file lock, so no writer can commit during the load.
LONG RegistryStore::Refresh() {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    if (LONG error = Open()) return error;
    if (m_root && m_generation->load(std::memory_order_acquire) == m_loadedGeneration) return ERROR_SUCCESS;
    LockFile(m_lockFd, LOCK_SH);
    LONG error = LoadLocked();
    LockFile(m_lockFd, LOCK_UN);
    return error;
}

// The guard takes m_lock exclusively in the initializer and holds it for the scope's life. The
// scope opens the store, then takes the exclusive file lock before checking freshness, so fn sees
// the latest tree any process committed. If Open fails, no file lock is taken and locked stays
// false.
RegistryStore::WriteScope::WriteScope(RegistryStore& owner) : store(owner), guard(owner.m_lock) {
    error = store.Open();
    if (error) return;
    LockFile(store.m_lockFd, LOCK_EX);
    // locked is set before the load, so the destructor releases the file lock even if LoadLocked
    // then fails.
    locked = true;
    if (!store.m_root || store.m_generation->load(std::memory_order_acquire) != store.m_loadedGeneration)
        error = store.LoadLocked();
}

// The file lock is released in the body; the guard member is destroyed after the body, so m_lock
// is released last.
RegistryStore::WriteScope::~WriteScope() {
    if (locked) LockFile(store.m_lockFd, LOCK_UN);
}

// Runs while the scope still holds both locks. The save error is what Write returns, whatever the
// reload that follows a failed save yields.
LONG RegistryStore::WriteScope::Commit() {
    LONG result = store.SaveLocked();
    if (result != ERROR_SUCCESS) store.LoadLocked();  // drop the change that could not be kept
    return result;
}

}  // namespace plat::reg
