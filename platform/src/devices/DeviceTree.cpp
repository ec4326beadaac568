// The device tree stand-in: the configuration manager (CM_*) and SetupAPI device-information sets
// over the registry's Enum and DeviceClasses keys (see platform/devseed.h).
#include <windows.h>

#include "platform/devseed.h"
#include "platform/text.h"

#include "../spooler/SpoolerState.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The registry paths are relative to HKEY_LOCAL_MACHINE. Every read, write and delete in this code
// opens them from that root.
constexpr const char16_t* kEnumKey = u"System\\CurrentControlSet\\Enum";
constexpr const char16_t* kDeviceClassesKey = u"System\\CurrentControlSet\\Control\\DeviceClasses";
constexpr const char16_t* kClassKey = u"System\\CurrentControlSet\\Control\\Class";
constexpr const char16_t* kPrinterClass = u"{4D36E979-E325-11CE-BFC1-08002BE10318}";
constexpr const char16_t* kImageClass = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr DWORD kErrorNoSuchDevinst = ERROR_NO_SUCH_DEVINST;
constexpr DWORD kErrorInvalidUserBuffer = ERROR_INVALID_USER_BUFFER;

// Case-insensitive matching upper-cases both whole strings and compares them. The map keys in Tree
// are upper-cased the same way, so "root\x\0000" and "ROOT\X\0000" find the same entry.
std::u16string Upper(std::u16string_view text) { return plat::ToUpper(text); }
bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return Upper(a) == Upper(b); }

// Formats a GUID as 38 characters: braces around 8-4-4-4-12 upper-case hex digits. The first two
// Data4 bytes form the fourth group and the other six form the last. The 64-slot buffer leaves
// room to spare. ParseGuid reads this form back, so a GUID survives the round trip.
std::u16string GuidText(const GUID& guid) {
    char16_t buffer[64];
    static const char16_t digits[] = u"0123456789ABCDEF";
    size_t n = 0;
    auto hex = [&](unsigned long long value, int width) {
        // Writes `width` hex digits, most significant first. For example, Data2 = 0x1A with width
        // 4 gives "001A".
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) buffer[n++] = digits[(value >> shift) & 0xF];
    };
    buffer[n++] = u'{';
    hex(guid.Data1, 8);
    buffer[n++] = u'-';
    hex(guid.Data2, 4);
    buffer[n++] = u'-';
    hex(guid.Data3, 4);
    buffer[n++] = u'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) buffer[n++] = u'-';
        hex(guid.Data4[i], 2);
    }
    buffer[n++] = u'}';
    return std::u16string(buffer, n);
}

// Accepts only the exact 38-character braced form, with digits of either case. A text with a wrong
// length, missing braces, a misplaced dash or a non-hex digit returns false, and `guid` may then
// be partly written. Because the length is fixed at 38, each `pos` it reads stays in range.
bool ParseGuid(std::u16string_view text, GUID& guid) {
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
    auto nibble = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    size_t pos = 1;
    // Reads `width` hex digits from `pos` onward into `out` and advances `pos`. It returns false
    // at the first character that is not a hex digit.
    auto field = [&](int width, unsigned long long& out) {
        out = 0;
        for (int i = 0; i < width; ++i) {
            int v = nibble(text[pos++]);
            if (v < 0) return false;
            out = (out << 4) | unsigned(v);
        }
        return true;
    };
    unsigned long long v = 0;
    if (!field(8, v)) return false;
    guid.Data1 = DWORD(v);
    if (text[pos++] != u'-' || !field(4, v)) return false;
    guid.Data2 = WORD(v);
    if (text[pos++] != u'-' || !field(4, v)) return false;
    guid.Data3 = WORD(v);
    if (text[pos++] != u'-') return false;
    for (int i = 0; i < 8; ++i) {
        // The dash comes only after the second Data4 byte, matching the layout GuidText writes.
        if (i == 2 && text[pos++] != u'-') return false;
        if (!field(2, v)) return false;
        guid.Data4[i] = BYTE(v);
    }
    return true;
}

// Holds a read-only handle below HKEY_LOCAL_MACHINE and closes it when it goes out of scope. A
// failed Open leaves `handle` null, so the destructor then does nothing.
struct Key {
    HKEY handle = nullptr;
    ~Key() {
        if (handle) RegCloseKey(handle);
    }
    bool Open(const std::u16string& path) { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS; }
};

