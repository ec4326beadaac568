// The registry's storage: the key tree of every hive, kept in one file under the platform root.
//
// RegistryStore is thread-safe. Each process keeps the whole tree in memory; a generation counter
// in a small mapped file under the root tells it when another process (or the same one) has
// written, so an unchanged registry costs one atomic load per call. Writers hold an exclusive
// file lock, re-read the file when it is stale, change the tree, rewrite the file and bump the
// generation; readers that find a stale view re-read it under a shared lock.
#pragma once

#include "win/registry.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plat::reg {

// Case-insensitive, case-preserving ordering of key and value names.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
};

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Node {
    std::u16string name;
    uint64_t lastWrite = 0;  // FILETIME ticks
    std::vector<Value> values;
    std::map<std::u16string, std::unique_ptr<Node>, NameLess> children;

    Node* Child(std::u16string_view childName) const;
    const Value* FindValue(std::u16string_view valueName) const;
    Value* FindValue(std::u16string_view valueName);
    // Marks the node changed now (strictly later than its previous time).
    void Touch();
};

// Hive names as the top level of the tree.
inline constexpr std::u16string_view kMachine = u"HKEY_LOCAL_MACHINE";
inline constexpr std::u16string_view kUser = u"HKEY_CURRENT_USER";
inline constexpr std::u16string_view kUsers = u"HKEY_USERS";

// Splits a subkey path into its parts; ERROR_BAD_PATHNAME for a leading backslash. Empty parts
// (doubled or trailing backslashes) are skipped.
LONG SplitPath(std::u16string_view path, std::vector<std::u16string_view>& parts);
// Walks from node along a backslash-separated path; null when a part is missing.
Node* Walk(Node* node, std::u16string_view path);

uint64_t FileTimeNow();

class RegistryStore {
public:
    static RegistryStore& Instance();

    // Runs fn(root) with the tree fresh and read-locked; returns what fn returns. The version
    // passed along changes whenever a node pointer may have become stale.
    template <class Fn>
    LONG Read(Fn&& fn) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            {
                std::shared_lock<std::shared_mutex> guard(m_lock);
                if (IsFreshLocked()) return fn(*m_root, m_version);
            }
            if (LONG error = Refresh()) return error;
        }
        // Other writers keep moving the registry on: use the view just loaded.
        std::shared_lock<std::shared_mutex> guard(m_lock);
        if (!m_root) return ERROR_REGISTRY_CORRUPT;
        return fn(*m_root, m_version);
    }

    // Runs fn(root, changed) with the tree fresh and write-locked between threads and
    // processes; when fn succeeds and sets changed, the tree is saved and other views are told.
    template <class Fn>
    LONG Write(Fn&& fn) {
        WriteScope scope(*this);
        if (scope.error) return scope.error;
        bool changed = false;
        LONG result = fn(*m_root, changed);
        if (changed) {
            if (LONG error = scope.Commit()) return error;
        }
        return result;
    }

    // Drops the cached state (the platform root changed).
    void Reset();

    // Changes whenever the registry may have changed (a write by any process sharing the root,
    // a new root); 0 while the registry is not open. Lock-free.
    uint64_t ChangeStamp() const;

private:
    struct WriteScope {
        explicit WriteScope(RegistryStore& store);
        ~WriteScope();
        LONG Commit();
        RegistryStore& store;
        std::unique_lock<std::shared_mutex> guard;
        bool locked = false;
        LONG error = ERROR_SUCCESS;
    };

    RegistryStore() = default;
    LONG Open();  // with m_lock held exclusively
    LONG Refresh();
    bool IsFreshLocked() const {
        return m_root && m_generation && m_generation->load(std::memory_order_acquire) == m_loadedGeneration;
    }
    LONG LoadLocked();  // with m_lock held exclusively and the file lock held
    LONG SaveLocked();
    void CloseLocked();

    std::shared_mutex m_lock;
    std::atomic<bool> m_open{false};
    std::string m_folder;
    int m_lockFd = -1;
    std::atomic<uint64_t>* m_generation = nullptr;  // in the mapped file
    // The same view for lock-free readers. Views of earlier roots stay mapped (a page each), so a
    // reader racing a root change never touches an unmapped page.
    std::atomic<std::atomic<uint64_t>*> m_sharedGeneration{nullptr};
    std::atomic<uint64_t> m_epoch{1};  // bumped at every root change
    uint64_t m_loadedGeneration = ~0ull;
    uint64_t m_version = 1;  // in-process; bumped whenever nodes may have moved
    std::unique_ptr<Node> m_root;
};

}  // namespace plat::reg
