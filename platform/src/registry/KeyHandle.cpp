// Open registry keys and the HKEY table.
#include "KeyHandle.h"

#include <mutex>
#include <unordered_map>

namespace plat::reg {
namespace {

// Merged keys' paths are relative to this folder under both the user and the machine hive.
constexpr std::u16string_view kClasses = u"Software\\Classes";

struct KeyTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KeyHandle>> keys;
    // next only grows, by 4 per inserted key, so a value that RemoveKey freed is not handed out
    // again.
    uintptr_t next = 0x1000;
};

KeyTable& Table() {
    // Allocated and never deleted, so lookups still work while other statics are being destroyed
    // at exit.
    static KeyTable* table = new KeyTable();  // lives as long as the process
    return *table;
}

// The index is the offset from HKEY_CLASSES_ROOT that LookupKey computes: 0 is the merged classes
// root with an empty path, 1 to 3 the single hives.
const std::shared_ptr<KeyHandle>& Predefined(int index) {
    static const std::shared_ptr<KeyHandle> keys[4] = {
        std::make_shared<KeyHandle>(u"", true, KEY_ALL_ACCESS, true),
        std::make_shared<KeyHandle>(std::u16string(kUser), false, KEY_ALL_ACCESS, true),
        std::make_shared<KeyHandle>(std::u16string(kMachine), false, KEY_ALL_ACCESS, true),
        std::make_shared<KeyHandle>(std::u16string(kUsers), false, KEY_ALL_ACCESS, true),
    };
    return keys[index];
}

}  // namespace

std::u16string KeyHandle::UserPath() const {
    return JoinPath(JoinPath(kUser, kClasses), m_path);
}

std::u16string KeyHandle::MachinePath() const {
    return JoinPath(JoinPath(kMachine, kClasses), m_path);
}

Node* KeyHandle::NodeIn(Node& root, uint64_t version) {
    // A matching version means the cached node was walked in this very tree; the version is stored
    // after the node with release ordering, so a reader that acquires it also sees that node. Any
    // other version walks the path again.
    if (m_cacheVersion.load(std::memory_order_acquire) == version) return m_cacheNode.load(std::memory_order_relaxed);
    Node* node = Walk(&root, m_path);
    m_cacheNode.store(node, std::memory_order_relaxed);
    m_cacheVersion.store(version, std::memory_order_release);
    return node;
}

std::shared_ptr<KeyHandle> LookupKey(HKEY key) {
    uintptr_t value = reinterpret_cast<uintptr_t>(key);
    uintptr_t first = reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT);
    // The four predefined values are answered without the lock and never enter the table, so
    // RemoveKey on them returns false.
    if (value >= first && value <= first + 3) return Predefined(static_cast<int>(value - first));
    KeyTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.keys.find(value);
    return it == table.keys.end() ? nullptr : it->second;
}

HKEY InsertKey(std::shared_ptr<KeyHandle> handle) {
    KeyTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    uintptr_t value = table.next;
    table.next += 4;
    table.keys.emplace(value, std::move(handle));
    return reinterpret_cast<HKEY>(value);
}

bool RemoveKey(HKEY key) {
    KeyTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Anyone still holding the shared_ptr keeps the handle alive after it leaves the table.
    return table.keys.erase(reinterpret_cast<uintptr_t>(key)) != 0;
}

// JoinPath("A", "\b\\c\") gives "A\b\c"; the base is kept whole, and an empty base gets no leading
// backslash.
std::u16string JoinPath(std::u16string_view base, std::u16string_view sub) {
    std::u16string path(base);
    size_t start = 0;
    while (start < sub.size()) {
        size_t end = sub.find(u'\\', start);
        if (end == std::u16string_view::npos) end = sub.size();
        if (end > start) {
            if (!path.empty()) path += u'\\';
            path.append(sub.substr(start, end - start));
        }
        start = end + 1;
    }
    return path;
}

REGSAM MapKeyAccess(REGSAM desired) {
    constexpr REGSAM kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericExecute = 0x20000000u,
                     kGenericAll = 0x10000000u, kMaximumAllowed = 0x02000000u;
    // The low 24 bits pass unchanged and the generic bits are replaced by key rights: GENERIC_READ
    // | KEY_SET_VALUE gives KEY_READ | KEY_SET_VALUE.
    REGSAM access = desired & 0x00FFFFFFu;
    if (desired & (kGenericRead | kGenericExecute)) access |= KEY_READ;
    if (desired & kGenericWrite) access |= KEY_WRITE;
    if (desired & (kGenericAll | kMaximumAllowed)) access |= KEY_ALL_ACCESS;
    return access;
}

}  // namespace plat::reg