// Lists the immediate subkey names of a key in the registry's enumeration order. A key that cannot
// be opened yields an empty list.
std::vector<std::u16string> Subkeys(const std::u16string& path) {
    std::vector<std::u16string> names;
    Key key;
    if (!key.Open(path)) return names;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        DWORD length = 256;
        // Any failure stops the listing. That includes the normal end (ERROR_NO_MORE_ITEMS) and a
        // name that does not fit the 256-character buffer.
        if (RegEnumKeyExW(key.handle, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

// Reads a value's type and raw bytes with two queries: first the size, then the data. If the value
// grows between the two calls, the second query returns ERROR_MORE_DATA and the pair is retried,
// up to four times. Any other failure returns false at once.
bool ReadValue(const std::u16string& path, const char16_t* name, DWORD& type, std::vector<BYTE>& data) {
    Key key;
    if (!key.Open(path)) return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        if (RegQueryValueExW(key.handle, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
        data.assign(size, 0);
        DWORD got = size;
        LSTATUS status = RegQueryValueExW(key.handle, name, nullptr, &type, data.data(), &got);
        if (status == ERROR_SUCCESS) {
            // The second query may return fewer bytes than the first reported, so the vector is
            // trimmed to what was actually read.
            data.resize(got);
            return true;
        }
        if (status != ERROR_MORE_DATA) return false;
    }
    return false;
}

// Accepts REG_SZ and REG_EXPAND_SZ; the latter is not expanded. The byte count is halved to get
// characters, which drops an odd trailing byte. Trailing NULs are stripped, so the text holds none
// at its end.
bool ReadText(const std::u16string& path, const char16_t* name, std::u16string& text) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadValue(path, name, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    text.assign(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return true;
}

bool ReadDword(const std::u16string& path, const char16_t* name, DWORD& value) {
    DWORD type = 0;
    std::vector<BYTE> data;
    // The value must be a REG_DWORD of exactly four bytes. Otherwise `value` is left untouched and
    // false is returned.
    if (!ReadValue(path, name, type, data) || type != REG_DWORD || data.size() != 4) return false;
    std::memcpy(&value, data.data(), 4);
    return true;
}

// An instance ID has three non-empty parts: enumerator, device ID, instance.
bool IsInstanceId(std::u16string_view id) {
    // For example, "ROOT\PRINTER\0000" passes. "\A\B" fails because the first part is empty.
    // "A\\B" fails because the second part is empty. "A\B\" fails because the instance part is
    // empty. "A\B\C\D" fails because it has a third backslash.
    size_t first = id.find(u'\\');
    if (first == 0 || first == std::u16string_view::npos) return false;
    size_t second = id.find(u'\\', first + 1);
    if (second == std::u16string_view::npos || second == first + 1 || second + 1 >= id.size()) return false;
    return id.find(u'\\', second + 1) == std::u16string_view::npos;
}

std::u16string EnumPath(const std::u16string& id) { return std::u16string(kEnumKey) + u"\\" + id; }

// A node exists when its key under Enum can be opened. The shape check runs first, so a malformed
// ID never reaches the registry.
bool NodeExists(const std::u16string& id) {
    Key key;
    return IsInstanceId(id) && key.Open(EnumPath(id));
}

// A node counts as present only when its Enum key has a "Control" subkey. A node with an Enum key
// but no Control key is a phantom: it is found only with CM_LOCATE_DEVNODE_PHANTOM, and
// SetupDiGetClassDevsW drops it under DIGCF_PRESENT.
bool NodePresent(const std::u16string& id) {
    Key key;
    return key.Open(EnumPath(id) + u"\\Control");
}

// Everything the tree knows in this process: handles of instance IDs, the live sets, the scripts.
struct Removal {
    // A nonzero `error` makes the scripted call fail with that Win32 code. On success, `flags` is
    // OR-ed into the member's install flags. The same pair serves both per-device removal scripts
    // and per-function step scripts.
    DWORD error = 0;
    DWORD flags = 0;
};

struct Member {
    // The process-wide handle from HandleOf. Members of a set are told apart only by this value.
    DEVINST inst = 0;
    GUID classGuid{};
    DWORD installFlags = 0;
    DWORD installFlagsEx = 0;
    bool created = false;     // made by SetupDiCreateDeviceInfoW in this set
    bool registered = false;  // DIF_REGISTERDEVICE made it present
    std::vector<plat::devices::DriverPackage> drivers;  // the compatible-driver list
    bool selected = false;    // drivers[0] is selected
};

// One interface found when the set was built. SP_DEVICE_INTERFACE_DATA.Reserved carries its
// position in `interfaces` plus one, so that 0 never names an interface.
struct Interface {
    GUID classGuid{};
    DEVINST inst = 0;
    std::u16string path;
};

// The object behind an HDEVINFO. Its address is the handle value, and it is reached only through
// Tree::sets under Tree::lock.
struct DeviceInfoSet {
    std::vector<Member> members;
    std::vector<Interface> interfaces;
};

struct Tree {
    // Guards every other field except `creation`. It is a non-recursive mutex, so helpers that
    // lock it (HandleOf, IdOf, AddSet, MakeMember) must be called while it is not held.
    std::mutex lock;
    std::map<std::u16string, DEVINST> handles;  // upper-case instance ID -> handle
    // Handles are never reused or freed. A node keeps its handle after removal, and IdOf then
    // rejects it because the registry key is gone.
    std::vector<std::u16string> ids;            // handle - 1 -> instance ID as first seen
    // Keyed by the set's own address, which doubles as the HDEVINFO returned to callers.
    std::map<void*, std::unique_ptr<DeviceInfoSet>> sets;
    // Keyed by upper-case instance ID. An entry stays until ResetDeviceScripts, so each DIF_REMOVE
    // on that node sees it.
    std::map<std::u16string, Removal> removals;
    // Instance IDs that DIF_REMOVE deleted successfully, in call order.
    std::vector<std::u16string> removed;
    std::map<DWORD, Removal> steps;  // scripted class-installer functions
    // Driver packages in the order they were added. SetupDiBuildDriverInfoList keeps this order
    // when it builds a member's list.
    std::vector<plat::devices::DriverPackage> packages;
    // Held separately from `lock` so that choosing a free instance number and writing its key stay
    // together without blocking the rest of the tree.
    std::mutex creation;             // one root-enumerated node made at a time
};

Tree& TheTree() {
    // Allocated once and never deleted, so code running during static destruction still finds a
    // live tree.
    static Tree* tree = new Tree;  // outlives every static user
    return *tree;
}

// Returns the 1-based handle for an instance ID, allocating the next number on first sight. For
// example, the first ID seen gets 1. A later call with any other casing of that ID returns 1
// again, and `ids[0]` keeps the first spelling.
DEVINST HandleOf(const std::u16string& id) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    auto [it, added] = tree.handles.emplace(Upper(id), DEVINST(tree.ids.size() + 1));
    if (added) tree.ids.push_back(id);
    return it->second;
}

// The instance ID of a live node; false for an unknown handle or a removed node.
bool IdOf(DEVINST inst, std::u16string& id) {
    {
        Tree& tree = TheTree();
        std::lock_guard<std::mutex> guard(tree.lock);
        if (inst == 0 || inst > tree.ids.size()) return false;
        // The ID is copied out under the lock and checked against the registry after the lock is
        // released.
        id = tree.ids[inst - 1];
    }
    return NodeExists(id);
}

// Every node of the Enum key, in key order.
std::vector<std::u16string> AllNodes() {
    std::vector<std::u16string> ids;
    const std::u16string root = kEnumKey;
    for (const auto& enumerator : Subkeys(root))
        for (const auto& device : Subkeys(root + u"\\" + enumerator))
            for (const auto& instance : Subkeys(root + u"\\" + enumerator + u"\\" + device))
                ids.push_back(enumerator + u"\\" + device + u"\\" + instance);
    return ids;
}

// Reads the node's ClassGUID value. It fails when the value is missing, is not text, or is not in
// the exact braced form.
bool NodeClass(const std::u16string& id, GUID& guid) {
    std::u16string text;
    return ReadText(EnumPath(id), u"ClassGUID", text) && ParseGuid(text, guid);
}

// The interfaces of one class: (instance ID, path) in key order.
std::vector<std::pair<std::u16string, std::u16string>> InterfacesOf(const GUID& interfaceClass) {
    std::vector<std::pair<std::u16string, std::u16string>> found;
    const std::u16string classKey = std::u16string(kDeviceClassesKey) + u"\\" + GuidText(interfaceClass);
    for (const auto& name : Subkeys(classKey)) {
        std::u16string owner;
        if (!ReadText(classKey + u"\\" + name, u"DeviceInstance", owner)) continue;
        // A subkey name starting with "##?#" becomes a device path by replacing those four
        // characters with "\\?\". For example, "##?#ROOT#X#0000#{g}" becomes
        // "\\?\ROOT#X#0000#{g}". The remaining '#' characters are kept as they are.
        std::u16string path = name.rfind(u"##?#", 0) == 0 ? u"\\\\?\\" + name.substr(4) : name;
        found.emplace_back(owner, path);
    }
    return found;
}

// Maps an SPDRP number to the value name read or written under the node's Enum key. A number not
// listed returns null, and callers treat that as an invalid property.
const char16_t* PropertyValueName(DWORD spdrp) {
    switch (spdrp) {
    case SPDRP_DEVICEDESC: return u"DeviceDesc";
    case SPDRP_HARDWAREID: return u"HardwareID";
    case SPDRP_COMPATIBLEIDS: return u"CompatibleIDs";
    case SPDRP_SERVICE: return u"Service";
    case SPDRP_CLASS: return u"Class";
    case SPDRP_CLASSGUID: return u"ClassGUID";
    case SPDRP_DRIVER: return u"Driver";
    case SPDRP_CONFIGFLAGS: return u"ConfigFlags";
    case SPDRP_MFG: return u"Mfg";
    case SPDRP_FRIENDLYNAME: return u"FriendlyName";
    case SPDRP_LOCATION_INFORMATION: return u"LocationInformation";
    default: return nullptr;
    }
}

// Reads a property by its SPDRP number; the error is a Win32 code.
DWORD ReadProperty(const std::u16string& id, DWORD spdrp, DWORD& type, std::vector<BYTE>& data) {
    // The enumerator name is computed from the ID rather than stored. For "USB\VID_1\5" it is
    // "USB", returned as REG_SZ with its terminating NUL: four characters, eight bytes.
    if (spdrp == SPDRP_ENUMERATOR_NAME) {
        std::u16string enumerator = id.substr(0, id.find(u'\\'));
        type = REG_SZ;
        data.assign(reinterpret_cast<const BYTE*>(enumerator.c_str()),
                    reinterpret_cast<const BYTE*>(enumerator.c_str() + enumerator.size() + 1));
        return ERROR_SUCCESS;
    }
    const char16_t* name = PropertyValueName(spdrp);
    if (!name) return ERROR_INVALID_PARAMETER;
    // A missing or unreadable value is reported as ERROR_INVALID_DATA.
    // CM_Get_DevNode_Registry_PropertyW turns that into CR_NO_SUCH_VALUE.
    if (!ReadValue(EnumPath(id), name, type, data)) return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

// The caller must hold Tree::lock. Null means the handle names no live set.
DeviceInfoSet* FindSet(HDEVINFO handle) {
    Tree& tree = TheTree();
    auto it = tree.sets.find(handle);
    return it == tree.sets.end() ? nullptr : it->second.get();
}

// Needs a correctly sized SP_DEVINFO_DATA and matches members only by DevInst. ClassGuid in the
// caller's structure is ignored. Returns null otherwise.
Member* FindMember(DeviceInfoSet& set, PSP_DEVINFO_DATA data) {
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return nullptr;
    for (auto& member : set.members)
        if (member.inst == data->DevInst) return &member;
    return nullptr;
}

// Writes the member's class and handle into the caller's structure. cbSize is left as the caller
// set it.
void Fill(PSP_DEVINFO_DATA data, const Member& member) {
    data->ClassGuid = member.classGuid;
    data->DevInst = member.inst;
    data->Reserved = 0;
}

// The set's address is the handle. It stays unique while the set lives, because the map owns the
// set until SetupDiDestroyDeviceInfoList erases it.
HDEVINFO AddSet(std::unique_ptr<DeviceInfoSet> set) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    void* handle = set.get();
    tree.sets.emplace(handle, std::move(set));
    return handle;
}

// The device-information set behind a handle, looked up under the tree's lock, which it holds
// while it lives. A handle that names no set leaves it empty, with the last error
// ERROR_INVALID_HANDLE. Unlock and Relock let a caller step out of the lock; Relock looks the set
// up again (it may have been destroyed meanwhile) and sets no error.
class LockedSet {
public:
    explicit LockedSet(HDEVINFO handle)
        : m_tree(TheTree()), m_guard(m_tree.lock), m_handle(handle), m_set(FindSet(handle)) {
        if (!m_set) SetLastError(ERROR_INVALID_HANDLE);
    }
    explicit operator bool() const { return m_set != nullptr; }
    DeviceInfoSet& operator*() const { return *m_set; }
    DeviceInfoSet* operator->() const { return m_set; }
    Tree& TreeState() const { return m_tree; }
    // After Unlock, any Member pointer taken from the set must not be used. The set may change or
    // be destroyed before Relock.
    void Unlock() {
        m_set = nullptr;
        m_guard.unlock();
    }
    void Relock() {
        m_guard.lock();
        m_set = FindSet(m_handle);
    }

private:
    Tree& m_tree;
    std::unique_lock<std::mutex> m_guard;
    HDEVINFO m_handle;
    DeviceInfoSet* m_set;
};

// A call that the stand-in does not offer fails as Windows fails a call it does not implement.
template <class T>
T NotImplemented(T failure) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return failure;
}

// Takes Tree::lock through HandleOf, so it must be called while the lock is not held. A node
// without a readable ClassGUID gets a zeroed class GUID.
Member MakeMember(const std::u16string& id) {
    Member member;
    member.inst = HandleOf(id);
    NodeClass(id, member.classGuid);
    return member;
}

// Removes the node's Enum key, every interface key it owns, its driver key and, for a
// root-enumerated printer, the queues made for it.
void RemoveNode(const std::u16string& id) {
    std::u16string driver, cls;
    // The Driver and ClassGUID values are read before the Enum key is deleted, because both live
    // in that key. A Driver value containing ".." is skipped, so the deleted path stays below
    // Control\Class.
    if (ReadText(EnumPath(id), u"Driver", driver) && !driver.empty() && driver.find(u"..") == std::u16string::npos) {
        const std::u16string key = std::u16string(kClassKey) + u"\\" + driver;
        // RegDeleteTreeW clears the key's subkeys and values. RegDeleteKeyW then deletes the
        // now-empty key itself.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    }
    // The queues the printer class installer made for a root-enumerated node go with it.
    if (EqualNoCase(id.substr(0, 5), u"ROOT\\") && ReadText(EnumPath(id), u"ClassGUID", cls) && EqualNoCase(cls, kPrinterClass))
        plat::spool::RemoveDeviceQueues(id);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, EnumPath(id).c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, EnumPath(id).c_str());
    const std::u16string classes = kDeviceClassesKey;
    // Interface keys are found by scanning every class's subkeys for a DeviceInstance equal to the
    // ID, ignoring case.
    for (const auto& cls : Subkeys(classes))
        for (const auto& name : Subkeys(classes + u"\\" + cls)) {
            std::u16string path = classes + u"\\" + cls + u"\\" + name, owner;
            if (ReadText(path, u"DeviceInstance", owner) && EqualNoCase(owner, id)) {
                RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
                RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
            }
        }
}

// Returns its argument unchanged, giving every CONFIGRET failure one common path.
CONFIGRET Fail(CONFIGRET code) { return code; }

// Creates the key, and any missing parent keys, before setting the value. Writing a value
// therefore also creates the key.
bool WriteValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data, size_t size) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LSTATUS status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), DWORD(size));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool WriteText(const std::u16string& path, const char16_t* name, const std::u16string& text) {
    // The stored size counts the terminating NUL. For example, "abc" is written as eight bytes.
    return WriteValue(path, name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

bool KeyExists(const std::u16string& path) {
    Key key;
    return key.Open(path);
}

// The first four-digit subkey name not in use below the key.
std::u16string FreeNumber(const std::u16string& path) {
    for (unsigned n = 0; n < 10000; ++n) {
        char16_t name[5] = {char16_t(u'0' + n / 1000), char16_t(u'0' + n / 100 % 10), char16_t(u'0' + n / 10 % 10),
                            char16_t(u'0' + n % 10), 0};
        if (!KeyExists(path + u"\\" + name)) return name;
    }
    return {};
}

// The node's driver key below Control\Class: the one its "Driver" names when that key exists, else,
// with `create`, a new one of the node's class (the fallback class when it has none), which
// "Driver" then names. Empty when there is none.
std::u16string DriverKeyOf(const std::u16string& id, bool create, const std::u16string& fallbackClass = {}) {
    std::u16string driver;
    if (ReadText(EnumPath(id), u"Driver", driver) && !driver.empty() && driver.find(u"..") == std::u16string::npos &&
        KeyExists(std::u16string(kClassKey) + u"\\" + driver))
        return std::u16string(kClassKey) + u"\\" + driver;
    if (!create) return {};
    std::u16string cls;
    GUID guid{};
    // A missing or unparsable ClassGUID falls back to `fallbackClass`. Every caller in this code
    // passes none, so such a node gets no new driver key.
    if (!ReadText(EnumPath(id), u"ClassGUID", cls) || !ParseGuid(cls, guid)) cls = fallbackClass;
    if (!ParseGuid(cls, guid)) return {};
    // Normalising through ParseGuid and GuidText makes the class key name upper-case and braced,
    // whatever casing the node's value had.
    cls = GuidText(guid);
    const std::u16string classPath = std::u16string(kClassKey) + u"\\" + cls;
    const std::u16string number = FreeNumber(classPath);
    if (number.empty()) return {};
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (classPath + u"\\" + number).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return {};
    RegCloseKey(key);
    // The Driver value is relative to Control\Class, for example "{class}\0003". The returned path
    // is the full one below HKEY_LOCAL_MACHINE.
    if (!WriteText(EnumPath(id), u"Driver", cls + u"\\" + number)) return {};
    return classPath + u"\\" + number;
}

// Splits a REG_MULTI_SZ into its strings. It stops at the first empty string (the double-NUL end),
// and a missing final NUL still yields the last string.
std::vector<std::u16string> MultiText(const std::u16string& path, const char16_t* name) {
    std::vector<std::u16string> texts;
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadValue(path, name, type, data) || type != REG_MULTI_SZ) return texts;
    std::u16string all(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
    size_t start = 0;
    while (start < all.size() && all[start]) {
        size_t end = all.find(u'\0', start);
        if (end == std::u16string::npos) end = all.size();
        texts.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return texts;
}

// DIF_INSTALLDEVICE with the selected package: the driver key, the node's values and, for a
// printer, the spooler's driver and queue. A Windows error.
DWORD InstallDriver(const std::u16string& id, const plat::devices::DriverPackage& package) {
    const std::u16string enumPath = EnumPath(id);
    std::u16string cls;
    GUID guid{};
    // The class must be on the node before DriverKeyOf runs, because that call takes the class
    // from the node's ClassGUID. If the node has none, the package's class is written first.
    if (!ReadText(enumPath, u"ClassGUID", cls) || !ParseGuid(cls, guid)) {
        if (!ParseGuid(package.classGuid, guid)) return ERROR_INVALID_CLASS;
        cls = GuidText(guid);
        if (!WriteText(enumPath, u"ClassGUID", cls)) return ERROR_INVALID_DATA;
    }
    const std::u16string driverKey = DriverKeyOf(id, true);
    if (driverKey.empty()) return ERROR_INVALID_DATA;
    if (!WriteText(driverKey, u"MatchingDeviceId", package.hardwareId) ||
        !WriteText(driverKey, u"DriverDesc", package.description) ||
        (EqualNoCase(cls, kImageClass) && !WriteText(driverKey, u"FriendlyName", package.description)) ||
        !WriteText(enumPath, u"DeviceDesc", package.description) || !WriteText(enumPath, u"Mfg", package.manufacturer))
        return ERROR_INVALID_DATA;
    if (!EqualNoCase(cls, kPrinterClass)) return ERROR_SUCCESS;
    std::u16string port;
    // A missing PortName leaves the port empty. The spooler's result becomes this call's result.
    ReadText(enumPath + u"\\Device Parameters", u"PortName", port);
    return plat::spool::InstallDeviceQueue(id, package.description, package.hardwareId, package.manufacturer, port);
}

}  // namespace

namespace plat::devices {

// Scripts the next DIF_REMOVE calls for this node, matched in any casing. The entry replaces any
// earlier one for the same ID.
void ScriptDeviceRemoval(const std::u16string& instanceId, DWORD error, DWORD installFlags) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    tree.removals[Upper(instanceId)] = Removal{error, installFlags};
}

// Scripts every later call of one class-installer function except DIF_REMOVE, which reads only
// per-device removal scripts. A scripted DIF_ALLOW_INSTALL with no error succeeds instead of
// returning ERROR_DI_DO_DEFAULT.
void ScriptInstallStep(DWORD function, DWORD error, DWORD installFlags) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    tree.steps[function] = Removal{error, installFlags};
}

void AddDriverPackage(const DriverPackage& package) {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    tree.packages.push_back(package);
}

// Clears scripts, the removal record and packages. Handles and open sets are left as they are.
void ResetDeviceScripts() {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    tree.removals.clear();
    tree.removed.clear();
    tree.steps.clear();
    tree.packages.clear();
}

// Returns a copy, so the caller can use it after the lock is released.
std::vector<std::u16string> RemovedDevices() {
    Tree& tree = TheTree();
    std::lock_guard<std::mutex> guard(tree.lock);
    return tree.removed;
}

}  // namespace plat::devices

