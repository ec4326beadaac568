// Module resources: the tables that modules register when they load (platform/resourceblock.h),
// searched by module, type, name and language; string look-ups for LoadStringW.
#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <vector>

#include "platform/dialogtemplate.h"
#include "platform/resourceblock.h"
#include "win/heapmem.h"
#include "win/module.h"
#include "win/process.h"
#include "win/resource.h"
#include "win/thread.h"
#include "win/user.h"

namespace {

// Pairs a registered table with the module whose image contains it. The module is found once, at
// registration.
struct Registered {
    const plat::resources::Table* table;
    HMODULE module;
};

// g_lock guards Tables() and every read of registered entries. The entry pointers handed out stay
// meaningful only while their table is registered.
std::mutex g_lock;
std::vector<Registered>& Tables() {
    static auto* tables = new std::vector<Registered>();  // outlives static destructors
    return *tables;
}

// dladdr1 with RTLD_DL_LINKMAP gives the link map of the object that holds the address. This is
// the value GetModuleHandleW returns, so tables and module handles compare directly.
HMODULE ModuleOf(const void* address) {
    Dl_info info;
    struct link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
    return reinterpret_cast<HMODULE>(map);
}

// A type or name as the caller gives it: an integer, "#number", or a text compared in upper case.
struct Key {
    uint16_t number = 0;
    std::u16string text;
};

Key MakeKey(LPCWSTR id) {
    Key key;
    // MAKEINTRESOURCE values become numbers directly.
    if (IS_INTRESOURCE(id)) {
        key.number = static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(id));
        return key;
    }
    std::u16string text(id);
    // "#" followed only by decimal digits up to 0xFFFF also becomes a number. Anything else is
    // kept as text. Example: "#12" becomes 12, while "#70000" stays text and "#1a" becomes the
    // text "#1A".
    if (text.size() > 1 && text[0] == u'#') {
        uint32_t value = 0;
        bool digits = true;
        for (size_t i = 1; i < text.size(); ++i) {
            if (text[i] < u'0' || text[i] > u'9' || value > 0xFFFF) digits = false;
            value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
        }
        if (digits && value <= 0xFFFF) {
            key.number = static_cast<uint16_t>(value);
            return key;
        }
    }
    // Only ASCII letters are upper-cased. Registered names are compared as stored, so an entry
    // stored with lower-case letters never matches a text key.
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    key.text = std::move(text);
    return key;
}

// A numeric key matches only entries with no text and the same number. A text key matches only
// entries with equal text.
bool Matches(const Key& key, uint16_t number, const char16_t* text) {
    if (key.text.empty()) return !text && number == key.number;
    return text && key.text == text;
}

// With the lock held: the entries of the module of that type and name.
std::vector<const plat::resources::Entry*> Candidates(HMODULE module, const Key& type, const Key& name,
                                                        DWORD& error) {
    // The error tells how far the search got: no table for the module, no entry of the type, or no
    // entry with the name. Language is left to the caller. Candidates come in registration order,
    // then table order.
    std::vector<const plat::resources::Entry*> found;
    bool anyTable = false, anyType = false;
    for (const Registered& registered : Tables()) {
        if (registered.module != module) continue;
        anyTable = true;
        for (size_t i = 0; i < registered.table->count; ++i) {
            const plat::resources::Entry& entry = registered.table->entries[i];
            if (!Matches(type, entry.typeId, entry.typeName)) continue;
            anyType = true;
            if (Matches(name, entry.nameId, entry.name)) found.push_back(&entry);
        }
    }
    error = !anyTable ? ERROR_RESOURCE_DATA_NOT_FOUND
                      : (!anyType ? ERROR_RESOURCE_TYPE_NOT_FOUND
                                  : (found.empty() ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_SUCCESS));
    return found;
}

// With the lock held: the table that holds the entry, or null for a stray handle.
const plat::resources::Table* TableOf(HRSRC resource) {
    // A handle is accepted only if it points inside a registered table's entries array.
    const auto* entry = reinterpret_cast<const plat::resources::Entry*>(resource);
    for (const Registered& registered : Tables()) {
        const plat::resources::Entry* first = registered.table->entries;
        if (entry >= first && entry < first + registered.table->count) return registered.table;
    }
    return nullptr;
}

// A null module means the program.
HMODULE Resolve(HMODULE module) { return module ? module : GetModuleHandleW(nullptr); }

}  // namespace

namespace plat::resources {

void RegisterTable(const Table* table) {
    // ModuleOf touches no shared state, so it runs before the lock is taken.
    HMODULE module = ModuleOf(table);
    std::lock_guard<std::mutex> guard(g_lock);
    Tables().push_back(Registered{table, module});
}

void UnregisterTable(const Table* table) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto& tables = Tables();
    // Only the first matching registration is removed, so a table registered twice needs two
    // calls.
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        if (it->table == table) {
            tables.erase(it);
            return;
        }
    }
}

}  // namespace plat::resources

HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    if (!lpType || !lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMODULE module = Resolve(hModule);
    std::lock_guard<std::mutex> guard(g_lock);
    DWORD error = ERROR_SUCCESS;
    for (const plat::resources::Entry* entry : Candidates(module, MakeKey(lpType), MakeKey(lpName), error)) {
        // Only an exact language match is returned. If the name matched but no language did, the
        // error becomes ERROR_RESOURCE_LANG_NOT_FOUND.
        if (entry->language == wLanguage) return reinterpret_cast<HRSRC>(const_cast<plat::resources::Entry*>(entry));
    }
    SetLastError(error == ERROR_SUCCESS ? ERROR_RESOURCE_LANG_NOT_FOUND : error);
    return nullptr;
}

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    if (!lpType || !lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LANGID user = GetUserDefaultUILanguage();
    // The preference order is neutral, the user's UI language, its neutral sublanguage, its
    // default sublanguage, then US English. If none is found, the first candidate is returned.
    const WORD preferred[] = {
        static_cast<WORD>(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)),
        user,
        static_cast<WORD>(MAKELANGID(PRIMARYLANGID(user), SUBLANG_NEUTRAL)),
        static_cast<WORD>(MAKELANGID(PRIMARYLANGID(user), SUBLANG_DEFAULT)),
        static_cast<WORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
    };
    HMODULE module = Resolve(hModule);
    std::lock_guard<std::mutex> guard(g_lock);
    DWORD error = ERROR_SUCCESS;
    auto candidates = Candidates(module, MakeKey(lpType), MakeKey(lpName), error);
    if (candidates.empty()) {
        SetLastError(error);
        return nullptr;
    }
    for (WORD language : preferred) {
        for (const plat::resources::Entry* entry : candidates) {
            if (entry->language == language)
                return reinterpret_cast<HRSRC>(const_cast<plat::resources::Entry*>(entry));
        }
    }
    return reinterpret_cast<HRSRC>(const_cast<plat::resources::Entry*>(candidates.front()));
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The module argument is ignored, because the handle alone locates the table. The result
    // points at the entry's bytes inside the table's data.
    const plat::resources::Table* table = hResInfo ? TableOf(hResInfo) : nullptr;
    if (!table) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const auto* entry = reinterpret_cast<const plat::resources::Entry*>(hResInfo);
    return reinterpret_cast<HGLOBAL>(const_cast<unsigned char*>(table->data + entry->offset));
}

// Registered resource data is handled in place, so locking returns the same pointer.
LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!hResInfo || !TableOf(hResInfo)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return reinterpret_cast<const plat::resources::Entry*>(hResInfo)->size;
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    // Strings are stored in blocks of 16: block uID/16+1 holds string uID%16. Example: uID 35 is
    // in block 3 at index 3.
    HRSRC block = FindResourceW(hInstance, MAKEINTRESOURCEW((uID >> 4) + 1), RT_STRING);
    if (!block) return 0;
    const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(hInstance, block)));
    const WCHAR* end = p + SizeofResource(hInstance, block) / sizeof(WCHAR);
    // Each string is a length word followed by that many characters, with no terminator. The loop
    // skips the earlier strings of the block.
    for (UINT index = uID & 15; index > 0 && p < end; --index) p += 1 + *p;
    // A zero length means the string is absent. The bound check keeps any read inside the
    // resource.
    if (p >= end || *p == 0 || p + 1 + *p > end) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    int length = *p;
    // With cchBufferMax 0, the buffer receives a pointer to the string inside the resource instead
    // of a copy, and the full length is returned.
    if (cchBufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(lpBuffer) = p + 1;
        return length;
    }
    // Example: a length of 10 with cchBufferMax 5 copies 4 characters plus the terminator and
    // returns 4.
    int copied = length < cchBufferMax - 1 ? length : cchBufferMax - 1;
    for (int i = 0; i < copied; ++i) lpBuffer[i] = p[1 + i];
    lpBuffer[copied] = 0;
    return copied;
}

namespace plat::ui {

// Returns the number of bytes from data to the end of the resource that contains it. Failing that,
// it returns the size of the global block, or fallback if GlobalSize gives 0.
size_t TemplateExtent(const void* data, size_t fallback) {
    const auto* p = static_cast<const unsigned char*>(data);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (const Registered& registered : Tables()) {
            for (size_t i = 0; i < registered.table->count; ++i) {
                const plat::resources::Entry& entry = registered.table->entries[i];
                const unsigned char* begin = registered.table->data + entry.offset;
                if (p >= begin && p < begin + entry.size) return static_cast<size_t>(begin + entry.size - p);
            }
        }
    }
    // GlobalSize may set the last error for memory it does not know, so the caller's value is
    // saved and restored.
    DWORD saved = GetLastError();
    SIZE_T block = GlobalSize(static_cast<HGLOBAL>(const_cast<void*>(data)));
    SetLastError(saved);
    return block ? static_cast<size_t>(block) : fallback;
}

}  // namespace plat::ui
