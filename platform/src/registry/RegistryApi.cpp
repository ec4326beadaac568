// The Reg* functions over the registry store.
#include "KeyHandle.h"
#include "RegistryStore.h"

#include "platform/text.h"
#include "win/processenv.h"
#include "win/thread.h"

#include <algorithm>
#include <cstring>

using plat::reg::KeyHandle;
using plat::reg::Node;
using plat::reg::RegistryStore;
using plat::reg::Value;

namespace {

// kMaxKeyNameLength bounds each path part and kMaxKeyDepth the total depth in RegCreateKeyExW;
// kMaxValueNameLength bounds the value name in RegSetValueExW. All three count UTF-16 units.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxKeyDepth = 512;

// Levels from the top of the tree down to the key (a hive is level 1).
size_t PathDepth(const KeyHandle& key) {
    std::vector<std::u16string_view> parts;
    plat::reg::SplitPath(key.Path(), parts);
    // A merged key counts three more levels than its own path parts. For example, a merged key
    // whose path splits into 2 parts has depth 5, which leaves room for 507 new levels under the
    // 512 limit.
    return parts.size() + (key.Merged() ? 3 : 0);
}

// The nodes behind a key: one for a hive key; the user and the machine side for the merged
// classes view (either may be missing).
struct View {
    // For a hive key this is the only node; for a merged key it is the node found under the user
    // path.
    Node* first = nullptr;
    // The node found under the machine path; always null for a hive key.
    Node* second = nullptr;
    bool Exists() const { return first || second; }
};

View ViewOf(KeyHandle& key, Node& root, uint64_t version) {
    // version reaches only NodeIn for hive keys. The write paths that build views walk hive paths
    // themselves and pass 0 only for merged keys, where it is not used.
    if (!key.Merged()) return {key.NodeIn(root, version), nullptr};
    return {plat::reg::Walk(&root, key.UserPath()), plat::reg::Walk(&root, key.MachinePath())};
}

View ChildView(const View& view, std::u16string_view sub) {
    // The same subkey is walked under each side separately, so a merged child exists when it is
    // present under either path. A side that is already null stays null.
    return {view.first ? plat::reg::Walk(view.first, sub) : nullptr,
            view.second ? plat::reg::Walk(view.second, sub) : nullptr};
}

// A missing key behind a handle was deleted; the root of the merged view always exists.
LONG MissingKeyError(const KeyHandle& key) {
    // Callers use this only once the view has no node. For a predefined handle it yields success,
    // so RegOpenKeyExW with no subkey still opens it; any other handle reports its key as deleted.
    return key.Predefined() ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

const Value* FindValue(const View& view, std::u16string_view name) {
    // The user side is searched first, so a user value hides a machine value of the same name.
    const Value* value = view.first ? view.first->FindValue(name) : nullptr;
    if (!value && view.second) value = view.second->FindValue(name);
    return value;
}

// Subkeys of a view in enumeration order (merged: the union, user side first on equal names).
std::vector<const Node*> SubkeysOf(const View& view) {
    std::vector<const Node*> keys;
    // User-side children come first, in the order the children map keeps them; a hive key's list
    // is returned in that order, unsorted.
    if (view.first)
        for (const auto& [name, child] : view.first->children) keys.push_back(child.get());
    if (view.second) {
        // A machine child is added only when the user side has no child of that name, so each name
        // appears once. Example: user {B} and machine {A, B} give [user B, machine A], which the
        // sort turns into [A, user B].
        for (const auto& [name, child] : view.second->children)
            if (!view.first || !view.first->Child(name)) keys.push_back(child.get());
        // The sort runs whenever a machine side exists, even with no user side, so RegEnumKeyExW
        // indexes merged keys in case-insensitive name order.
        std::stable_sort(keys.begin(), keys.end(),
                         [](const Node* a, const Node* b) { return plat::CompareNoCase(a->name, b->name) < 0; });
    }
    return keys;
}

std::vector<const Value*> ValuesOf(const View& view) {
    std::vector<const Value*> values;
    // Unlike SubkeysOf, values are not sorted: the user side's values come in stored order, then
    // the machine values no user value hides. RegEnumValueW indexes this list.
    if (view.first)
        for (const Value& v : view.first->values) values.push_back(&v);
    if (view.second)
        for (const Value& v : view.second->values)
            if (!view.first || !view.first->FindValue(v.name)) values.push_back(&v);
    return values;
}

std::u16string_view NameOrEmpty(LPCWSTR name) {
    // A null name becomes an empty view, which callers treat as the unnamed value or as no subkey.
    return name ? std::u16string_view(name) : std::u16string_view();
}

// Copies data into a caller's buffer with the Windows size rules.
LONG CopyData(const BYTE* data, size_t size, LPBYTE out, LPDWORD outSize) {
    // Without a size pointer nothing is copied or reported, and the call counts as success.
    if (!outSize) return ERROR_SUCCESS;
    // A too-small buffer is left untouched and gets the required size instead: 10 bytes of data
    // with *outSize 4 sets *outSize to 10 and returns ERROR_MORE_DATA.
    if (out && *outSize < size) {
        *outSize = static_cast<DWORD>(size);
        return ERROR_MORE_DATA;
    }
    // With a null out this is a size query: *outSize receives the data size and the result is
    // success.
    if (out && size) std::memcpy(out, data, size);
    *outSize = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

// Creates the parts of a subkey below node; sets created when any was missing.
Node* CreatePath(Node* node, const std::vector<std::u16string_view>& parts, bool& created) {
    // Existing parts are passed through untouched. Each missing part gets a new node stamped by
    // Touch, owned by its parent's children map under its own name, and the parent is touched too.
    // With no parts the start node is returned. created is only ever set, never cleared, so the
    // caller must start it at false.
    for (std::u16string_view part : parts) {
        Node* child = node->Child(part);
        if (!child) {
            auto made = std::make_unique<Node>();
            made->name = std::u16string(part);
            made->Touch();
            child = made.get();
            node->children[made->name] = std::move(made);
            node->Touch();
            created = true;
        }
        node = child;
    }
    return node;
}

// The node a write through this key lands on: the user side of a merged key when it exists
// there, else the machine side (made for the root of the view).
Node* WritableNode(KeyHandle& key, Node& root, bool& changed) {
    // A hive key writes only to its own node; a null result means the key is gone, and callers
    // report ERROR_KEY_DELETED.
    if (!key.Merged()) return plat::reg::Walk(&root, key.Path());
    if (Node* user = plat::reg::Walk(&root, key.UserPath())) return user;
    if (Node* machine = plat::reg::Walk(&root, key.MachinePath())) return machine;
    // Only the predefined root of the merged view is recreated; a merged subkey missing on both
    // sides yields null.
    if (!key.Predefined()) return nullptr;
    std::vector<std::u16string_view> parts;
    // The machine path is held in a local string because the parts are views into it and must stay
    // valid until CreatePath has copied them into new names.
    std::u16string path = key.MachinePath();
    plat::reg::SplitPath(path, parts);
    // Any nodes created here set changed, so the Write call learns of them even when the caller
    // then writes nothing else.
    return CreatePath(&root, parts, changed);
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// REG_EXPAND_SZ text with its %NAME% references expanded by the process environment, as
// ExpandEnvironmentStringsW does (the caller's last error is left as it was).
std::u16string ExpandEnvironment(std::u16string_view text) {
    // The last error is saved because the expansion calls may set it; RegGetValueW reports its
    // results only through the return value.
    DWORD lastError = GetLastError();
    std::u16string in(text);
    // The first call, with no buffer, returns the needed size in characters including the
    // terminator, and that size is used for out. A result of 0 leaves out empty and skips the
    // second call.
    std::u16string out(ExpandEnvironmentStringsW(in.c_str(), nullptr, 0), u'\0');
    DWORD written = out.empty() ? 0 : ExpandEnvironmentStringsW(in.c_str(), out.data(), DWORD(out.size()));
    SetLastError(lastError);
    // 0 means the expansion failed, and a count larger than the buffer means the environment grew
    // between the two calls. Both cases return the text unexpanded.
    if (written == 0 || written > out.size()) return in;
    // The count includes the terminator: a needed size of 12 gives 11 characters of text.
    out.resize(written - 1);
    return out;
}

// Removes the key at path (with its subtree when tree is set) from its parent.
LONG DeleteAt(Node& root, const std::u16string& path, bool tree) {
    // The key's name is what follows the last backslash; its parent is everything before it.
    size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos) return ERROR_ACCESS_DENIED;  // a hive itself
    Node* parent = plat::reg::Walk(&root, std::u16string_view(path).substr(0, slash));
    std::u16string_view name = std::u16string_view(path).substr(slash + 1);
    Node* target = parent ? parent->Child(name) : nullptr;
    if (!target) return ERROR_FILE_NOT_FOUND;
    // Without tree, a key that still has subkeys is refused; values alone do not block deletion.
    if (!tree && !target->children.empty()) return ERROR_ACCESS_DENIED;
    // Erasing the owning map entry frees the key and its whole subtree at once.
    parent->children.erase(parent->children.find(name));
    parent->Touch();
    return ERROR_SUCCESS;
}

}  // namespace

// Checks inside a store Read that the target exists, then registers a new handle for it. ulOptions
// is ignored, and samDesired is only mapped onto the new handle, not checked against the parent's
// rights.
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    (void)ulOptions;
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    std::u16string_view sub = NameOrEmpty(lpSubKey);
    // A leading backslash is refused before the store is read; a null or empty subkey opens the
    // same key again.
    if (!sub.empty() && sub.front() == u'\\') return ERROR_BAD_PATHNAME;
    LONG result = RegistryStore::Instance().Read([&](Node& root, uint64_t version) -> LONG {
        View view = ViewOf(*key, root, version);
        // With no node behind the handle, a predefined key given a subkey reports
        // ERROR_FILE_NOT_FOUND.
        if (!view.Exists()) return key->Predefined() && !sub.empty() ? ERROR_FILE_NOT_FOUND : MissingKeyError(*key);
        return ChildView(view, sub).Exists() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (result != ERROR_SUCCESS) return result;
    // The new handle keeps its parent's merged flag, so keys opened under the merged view stay
    // merged and resolve both sides again on each call.
    auto opened = std::make_shared<KeyHandle>(plat::reg::JoinPath(key->Path(), sub), key->Merged(),
                                              plat::reg::MapKeyAccess(samDesired), false);
    *phkResult = plat::reg::InsertKey(std::move(opened));
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    // The converted copy must outlive the call because the wide pointer points into it; a null
    // name stays null rather than becoming an empty string.
    std::u16string sub = lpSubKey ? plat::Cp1252ToUtf16(std::string_view(lpSubKey)) : std::u16string();
    return RegOpenKeyExW(hKey, lpSubKey ? sub.c_str() : nullptr, ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    (void)Reserved;
    (void)lpClass;
    (void)dwOptions;  // volatile keys are stored like the others: there is no machine restart to drop them
    (void)lpSecurityAttributes;
    // Unlike RegOpenKeyExW, a null subkey is refused here.
    if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string_view> parts;
    // A malformed subkey returns SplitPath's own error code unchanged.
    if (LONG error = plat::reg::SplitPath(lpSubKey, parts)) return error;
    // Windows' limits: 255 characters a name, 512 levels deep.
    for (std::u16string_view part : parts)
        if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    // Example: a hive key 3 levels deep can take at most 509 new parts; 510 would total 513 and
    // fail.
    if (PathDepth(*key) + parts.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    bool created = false;
    LONG result = RegistryStore::Instance().Write([&](Node& root, bool& changed) -> LONG {
        // Hive keys are resolved by walking their path rather than through NodeIn.
        View view = key->Merged() ? ViewOf(*key, root, 0) : View{plat::reg::Walk(&root, key->Path()), nullptr};
        View existing = view.Exists() ? ChildView(view, lpSubKey) : View{};
        // A subkey that exists on either side is opened without creating anything and without
        // checking KEY_CREATE_SUB_KEY. created stays false, so the disposition is
        // REG_OPENED_EXISTING_KEY.
        if (existing.Exists()) return ERROR_SUCCESS;
        if (!key->Allows(KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        // A new key of the merged view goes to the machine side unless its parent is the user's only.
        Node* parent = view.second ? view.second : view.first;
        // With no node behind the handle, WritableNode recreates only the predefined merged root;
        // a hive key or a deleted merged subkey gives null.
        if (!parent) parent = WritableNode(*key, root, changed);
        if (!parent) return ERROR_KEY_DELETED;
        // Parts already present under parent are reused, so a partly existing path only gains its
        // missing tail.
        CreatePath(parent, parts, created);
        // WritableNode may already have set changed by creating the root, so the two are combined
        // rather than overwritten.
        changed = changed || created;
        return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return result;
    // The handle is registered only after the Write succeeded, so a failed create leaves no handle
    // behind.
    auto opened = std::make_shared<KeyHandle>(plat::reg::JoinPath(key->Path(), lpSubKey), key->Merged(),
                                              plat::reg::MapKeyAccess(samDesired), false);
    *phkResult = plat::reg::InsertKey(std::move(opened));
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    // Predefined handles are never removed, so closing one succeeds and the handle stays usable.
    if (key->Predefined()) return ERROR_SUCCESS;
    // When RemoveKey finds nothing to remove, the handle counts as invalid.
    return plat::reg::RemoveKey(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegFlushKey(HKEY hKey) {
    // Every change is written through at once.
    return plat::reg::LookupKey(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (lpSubKey[0] == u'\\') return ERROR_BAD_PATHNAME;
    return RegistryStore::Instance().Write([&](Node& root, bool& changed) -> LONG {
        if (!key->Merged()) {
            // changed is set only on success, so a refused or missing key reports no change to the
            // store.
            LONG error = DeleteAt(root, plat::reg::JoinPath(key->Path(), lpSubKey), false);
            changed = error == ERROR_SUCCESS;
            return error;
        }
        // An empty joined path names the top of the merged view, and deleting it is refused.
        if (plat::reg::JoinPath(key->Path(), lpSubKey).empty()) return ERROR_ACCESS_DENIED;
        LONG user = DeleteAt(root, plat::reg::JoinPath(key->UserPath(), lpSubKey), false);
        LONG machine = DeleteAt(root, plat::reg::JoinPath(key->MachinePath(), lpSubKey), false);
        changed = user == ERROR_SUCCESS || machine == ERROR_SUCCESS;
        // A refusal on either side wins over a success on the other, yet changed still records
        // that other side's deletion. Example: a user copy with no subkeys is removed while the
        // machine copy has subkeys, so the call returns ERROR_ACCESS_DENIED with the user copy
        // gone.
        if (user == ERROR_ACCESS_DENIED || machine == ERROR_ACCESS_DENIED) return ERROR_ACCESS_DENIED;
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    // Unlike RegDeleteKeyW, a null subkey is allowed here, and no access right of the handle is
    // checked.
    std::u16string_view sub = NameOrEmpty(lpSubKey);
    if (!sub.empty() && sub.front() == u'\\') return ERROR_BAD_PATHNAME;
    return RegistryStore::Instance().Write([&](Node& root, bool& changed) -> LONG {
        // For a merged key both the user and the machine copies are handled, user first.
        std::vector<std::u16string> paths;
        if (key->Merged()) {
            paths.push_back(plat::reg::JoinPath(key->UserPath(), sub));
            paths.push_back(plat::reg::JoinPath(key->MachinePath(), sub));
        } else {
            paths.push_back(plat::reg::JoinPath(key->Path(), sub));
        }
        bool found = false;
        for (const std::u16string& path : paths) {
            Node* target = plat::reg::Walk(&root, path);
            if (!target) continue;
            found = true;
            // A subkey that joins to nothing names no part, so the key itself is emptied instead
            // of removed.
            if (plat::reg::JoinPath(u"", sub).empty()) {
                // No subkey: empty the key itself, which stays.
                if (!target->values.empty() || !target->children.empty()) {
                    target->values.clear();
                    target->children.clear();
                    target->Touch();
                    changed = true;
                }
            } else if (LONG error = DeleteAt(root, path, true); error == ERROR_SUCCESS) {
                changed = true;
            } else {
                // The first failure is returned at once; for a merged key, a user copy already
                // removed stays removed and changed stays set.
                return error;
            }
        }
        if (found) return ERROR_SUCCESS;
        // When no side was found, a non-predefined handle with no subkey has lost its own key
        // (ERROR_KEY_DELETED); otherwise the named subkey is missing.
        return sub.empty() && !key->Predefined() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    });
}

// Each call rebuilds the subkey list and picks entry dwIndex, so enumerating n subkeys costs n
// rebuilds, and changes between calls can shift the indexes.
LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!key->Allows(KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    return RegistryStore::Instance().Read([&](Node& root, uint64_t version) -> LONG {
        View view = ViewOf(*key, root, version);
        // A predefined key with no node enumerates as empty.
        if (!view.Exists()) return key->Predefined() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
        std::vector<const Node*> keys = SubkeysOf(view);
        if (dwIndex >= keys.size()) return ERROR_NO_MORE_ITEMS;
        const Node* child = keys[dwIndex];
        // The buffer must also hold the terminator, and it is left unchanged on ERROR_MORE_DATA.
        // Example: "Run" with *lpcchName 3 fails; with 4 it copies four characters and sets
        // *lpcchName to 3.
        if (child->name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
        std::memcpy(lpName, child->name.c_str(), (child->name.size() + 1) * sizeof(WCHAR));
        *lpcchName = static_cast<DWORD>(child->name.size());
        // Classes are not stored, so any class buffer receives an empty string and a length of 0.
        if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
        if (lpcchClass) *lpcchClass = 0;
        if (lpftLastWriteTime) {
            // The 64-bit lastWrite is split into FILETIME's low and high halves.
            lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(child->lastWrite);
            lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(child->lastWrite >> 32);
        }
        return ERROR_SUCCESS;
    });
}

// Indexing works as in RegEnumKeyExW but over ValuesOf, so user values come before machine values.
LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!key->Allows(KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    return RegistryStore::Instance().Read([&](Node& root, uint64_t version) -> LONG {
        View view = ViewOf(*key, root, version);
        if (!view.Exists()) return key->Predefined() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
        std::vector<const Value*> values = ValuesOf(view);
        if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
        const Value* value = values[dwIndex];
        if (value->name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
        std::memcpy(lpValueName, value->name.c_str(), (value->name.size() + 1) * sizeof(WCHAR));
        *lpcchValueName = static_cast<DWORD>(value->name.size());
        if (lpType) *lpType = value->type;
        // The name has already been written even when the data buffer proves too small and
        // ERROR_MORE_DATA is returned.
        return CopyData(value->data.data(), value->data.size(), lpData, lpcbData);
    });
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!key->Allows(KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    return RegistryStore::Instance().Read([&](Node& root, uint64_t version) -> LONG {
        View view = ViewOf(*key, root, version);
        // A predefined key with no node reports zero subkeys and zero values, with a last write
        // time of 0.
        if (!view.Exists() && !key->Predefined()) return ERROR_KEY_DELETED;
        std::vector<const Node*> keys = SubkeysOf(view);
        std::vector<const Value*> values = ValuesOf(view);
        DWORD maxKey = 0, maxName = 0, maxData = 0;
        // The name maxima are lengths in characters without the terminator; the data maximum is in
        // bytes.
        for (const Node* k : keys) maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(k->name.size()));
        for (const Value* v : values) {
            maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v->name.size()));
            maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v->data.size()));
        }
        // For a merged key, the later of the two sides' stamps is reported.
        uint64_t lastWrite = std::max(view.first ? view.first->lastWrite : 0, view.second ? view.second->lastWrite : 0);
        if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
        if (lpcchClass) *lpcchClass = 0;
        if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(keys.size());
        if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxKey;
        if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
        if (lpcValues) *lpcValues = static_cast<DWORD>(values.size());
        if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
        if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
        if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime) {
            lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(lastWrite);
            lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(lastWrite >> 32);
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!key->Allows(KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::u16string_view name = NameOrEmpty(lpValueName);
    return RegistryStore::Instance().Read([&](Node& root, uint64_t version) -> LONG {
        View view = ViewOf(*key, root, version);
        if (!view.Exists()) return key->Predefined() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        // A null or empty name looks up the unnamed value.
        const Value* value = FindValue(view, name);
        if (!value) return ERROR_FILE_NOT_FOUND;
        if (lpType) *lpType = value->type;
        return CopyData(value->data.data(), value->data.size(), lpData, lpcbData);
    });
}

// Reads the wide value into a local buffer and converts string data to code page 1252 before
// applying the caller's buffer rules, so the sizes it reports are in narrow bytes.
LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
    // These checks are made here because the wide calls below get the local buffer and never see
    // the caller's pointers.
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    std::u16string name = lpValueName ? plat::Cp1252ToUtf16(std::string_view(lpValueName)) : std::u16string();
    DWORD type = 0, size = 0;
    // A sizing call with no buffer; its failure, such as a missing value or a bad handle, is
    // returned unchanged.
    LONG result = RegQueryValueExW(hKey, name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    // The value can change between calls: if it grew, ERROR_MORE_DATA reports the new size, the
    // buffer is enlarged and the read repeats.
    while (result == ERROR_SUCCESS) {
        size = static_cast<DWORD>(data.size());
        result = RegQueryValueExW(hKey, name.c_str(), nullptr, &type, data.data(), &size);
        if (result != ERROR_MORE_DATA) break;
        data.resize(size);  // changed meanwhile: try again
        result = ERROR_SUCCESS;
    }
    if (result != ERROR_SUCCESS) return result;
    // Trims the buffer to the size actually written, in case the value shrank.
    data.resize(size);
    if (lpType) *lpType = type;
    if (IsStringType(type)) {
        // The bytes are read as UTF-16 units; an odd last byte is dropped.
        std::u16string wide(data.size() / 2, u'\0');
        std::memcpy(wide.data(), data.data(), wide.size() * 2);
        std::string narrow = plat::Utf16ToCp1252(wide);
        return CopyData(reinterpret_cast<const BYTE*>(narrow.data()), narrow.size(), lpData, lpcbData);
    }
    return CopyData(data.data(), data.size(), lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
    (void)Reserved;
    // A null buffer with size 0 stores an empty value.
    if (!lpData && cbData) return ERROR_NOACCESS;
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!key->Allows(KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::u16string_view name = NameOrEmpty(lpValueName);
    if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    return RegistryStore::Instance().Write([&](Node& root, bool& changed) -> LONG {
        // A merged key writes to its user side when the key exists there, else to the machine
        // side; the predefined merged root is created on its first write.
        Node* node = WritableNode(*key, root, changed);
        if (!node) return ERROR_KEY_DELETED;
        Value* value = node->FindValue(name);
        // An existing value is overwritten in place, keeping its position in enumeration order; a
        // new value is appended at the end.
        if (!value) {
            node->values.push_back(Value{std::u16string(name), dwType, {}});
            value = &node->values.back();
        }
        value->type = dwType;
        value->data.assign(lpData, lpData + cbData);
        node->Touch();
        // This counts as a change even when the type and data are the same as before.
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    auto key = plat::reg::LookupKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!key->Allows(KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::u16string_view name = NameOrEmpty(lpValueName);
    return RegistryStore::Instance().Write([&](Node& root, bool& changed) -> LONG {
        View view = key->Merged() ? ViewOf(*key, root, 0) : View{plat::reg::Walk(&root, key->Path()), nullptr};
        if (!view.Exists()) return key->Predefined() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        // The value is removed from both sides, so deleting through a merged key also removes a
        // machine value that a user value was hiding.
        for (Node* node : {view.first, view.second}) {
            if (!node) continue;
            // Only the first case-insensitive match on each side is erased.
            auto it = std::find_if(node->values.begin(), node->values.end(),
                                   [&](const Value& v) { return plat::EqualsNoCase(v.name, name); });
            if (it == node->values.end()) continue;
            node->values.erase(it);
            node->Touch();
            changed = true;
        }
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                            PVOID pvData, LPDWORD pcbData) {
    // allowed keeps only the RRF_RT_* type bits of the flags.
    DWORD allowed = dwFlags & RRF_RT_ANY;
    bool noExpand = (dwFlags & RRF_NOEXPAND) != 0;
    // Expansion turns REG_EXPAND_SZ into REG_SZ further down, so restricting the result to
    // expandable strings while expansion is on is refused unless every type is allowed.
    if (!allowed || (pvData && !pcbData) ||
        ((allowed & RRF_RT_REG_EXPAND_SZ) && !noExpand && allowed != RRF_RT_ANY))
        return ERROR_INVALID_PARAMETER;
    // The caller's size is captured before any call updates *pcbData, so a failure with
    // RRF_ZEROONFAILURE zeroes the whole original buffer.
    DWORD capacity = pcbData ? *pcbData : 0;
    auto fail = [&](LONG error) {
        if ((dwFlags & RRF_ZEROONFAILURE) && pvData && capacity) std::memset(pvData, 0, capacity);
        return error;
    };
    HKEY key = hkey;
    bool opened = false;
    // A non-empty subkey is opened with query rights for this read and closed before returning; an
    // empty one reads from hkey directly.
    if (lpSubKey && *lpSubKey) {
        if (LONG error = RegOpenKeyExW(hkey, lpSubKey, 0, KEY_QUERY_VALUE, &key)) return fail(error);
        opened = true;
    }
    DWORD type = 0, size = 0;
    std::vector<BYTE> data;
    LONG result = RegQueryValueExW(key, lpValue, nullptr, &type, nullptr, &size);
    // Grows data to the size the previous call reported and retries while the value keeps growing.
    while (result == ERROR_SUCCESS) {
        data.resize(size);
        result = RegQueryValueExW(key, lpValue, nullptr, &type, data.data(), &size);
        if (result != ERROR_MORE_DATA) break;
        result = ERROR_SUCCESS;
    }
    if (opened) RegCloseKey(key);
    // Failure is handled only after the temporary key has been closed.
    if (result != ERROR_SUCCESS) return fail(result);
    data.resize(size);
    if (IsStringType(type)) {
        std::u16string text(data.size() / 2, u'\0');
        std::memcpy(text.data(), data.data(), text.size() * 2);
        if (type == REG_EXPAND_SZ && !noExpand) {
            std::u16string_view raw(text);
            // Only the text up to the first NUL is expanded.
            raw = raw.substr(0, raw.find(u'\0'));
            text = ExpandEnvironment(raw);
            type = REG_SZ;
        }
        // REG_MULTI_SZ needs two terminating NULs and the other string types need one; only the
        // missing ones are appended. Example: a REG_MULTI_SZ holding "a\0" has one, so one more is
        // added, giving "a\0\0" and 6 bytes.
        size_t terminators = type == REG_MULTI_SZ ? 2 : 1;
        size_t have = 0;
        while (have < terminators && have < text.size() && text[text.size() - 1 - have] == 0) ++have;
        text.append(terminators - have, u'\0');
        // The returned data and size therefore include any terminators added here.
        data.assign(reinterpret_cast<const BYTE*>(text.data()), reinterpret_cast<const BYTE*>(text.data()) + text.size() * 2);
    }
    DWORD bit = 0;
    // A type outside this list maps to no bit and passes only when every type is allowed.
    switch (type) {
    case REG_NONE: bit = RRF_RT_REG_NONE; break;
    case REG_SZ: bit = RRF_RT_REG_SZ; break;
    case REG_EXPAND_SZ: bit = RRF_RT_REG_EXPAND_SZ; break;
    case REG_BINARY: bit = RRF_RT_REG_BINARY; break;
    case REG_DWORD: bit = RRF_RT_REG_DWORD; break;
    case REG_MULTI_SZ: bit = RRF_RT_REG_MULTI_SZ; break;
    case REG_QWORD: bit = RRF_RT_REG_QWORD; break;
    default: bit = 0; break;
    }
    if (!(allowed == RRF_RT_ANY || (allowed & bit))) return fail(ERROR_UNSUPPORTED_TYPE);
    // The type is reported only after it has passed the check.
    if (pdwType) *pdwType = type;
    result = CopyData(data.data(), data.size(), static_cast<LPBYTE>(pvData), pcbData);
    // A too-small buffer also goes through fail, so with RRF_ZEROONFAILURE the buffer is zeroed
    // while *pcbData already holds the required size.
    return result == ERROR_SUCCESS ? result : fail(result);
}