// ---- configuration manager ----

CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags) {
    if (!pdnDevInst) return Fail(CR_INVALID_POINTER);
    *pdnDevInst = 0;
    // CM_LOCATE_DEVNODE_PHANTOM is the only flag accepted. With it, a node with no Control key can
    // also be found.
    if (ulFlags & ~ULONG(CM_LOCATE_DEVNODE_PHANTOM)) return Fail(CR_INVALID_FLAG);
    if (!pDeviceID || !*pDeviceID) return Fail(CR_NO_SUCH_DEVNODE);
    std::u16string id(pDeviceID);
    if (!NodeExists(id)) return Fail(CR_NO_SUCH_DEVNODE);
    if (!(ulFlags & CM_LOCATE_DEVNODE_PHANTOM) && !NodePresent(id)) return Fail(CR_NO_SUCH_DEVNODE);
    *pdnDevInst = HandleOf(id);
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags) {
    if (!pulStatus || !pulProblemNumber) return Fail(CR_INVALID_POINTER);
    if (ulFlags) return Fail(CR_INVALID_FLAG);
    std::u16string id;
    if (!IdOf(dnDevInst, id)) return Fail(CR_INVALID_DEVNODE);
    if (!NodePresent(id)) return Fail(CR_NO_SUCH_DEVNODE);
    const std::u16string control = EnumPath(id) + u"\\Control";
    // DN_STARTED and problem 0 are the defaults when the Control key lacks DevNodeStatus or
    // ProblemCode. A nonzero ProblemCode adds DN_HAS_PROBLEM to whichever status was read.
    DWORD status = DN_STARTED, problem = 0;
    ReadDword(control, u"DevNodeStatus", status);
    ReadDword(control, u"ProblemCode", problem);
    if (problem) status |= DN_HAS_PROBLEM;
    *pulStatus = status;
    *pulProblemNumber = problem;
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
    if (!Buffer) return Fail(CR_INVALID_POINTER);
    if (ulFlags) return Fail(CR_INVALID_FLAG);
    std::u16string id;
    if (!IdOf(dnDevInst, id)) return Fail(CR_INVALID_DEVNODE);
    // BufferLen counts characters including the NUL. "ROOT\X\0000" has 11 characters and needs 12.
    // The ID is returned as first seen, not upper-cased.
    if (id.size() + 1 > BufferLen) return Fail(CR_BUFFER_SMALL);
    std::memcpy(Buffer, id.c_str(), (id.size() + 1) * sizeof(char16_t));
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType, PVOID Buffer,
                                            PULONG pulLength, ULONG ulFlags) {
    if (!pulLength) return Fail(CR_INVALID_POINTER);
    if (ulFlags) return Fail(CR_INVALID_FLAG);
    // CM_DRP numbers are SPDRP numbers plus one; for example, CM_DRP_DEVICEDESC (1) maps to
    // SPDRP_DEVICEDESC (0). Zero is rejected before subtracting so it cannot wrap around.
    if (ulProperty < 1) return Fail(CR_INVALID_PROPERTY);
    std::u16string id;
    if (!IdOf(dnDevInst, id)) return Fail(CR_INVALID_DEVNODE);
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    DWORD error = ReadProperty(id, ulProperty - 1, type, data);
    if (error == ERROR_INVALID_PARAMETER) return Fail(CR_INVALID_PROPERTY);
    if (error != ERROR_SUCCESS) return Fail(CR_NO_SUCH_VALUE);
    if (pulRegDataType) *pulRegDataType = type;
    const ULONG room = *pulLength;
    *pulLength = ULONG(data.size());
    if (!Buffer || room < data.size()) return Fail(CR_BUFFER_SMALL);
    if (!data.empty()) std::memcpy(Buffer, data.data(), data.size());
    return CR_SUCCESS;
}

