// Open registry keys: what an HKEY stands for, and the table that maps HKEY values to them.
//
// KeyHandle is thread-safe: its path and access never change after creation, and its cached node
// pointer is only used under the store's read lock for the tree version it was taken in.
#pragma once

#include "RegistryStore.h"

#include <atomic>
#include <memory>
#include <string>

namespace plat::reg {

class KeyHandle {
public:
    // A key of one hive: path is the full path from the top ("HKEY_CURRENT_USER\Software").
    // A key of the merged classes view: path is relative to "Software\Classes" of both hives.
    KeyHandle(std::u16string path, bool merged, REGSAM access, bool predefined)
        : m_path(std::move(path)), m_merged(merged), m_access(access), m_predefined(predefined) {}

    const std::u16string& Path() const { return m_path; }
    bool Merged() const { return m_merged; }
    bool Predefined() const { return m_predefined; }
    bool Allows(REGSAM right) const { return (m_access & right) == right; }

    // The full paths of the two sides of a merged key.
    std::u16string UserPath() const;
    std::u16string MachinePath() const;

    // The node of a single-hive key in the given tree (caller holds the store's lock).
    Node* NodeIn(Node& root, uint64_t version);

private:
    std::u16string m_path;
    bool m_merged;
    REGSAM m_access;
    bool m_predefined;
    std::atomic<uint64_t> m_cacheVersion{0};
    std::atomic<Node*> m_cacheNode{nullptr};
};

// The handle of an HKEY (predefined keys included); null for an unknown value.
std::shared_ptr<KeyHandle> LookupKey(HKEY key);
HKEY InsertKey(std::shared_ptr<KeyHandle> handle);
bool RemoveKey(HKEY key);

// Joins a base path and a subkey path, dropping empty parts.
std::u16string JoinPath(std::u16string_view base, std::u16string_view sub);

// Maps generic access bits onto key rights.
REGSAM MapKeyAccess(REGSAM desired);

}  // namespace plat::reg