CONFIGRET CM_Set_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PCVOID Buffer, ULONG ulLength,
                                            ULONG ulFlags) {
    if (ulFlags) return Fail(CR_INVALID_FLAG);
    // A null Buffer is allowed only with zero length, and it means delete the value.
    if (!Buffer && ulLength) return Fail(CR_INVALID_POINTER);
    if (ulProperty < 1) return Fail(CR_INVALID_PROPERTY);
    const char16_t* name = PropertyValueName(ulProperty - 1);
    if (!name) return Fail(CR_INVALID_PROPERTY);
    std::u16string id;
    if (!IdOf(dnDevInst, id)) return Fail(CR_INVALID_DEVNODE);
    DWORD type = REG_SZ;
    // The registry type follows the property: multi-string for hardware and compatible IDs, DWORD
    // for config flags, plain string for the rest. A DWORD must be exactly four bytes.
    if (ulProperty == CM_DRP_HARDWAREID || ulProperty == CM_DRP_COMPATIBLEIDS) type = REG_MULTI_SZ;
    if (ulProperty == CM_DRP_CONFIGFLAGS) type = REG_DWORD;
    if (type == REG_DWORD && Buffer && ulLength != sizeof(DWORD)) return Fail(CR_INVALID_DATA);
    if (!Buffer) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, EnumPath(id).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            return Fail(CR_REGISTRY_ERROR);
        // Deleting a value that does not exist still reports success.
        RegDeleteValueW(key, name);
        RegCloseKey(key);
        return CR_SUCCESS;
    }
    return WriteValue(EnumPath(id), name, type, Buffer, ulLength) ? CR_SUCCESS : Fail(CR_REGISTRY_ERROR);
}

// Not offered; fails with ERROR_CALL_NOT_IMPLEMENTED.
CONFIGRET CM_Disable_DevNode(DEVINST, ULONG) {
    return NotImplemented(CR_CALL_NOT_IMPLEMENTED);
}

// Not offered; returns WAIT_FAILED with ERROR_CALL_NOT_IMPLEMENTED.
DWORD CMP_WaitNoPendingInstallEvents(DWORD) {
    return NotImplemented(WAIT_FAILED);
}

// ---- device-information sets ----

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags) {
    // Without DIGCF_ALLCLASSES a class GUID is required. With it, any given class is ignored.
    const bool allClasses = (Flags & DIGCF_ALLCLASSES) != 0;
    const bool present = (Flags & DIGCF_PRESENT) != 0;
    if (!ClassGuid && !allClasses) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The enumerator names an enumerator ("USB") or, for interfaces, also one device instance.
    std::u16string filter = Enumerator ? std::u16string(Enumerator) : std::u16string();
    // An empty filter matches everything. A full instance ID matches only that node, ignoring
    // case. Any other text is compared with the enumerator part, so "usb" matches "USB\VID_1\5".
    // The same filter also applies to the device branch.
    auto matches = [&](const std::u16string& id) {
        if (filter.empty()) return true;
        if (IsInstanceId(filter)) return EqualNoCase(filter, id);
        return EqualNoCase(filter, std::u16string_view(id).substr(0, id.find(u'\\')));
    };
    // The whole set is built before AddSet. MakeMember and HandleOf take Tree::lock themselves, so
    // they must not run while it is held.
    auto set = std::make_unique<DeviceInfoSet>();
    if (Flags & DIGCF_DEVICEINTERFACE) {
        std::vector<GUID> classes;
        if (ClassGuid && !allClasses) {
            classes.push_back(*ClassGuid);
        } else {
            for (const auto& name : Subkeys(kDeviceClassesKey)) {
                GUID guid{};
                if (ParseGuid(name, guid)) classes.push_back(guid);
            }
        }
        // Interfaces keep class order and then key order. Each owning node becomes a member once,
        // however many interfaces it owns.
        for (const GUID& cls : classes)
            for (const auto& [owner, path] : InterfacesOf(cls)) {
                if (!NodeExists(owner) || !matches(owner) || (present && !NodePresent(owner))) continue;
                DEVINST inst = HandleOf(owner);
                set->interfaces.push_back(Interface{cls, inst, path});
                bool known = false;
                for (const auto& member : set->members) known = known || member.inst == inst;
                if (!known) set->members.push_back(MakeMember(owner));
            }
    } else {
        // Class filtering compares the node's ClassGUID text, ignoring case, with the GuidText
        // form of the requested class. A node whose value is missing or differs in form is left
        // out.
        const std::u16string wanted = ClassGuid && !allClasses ? GuidText(*ClassGuid) : std::u16string();
        for (const auto& id : AllNodes()) {
            if (!matches(id) || (present && !NodePresent(id))) continue;
            if (!wanted.empty()) {
                std::u16string cls;
                if (!ReadText(EnumPath(id), u"ClassGUID", cls) || !EqualNoCase(cls, wanted)) continue;
            }
            set->members.push_back(MakeMember(id));
        }
    }
    return AddSet(std::move(set));
}

// Creates an empty set. The class and window arguments are ignored.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID*, HWND) { return AddSet(std::make_unique<DeviceInfoSet>()); }

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    // Members created with SetupDiCreateDeviceInfoW and never registered lose their Enum key when
    // their set is destroyed.
    std::vector<std::u16string> phantoms;  // made here and never registered: they go with the set
    {
        Tree& tree = TheTree();
        std::lock_guard<std::mutex> guard(tree.lock);
        auto it = tree.sets.find(DeviceInfoSet);
        if (it == tree.sets.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        for (const Member& member : it->second->members)
            if (member.created && !member.registered) phantoms.push_back(tree.ids[member.inst - 1]);
        tree.sets.erase(it);
    }
    // The registry deletes run after the lock is released. A node that has become present by then,
    // having gained a Control key, is kept.
    for (const auto& id : phantoms) {
        if (NodePresent(id)) continue;
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, EnumPath(id).c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, EnumPath(id).c_str());
    }
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(kErrorInvalidUserBuffer);
        return FALSE;
    }
    // Members are returned in the order they were added. ERROR_NO_MORE_ITEMS past the end is what
    // lets a caller's loop stop.
    if (MemberIndex >= set->members.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    Fill(DeviceInfoData, set->members[MemberIndex]);
    return TRUE;
}

// The node of a member of the set, or false with the last error set.
static bool MemberNode(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, std::u16string& id) {
    // The lock is dropped before IdOf, which takes the same non-recursive mutex. A member whose
    // node was removed fails with ERROR_NO_SUCH_DEVINST.
    DEVINST inst = 0;
    {
        LockedSet set(DeviceInfoSet);
        if (!set) return false;
        Member* member = FindMember(*set, DeviceInfoData);
        if (!member) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        inst = member->inst;
    }
    if (!IdOf(inst, id)) {
        SetLastError(kErrorNoSuchDevinst);
        return false;
    }
    return true;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
    std::u16string id;
    if (!MemberNode(DeviceInfoSet, DeviceInfoData, id)) return FALSE;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    DWORD error = ReadProperty(id, Property, type, data);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    if (PropertyRegDataType) *PropertyRegDataType = type;
    // RequiredSize is set before the buffer check, so a first call with no buffer learns the size.
    // A property not stored returns ERROR_INVALID_DATA from ReadProperty.
    if (RequiredSize) *RequiredSize = DWORD(data.size());
    if (!PropertyBuffer || PropertyBufferSize < data.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (!data.empty()) std::memcpy(PropertyBuffer, data.data(), data.size());
    return TRUE;
}

BOOL SetupDiOpenDeviceInfoW(HDEVINFO DeviceInfoSet, PCWSTR DeviceInstanceId, HWND, DWORD,
                            PSP_DEVINFO_DATA DeviceInfoData) {
    if (!DeviceInstanceId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The member is built before LockedSet takes the lock, because MakeMember locks the tree
    // itself. The window and flags arguments are ignored.
    std::u16string id(DeviceInstanceId);
    const bool exists = NodeExists(id);
    Member member = exists ? MakeMember(id) : Member{};
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(kErrorInvalidUserBuffer);
        return FALSE;
    }
    if (!exists) {
        SetLastError(kErrorNoSuchDevinst);
        return FALSE;
    }
    bool known = false;
    // Opening a node already in the set adds no second member, but the caller's structure is still
    // filled.
    for (const auto& m : set->members) known = known || m.inst == member.inst;
    if (!known) set->members.push_back(member);
    if (DeviceInfoData) Fill(DeviceInfoData, member);
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    if (!InterfaceClassGuid || !DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DEVINST only = 0;
    if (DeviceInfoData) {
        Member* member = FindMember(*set, DeviceInfoData);
        if (!member) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        only = member->inst;
    }
    // MemberIndex counts only the interfaces that match the class, and the device when one is
    // given. With interfaces [A, B, A] and class A, index 1 selects the third entry, so Reserved
    // becomes 3.
    DWORD seen = 0;
    for (size_t i = 0; i < set->interfaces.size(); ++i) {
        const Interface& itf = set->interfaces[i];
        if (std::memcmp(&itf.classGuid, InterfaceClassGuid, sizeof(GUID)) != 0 || (only && itf.inst != only)) continue;
        if (seen++ == MemberIndex) {
            DeviceInterfaceData->InterfaceClassGuid = itf.classGuid;
            // Every interface is reported active (SPINT_ACTIVE); no other state is kept.
            DeviceInterfaceData->Flags = 1;  // SPINT_ACTIVE
            DeviceInterfaceData->Reserved = ULONG_PTR(i + 1);
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    // Reserved must be a value this set handed out, that is, from 1 up to its interface count.
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        DeviceInterfaceData->Reserved == 0 || DeviceInterfaceData->Reserved > set->interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Interface& itf = set->interfaces[DeviceInterfaceData->Reserved - 1];
    // The size covers the structure up to DevicePath plus the path and its NUL. With DevicePath at
    // offset 4, a 20-character path needs 4 + 42 = 46 bytes. It is reported before the cbSize and
    // buffer checks.
    const DWORD needed = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (itf.path.size() + 1) * sizeof(char16_t));
    if (RequiredSize) *RequiredSize = needed;
    if (DeviceInterfaceDetailData && DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        SetLastError(kErrorInvalidUserBuffer);
        return FALSE;
    }
    if (!DeviceInterfaceDetailData || DeviceInterfaceDetailDataSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(DeviceInterfaceDetailData->DevicePath, itf.path.c_str(), (itf.path.size() + 1) * sizeof(char16_t));
    // The device data is filled only when its cbSize is right. A wrong size is skipped silently
    // rather than failing the call.
    if (DeviceInfoData && DeviceInfoData->cbSize == sizeof(SP_DEVINFO_DATA)) {
        for (const auto& member : set->members)
            if (member.inst == itf.inst) Fill(DeviceInfoData, member);
    }
    return TRUE;
}

BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams) {
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
        SetLastError(kErrorInvalidUserBuffer);
        return FALSE;
    }
    Member* member = DeviceInfoData ? FindMember(*set, DeviceInfoData) : nullptr;
    if (DeviceInfoData && !member) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Everything after cbSize is zeroed. Only Flags and FlagsEx carry a member's stored state, and
    // without a member both stay 0.
    std::memset(reinterpret_cast<BYTE*>(DeviceInstallParams) + sizeof(DWORD), 0, sizeof(SP_DEVINSTALL_PARAMS_W) - sizeof(DWORD));
    if (member) {
        DeviceInstallParams->Flags = member->installFlags;
        DeviceInstallParams->FlagsEx = member->installFlagsEx;
    }
    return TRUE;
}

BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams) {
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
        SetLastError(kErrorInvalidUserBuffer);
        return FALSE;
    }
    // A member is required; a null DeviceInfoData is rejected. Of the caller's structure, only
    // Flags and FlagsEx are kept.
    Member* member = DeviceInfoData ? FindMember(*set, DeviceInfoData) : nullptr;
    if (!member) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    member->installFlags = DeviceInstallParams->Flags;
    member->installFlagsEx = DeviceInstallParams->FlagsEx;
    return TRUE;
}

// Validates the header and the member, then discards the parameters; no installer function reads
// them.
BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize) {
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    if (DeviceInfoData && !FindMember(*set, DeviceInfoData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (ClassInstallParams && (ClassInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER) ||
                               ClassInstallParamsSize < sizeof(SP_CLASSINSTALL_HEADER))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;  // the stand-in's installer needs no parameters
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
    // Only these eight functions are handled. Any other fails with ERROR_CALL_NOT_IMPLEMENTED
    // before the handle is even checked.
    const bool knownFunction = InstallFunction == DIF_REMOVE || InstallFunction == DIF_REGISTERDEVICE ||
                               InstallFunction == DIF_SELECTBESTCOMPATDRV || InstallFunction == DIF_ALLOW_INSTALL ||
                               InstallFunction == DIF_INSTALLDEVICEFILES || InstallFunction == DIF_REGISTER_COINSTALLERS ||
                               InstallFunction == DIF_INSTALLINTERFACES || InstallFunction == DIF_INSTALLDEVICE;
    if (!knownFunction) return NotImplemented(FALSE);
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    Member* member = FindMember(*set, DeviceInfoData);
    if (!member) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Tree& tree = set.TreeState();
    const DEVINST inst = member->inst;
    // Every member's handle comes from HandleOf, so this index is in range.
    const std::u16string id = tree.ids[inst - 1];
    Removal script;
    bool scripted = false;
    // DIF_REMOVE reads the per-device removal script and never counts as `scripted`. Other
    // functions read the per-function step script.
    if (InstallFunction == DIF_REMOVE) {
        if (auto it = tree.removals.find(Upper(id)); it != tree.removals.end()) script = it->second;
    } else if (auto it = tree.steps.find(InstallFunction); it != tree.steps.end()) {
        script = it->second;
        scripted = true;
    }
    // The member's state is copied out before Unlock, because the pointer may not survive once the
    // lock is released. The registry and spooler work below runs without the lock.
    const bool created = member->created;
    const bool selected = member->selected && !member->drivers.empty();
    const plat::devices::DriverPackage package = selected ? member->drivers.front() : plat::devices::DriverPackage{};
    const bool hasDrivers = !member->drivers.empty();
    set.Unlock();
    if (!NodeExists(id)) {
        SetLastError(kErrorNoSuchDevinst);
        return FALSE;
    }
    // A scripted error wins over the function's own work, so nothing in the registry changes.
    if (script.error) {
        SetLastError(script.error);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    switch (InstallFunction) {
    case DIF_REMOVE:
        RemoveNode(id);
        break;
    case DIF_REGISTERDEVICE:
        // Only a member created in this set can be registered. Registering creates its Control
        // key, which makes the node present.
        if (!created) {
            error = ERROR_DEVINST_ALREADY_EXISTS;
        } else {
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (EnumPath(id) + u"\\Control").c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
                error = ERROR_INVALID_DATA;
            else
                RegCloseKey(key);
        }
        break;
    case DIF_SELECTBESTCOMPATDRV:
        if (!hasDrivers) error = ERROR_NO_COMPAT_DRIVERS;
        break;
    case DIF_ALLOW_INSTALL:
        // Without a step script, DIF_ALLOW_INSTALL reports ERROR_DI_DO_DEFAULT, meaning the
        // default action applies.
        if (!scripted) error = ERROR_DI_DO_DEFAULT;
        break;
    case DIF_INSTALLDEVICE:
        error = selected ? InstallDriver(id, package) : ERROR_NO_DRIVER_SELECTED;
        break;
    default:  // the files, co-installers and interfaces of the selected driver
        if (!selected) error = ERROR_NO_DRIVER_SELECTED;
        break;
    }
    // After relocking, the set may be gone. The removal is still recorded, but member updates are
    // skipped. Members are found again by handle, because the vector may have changed while
    // unlocked.
    set.Relock();
    if (error == ERROR_SUCCESS && InstallFunction == DIF_REMOVE) tree.removed.push_back(id);
    if (set)
        for (auto& m : set->members) {
            if (m.inst != inst) continue;
            // Script flags, registration and selection are applied only on success. A selection
            // always picks `drivers[0]`.
            if (error == ERROR_SUCCESS) m.installFlags |= script.flags;
            if (error == ERROR_SUCCESS && InstallFunction == DIF_REGISTERDEVICE) m.registered = true;
            if (error == ERROR_SUCCESS && InstallFunction == DIF_SELECTBESTCOMPATDRV) m.selected = true;
        }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL SetupDiCreateDeviceInfoW(HDEVINFO DeviceInfoSet, PCWSTR DeviceName, const GUID* ClassGuid,
                              PCWSTR DeviceDescription, HWND, DWORD CreationFlags, PSP_DEVINFO_DATA DeviceInfoData) {
    {
        // Fails early on a dead handle, then releases the lock. The set is looked up again at the
        // end, after the registry writes.
        LockedSet set(DeviceInfoSet);
        if (!set) return FALSE;
    }
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(kErrorInvalidUserBuffer);
        return FALSE;
    }
    std::u16string name = DeviceName ? std::u16string(DeviceName) : std::u16string();
    const bool generate = (CreationFlags & DICD_GENERATE_ID) != 0;
    // A valid name is non-empty and shorter than MAX_DEVICE_ID_LEN. It has no spaces, control
    // characters, DEL or commas. With DICD_GENERATE_ID it also has no backslash; without it, it
    // must be a full instance ID.
    bool valid = !name.empty() && name.size() < MAX_DEVICE_ID_LEN;
    for (char16_t c : name) valid = valid && c > 0x20 && c != 0x7F && c != u',' && (!generate || c != u'\\');
    if (!valid || (!generate && !IsInstanceId(name))) {
        SetLastError(ERROR_INVALID_DEVINST_NAME);
        return FALSE;
    }
    Tree& tree = TheTree();
    std::u16string id;
    {
        // Held while the instance number is chosen and the Enum key written, so two callers cannot
        // claim the same ID.
        std::lock_guard<std::mutex> creation(tree.creation);
        if (generate) {
            // For example, "MyPrinter" becomes "ROOT\MYPRINTER\0000", or the next free four-digit
            // number.
            const std::u16string device = u"ROOT\\" + Upper(name);
            const std::u16string number = FreeNumber(std::u16string(kEnumKey) + u"\\" + device);
            if (number.empty()) {
                SetLastError(ERROR_DEVINST_ALREADY_EXISTS);
                return FALSE;
            }
            id = device + u"\\" + number;
        } else {
            id = name;
            if (NodeExists(id)) {
                SetLastError(ERROR_DEVINST_ALREADY_EXISTS);
                return FALSE;
            }
        }
        const GUID cls = ClassGuid ? *ClassGuid : GUID_NULL;
        const bool hasClass = std::memcmp(&cls, &GUID_NULL, sizeof(GUID)) != 0;
        // At least one value is always written, because writing is what creates the Enum key. With
        // no class and no description, an empty DeviceDesc is written. The node has no Control
        // key, so it stays a phantom until DIF_REGISTERDEVICE.
        if ((hasClass && !WriteText(EnumPath(id), u"ClassGUID", GuidText(cls))) ||
            (DeviceDescription && !WriteText(EnumPath(id), u"DeviceDesc", DeviceDescription)) ||
            (!hasClass && !DeviceDescription && !WriteText(EnumPath(id), u"DeviceDesc", u""))) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
    }
    // Built outside every lock, because MakeMember takes Tree::lock.
    Member member = MakeMember(id);
    member.created = true;
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    set->members.push_back(member);
    if (DeviceInfoData) Fill(DeviceInfoData, member);
    return TRUE;
}

// The hardware key ("Device Parameters") or driver key of a member, created or only opened.
static HKEY DeviceKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD KeyType,
                      REGSAM access, bool create) {
    // Failure returns INVALID_HANDLE_VALUE cast to HKEY with the last error set. On success the
    // caller owns the key and closes it with RegCloseKey.
    const HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    std::u16string id;
    if (!MemberNode(DeviceInfoSet, DeviceInfoData, id)) return invalid;
    // Only the global scope is accepted. Hardware-profile scopes and other key types fail with
    // ERROR_INVALID_FLAGS.
    if (Scope != DICS_FLAG_GLOBAL || (KeyType != DIREG_DEV && KeyType != DIREG_DRV)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return invalid;
    }
    std::u16string path;
    if (KeyType == DIREG_DEV) {
        path = EnumPath(id) + u"\\Device Parameters";
    } else {
        path = DriverKeyOf(id, create);
        if (path.empty()) {
            // With `create`, an empty path means the node has no usable class, so no driver key
            // can be made. Without `create`, it means no driver key exists yet.
            SetLastError(create ? ERROR_INVALID_CLASS : ERROR_KEY_DOES_NOT_EXIST);
            return invalid;
        }
    }
    HKEY key = nullptr;
    LSTATUS status = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr)
                            : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
    if (status != ERROR_SUCCESS) {
        // A failed create reports the registry's own status. A failed open always reports
        // ERROR_KEY_DOES_NOT_EXIST.
        SetLastError(create ? DWORD(status) : ERROR_KEY_DOES_NOT_EXIST);
        return invalid;
    }
    return key;
}

// Always opens with KEY_ALL_ACCESS. The hardware-profile, INF handle and section arguments are
// ignored.
HKEY SetupDiCreateDevRegKeyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD, DWORD KeyType,
                             HINF, PCWSTR) {
    return DeviceKey(DeviceInfoSet, DeviceInfoData, Scope, KeyType, KEY_ALL_ACCESS, true);
}

// Opens an existing key only; a missing driver key is not created.
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD, DWORD KeyType,
                          REGSAM samDesired) {
    return DeviceKey(DeviceInfoSet, DeviceInfoData, Scope, KeyType, samDesired, false);
}

BOOL SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType) {
    std::u16string id;
    if (!MemberNode(DeviceInfoSet, DeviceInfoData, id)) return FALSE;
    if (DriverType != SPDIT_COMPATDRIVER && DriverType != SPDIT_CLASSDRIVER) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Hardware IDs are read before compatible IDs, outside the lock; the lock is taken afterwards
    // to update the member. Both driver types are handled the same way.
    std::vector<std::u16string> ids = MultiText(EnumPath(id), u"HardwareID");
    for (auto& compatible : MultiText(EnumPath(id), u"CompatibleIDs")) ids.push_back(compatible);
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    Member* member = FindMember(*set, DeviceInfoData);
    if (!member) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Rebuilding drops the previous selection, so DIF_SELECTBESTCOMPATDRV must run again.
    member->drivers.clear();
    member->selected = false;
    // Each package is added at most once, in package order, when its hardware ID equals any of the
    // node's IDs, ignoring case. For example, with HardwareID {"A"} and packages [X with "a", Y
    // with "B"], the list is [X].
    for (const auto& package : set.TreeState().packages)
        for (const auto& hardwareId : ids)
            if (EqualNoCase(package.hardwareId, hardwareId)) {
                member->drivers.push_back(package);
                break;
            }
    return TRUE;
}

// The driver type is ignored. Both the list and the selection are cleared.
BOOL SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD) {
    LockedSet set(DeviceInfoSet);
    if (!set) return FALSE;
    Member* member = FindMember(*set, DeviceInfoData);
    if (!member) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    member->drivers.clear();
    member->selected = false;
    return TRUE;
}

// ---- class keys: HKLM\System\CurrentControlSet\Control\Class[\{class}] ----

HKEY SetupDiOpenClassRegKey(const GUID* ClassGuid, REGSAM samDesired) {
    // With a null GUID, the Class root itself is opened.
    std::u16string path = kClassKey;
    if (ClassGuid) path += u"\\" + GuidText(*ClassGuid);
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
    if (status != ERROR_SUCCESS) {
        // A missing class key is reported as ERROR_INVALID_CLASS. Other registry errors pass
        // through unchanged.
        SetLastError(status == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_CLASS : static_cast<DWORD>(status));
        return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    // Success clears the last error, so a caller reading it afterwards sees ERROR_SUCCESS.
    SetLastError(ERROR_SUCCESS);
    return key;
}

// ---- not stood in: INF files, the selected driver's details ----

BOOL SetupDiRemoveDevice(HDEVINFO, PSP_DEVINFO_DATA) {
    // Not offered; DIF_REMOVE through SetupDiCallClassInstaller is the removal path that works.
    return NotImplemented(FALSE);
}

// Not offered; fails with ERROR_CALL_NOT_IMPLEMENTED.
BOOL SetupDiGetSelectedDriverW(HDEVINFO, PSP_DEVINFO_DATA, PSP_DRVINFO_DATA_W) {
    return NotImplemented(FALSE);
}

// Not offered; fails with ERROR_CALL_NOT_IMPLEMENTED.
BOOL SetupDiGetDriverInfoDetailW(HDEVINFO, PSP_DEVINFO_DATA, PSP_DRVINFO_DATA_W, PSP_DRVINFO_DETAIL_DATA_W, DWORD, PDWORD) {
    return NotImplemented(FALSE);
}

// Not offered; INF files cannot be opened, so returns INVALID_HANDLE_VALUE.
HINF SetupOpenInfFileW(PCWSTR, PCWSTR, DWORD, PUINT) {
    return NotImplemented(INVALID_HANDLE_VALUE);
}

// Not offered; fails with ERROR_CALL_NOT_IMPLEMENTED.
BOOL SetupFindFirstLineW(HINF, PCWSTR, PCWSTR, PINFCONTEXT) {
    return NotImplemented(FALSE);
}

// Not offered; fails with ERROR_CALL_NOT_IMPLEMENTED.
BOOL SetupGetLineTextW(PINFCONTEXT, HINF, PCWSTR, PCWSTR, PWSTR, DWORD, PDWORD) {
    return NotImplemented(FALSE);
}

// Returns nothing, so only the last error shows that the call is not offered.
void SetupCloseInfFile(HINF) { SetLastError(ERROR_CALL_NOT_IMPLEMENTED); }
