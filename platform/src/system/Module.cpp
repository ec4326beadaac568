// Modules over the dynamic loader: file names, handles from names and addresses, loading.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/root.h"
#include "platform/text.h"
#include "win/debug.h"
#include "win/module.h"
#include "win/process.h"
#include "win/security.h"
#include "win/sysinfo.h"
#include "win/thread.h"
#include "win/winternl.h"

namespace {

// Gets the program's link map by opening the main program with a null name and asking dlinfo for
// RTLD_DI_LINKMAP. It returns null when dlopen fails. Callers walk l_prev from here to reach the
// first object on the loader's list.
struct link_map* ProgramMap() {
    // The program's own handle is never unloaded, so closing it again keeps the count unchanged.
    void* self = dlopen(nullptr, RTLD_NOW);
    struct link_map* map = nullptr;
    if (self) {
        dlinfo(self, RTLD_DI_LINKMAP, &map);
        dlclose(self);
    }
    return map;
}

// True when `module` is one of the loaded objects (so that it is safe to read).
bool IsLoaded(HMODULE module, struct link_map*& found) {
    // Walking back first lets the scan cover every object on the list. The handle is only compared
    // as a pointer against each link_map address and is never read, so a value that is not on the
    // list is simply rejected.
    struct link_map* first = ProgramMap();
    while (first && first->l_prev) first = first->l_prev;
    for (struct link_map* m = first; m; m = m->l_next) {
        if (reinterpret_cast<struct link_map*>(module) == m) {
            found = m;
            return true;
        }
    }
    return false;
}

// readlink neither terminates nor reports truncation, so a result that fills the buffer may be cut
// short. The loop doubles the buffer (256, 512, 1024 …) until n is strictly smaller than its size,
// and returns empty if readlink fails.
std::string ProgramPath() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The host path of a module; false when the handle is not a loaded module.
bool ModulePath(HMODULE module, std::string& path) {
    // A null handle names the program itself. The program's own link map has an empty l_name, so
    // the non-null path also falls back to /proc/self/exe for it.
    if (!module) {
        path = ProgramPath();
        return !path.empty();
    }
    struct link_map* map = nullptr;
    if (!IsLoaded(module, map)) return false;
    path = (map->l_name && map->l_name[0]) ? std::string(map->l_name) : ProgramPath();
    return !path.empty();
}

// The copy follows GetModuleFileName's rules. A name that fits is copied with its terminator, and
// its length without the terminator is returned. A name that does not fit is cut to size-1
// characters plus a terminator, size is returned, and the error is ERROR_INSUFFICIENT_BUFFER.
// Example: "abc" with size 3 gives "ab" and returns 3; with size 4 it gives "abc" and returns 3.
template <class C>
DWORD CopyOut(const std::basic_string<C>& name, C* buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (name.size() + 1 > size) {
        std::memcpy(buffer, name.data(), (size - 1) * sizeof(C));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(C));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(name.size());
}

// Both separators are accepted because names arrive in Windows form as well as host form.
std::u16string BaseName(const std::u16string& path) {
    size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The system libraries answered by this library, as base names without ".dll".
const char16_t* const kSystemLibraries[] = {u"kernel32", u"advapi32", u"ntdll", u"gdiplus"};

// A system library the root says this machine lacks: a line of <root>/system/missing-libraries
// names it (as "Gdiplus.dll" or "gdiplus", letter case ignored).
bool IsMissingFromRoot(const std::u16string& base) {
    // If the file does not exist, the stream starts failed and getline stops at once, so every
    // system library counts as present.
    std::ifstream in(plat::RootFolder() + "/system/missing-libraries");
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        std::u16string name = plat::Utf8ToUtf16(line);
        // Example: "Gdiplus.dll" becomes "Gdiplus", which equals the base "gdiplus" when case is
        // ignored. A line holding only ".dll" has size 4 and is kept as it is.
        if (name.size() > 4 && plat::EqualsNoCase(name.substr(name.size() - 4), u".dll")) name.resize(name.size() - 4);
        if (!name.empty() && plat::EqualsNoCase(name, base)) return true;
    }
    return false;
}

// The platform's functions that code binds by name at run time. Their names in this library are
// C++ names, so the loader cannot find them by their Windows names.
struct Export {
    const char* name;
    FARPROC address;
};

template <class F>
FARPROC AsProc(F* function) {
    return reinterpret_cast<FARPROC>(function);
}

// GetProcAddress consults this table only for this library's handle, and compares names exactly
// with strcmp, so letter case matters.
const Export kExports[] = {
    {"ConvertStringSecurityDescriptorToSecurityDescriptorW",
     AsProc(&ConvertStringSecurityDescriptorToSecurityDescriptorW)},
    {"GetModuleHandleExW", AsProc(&GetModuleHandleExW)},
    {"GetProcessId", AsProc(&GetProcessId)},
    {"GetProductInfo", AsProc(&GetProductInfo)},
    {"GetUserGeoID", AsProc(&GetUserGeoID)},
    {"NtQueryKey", AsProc(&NtQueryKey)},
};

bool IsSystemLibrary(const std::u16string& name) {
    std::u16string base = name;
    const std::u16string systemFolder = u"c:\\windows\\system32\\";
    if (base.size() > systemFolder.size() && plat::EqualsNoCase(base.substr(0, systemFolder.size()), systemFolder))
        base = base.substr(systemFolder.size());
    if (base.find_first_of(u"/\\:") != std::u16string::npos) return false;
    if (base.size() > 4 && plat::EqualsNoCase(base.substr(base.size() - 4), u".dll")) base.resize(base.size() - 4);
    for (const char16_t* known : kSystemLibraries) {
        if (plat::EqualsNoCase(base, known)) return true;
    }
    return false;
}

// A system library this machine has.
bool IsPresentSystemLibrary(const std::u16string& name) {
    if (!IsSystemLibrary(name)) return false;
    // BaseName is needed because name may still carry the system32 prefix, which IsSystemLibrary
    // removed only from its own copy.
    std::u16string base = BaseName(name);
    if (base.size() > 4 && plat::EqualsNoCase(base.substr(base.size() - 4), u".dll")) base.resize(base.size() - 4);
    return !IsMissingFromRoot(base);
}

// This library's own module (its link map, the value the loader's handle has).
HMODULE PlatformModule() {
    // The handle is computed once; a function-local static is initialised once even with several
    // threads. dladdr1 on GetProcAddress's address finds the object that defines it, which is this
    // library, and its link map is used as the handle value.
    static const HMODULE s_module = [] {
        Dl_info info;
        struct link_map* map = nullptr;
        if (!dladdr1(reinterpret_cast<const void*>(&GetProcAddress), &info, reinterpret_cast<void**>(&map),
                     RTLD_DL_LINKMAP))
            return HMODULE(nullptr);
        return reinterpret_cast<HMODULE>(map);
    }();
    return s_module;
}

// Loads this library again (one more reference, as LoadLibraryW takes).
HMODULE LoadPlatformModule() {
    HMODULE module = PlatformModule();
    if (!module) return nullptr;
    struct link_map* map = reinterpret_cast<struct link_map*>(module);
    if (!map->l_name || !map->l_name[0]) return module;  // linked into the program, which stays
    // RTLD_NOLOAD adds a reference only to an object that is already mapped. It never maps a new
    // copy, and it returns null if the object is not loaded.
    return static_cast<HMODULE>(dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD));
}

HMODULE FindByName(const std::u16string& name) {
    // System names never reach the loader. A present system library answers with this library's
    // handle, and a missing one yields null.
    if (IsSystemLibrary(name)) return IsPresentSystemLibrary(name) ? PlatformModule() : nullptr;
    // When the name has a folder, the full path must match, either the host path exactly or its
    // Windows form with case ignored. Without a folder, only the base name is compared, case
    // ignored. The first match in list order wins.
    bool hasFolder = name.find_first_of(u"/\\") != std::u16string::npos;
    struct link_map* first = ProgramMap();
    while (first && first->l_prev) first = first->l_prev;
    for (struct link_map* m = first; m; m = m->l_next) {
        std::string host = (m->l_name && m->l_name[0]) ? m->l_name : ProgramPath();
        std::u16string path = plat::Utf8ToUtf16(host);
        if (hasFolder ? (path == name || plat::EqualsNoCase(plat::HostToWindowsPath(host), name))
                      : plat::EqualsNoCase(BaseName(path), name))
            return reinterpret_cast<HMODULE>(m);
    }
    return nullptr;
}

}  // namespace

// The result and last error follow CopyOut. A handle that is not loaded gives 0 and
// ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    std::string path;
    if (!ModulePath(module, path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // a module under the platform root answers by its Windows path, as it would be found there
    return CopyOut(plat::HostToWindowsPath(path), fileName, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    std::string path;
    if (!ModulePath(module, path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // The narrow form converts the Windows path to code page 1252.
    return CopyOut(plat::Utf16ToCp1252(plat::HostToWindowsPath(path)), fileName, size);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    // No branch of this function takes a reference. A null name returns the program's link map,
    // the same value that IsLoaded and FreeLibrary accept.
    if (!moduleName) return reinterpret_cast<HMODULE>(ProgramMap());
    HMODULE found = FindByName(moduleName);
    if (!found) SetLastError(ERROR_MOD_NOT_FOUND);
    return found;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (!moduleName) return GetModuleHandleW(nullptr);
    return GetModuleHandleW(plat::Cp1252ToUtf16(moduleName).c_str());
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
    constexpr DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    // Unknown flags are rejected, and so is PIN together with UNCHANGED_REFCOUNT because the two
    // contradict each other. *module is cleared whenever it is given.
    if (!module || (flags & ~kKnown) ||
        ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        if (module) *module = nullptr;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    HMODULE found = nullptr;
    // With FROM_ADDRESS, moduleName is really an address inside the module, and dladdr1 maps it to
    // the link map of the object that owns it.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info;
        struct link_map* map = nullptr;
        if (!dladdr1(reinterpret_cast<const void*>(moduleName), &info, reinterpret_cast<void**>(&map),
                     RTLD_DL_LINKMAP) ||
            !map) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        found = reinterpret_cast<HMODULE>(map);
    } else {
        found = GetModuleHandleW(moduleName);
        if (!found) return FALSE;
    }
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        // take a reference (kept for good with PIN) on libraries; the program is never unloaded
        struct link_map* map = reinterpret_cast<struct link_map*>(found);
        if (map->l_name && map->l_name[0]) {
            // RTLD_NOLOAD limits this to a reference on the already-loaded object. RTLD_NODELETE
            // keeps the object mapped even after later dlcloses. For a system library, found is
            // this library's handle, so the reference goes to this library.
            int mode = RTLD_NOW | RTLD_NOLOAD | ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0);
            if (!dlopen(map->l_name, mode)) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return FALSE;
            }
        }
    }
    *module = found;
    return TRUE;
}

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags) {
    // Requests for an unresolved or data-only image are refused; any other flag bits are ignored.
    if (!fileName || !fileName[0] || reserved || (flags & (DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string name(fileName);
    if (IsSystemLibrary(name)) {
        // LoadPlatformModule takes one reference on this library, so a matching FreeLibrary
        // balances it.
        HMODULE module = IsPresentSystemLibrary(name) ? LoadPlatformModule() : nullptr;
        if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
        return module;
    }
    std::string target;
    if (name.find_first_of(u"/\\") == std::u16string::npos) {
        target = plat::Utf16ToUtf8(name);  // a bare name: the loader's search
    } else {
        // A name with a folder is translated from Windows form. A not-found result is reported as
        // ERROR_MOD_NOT_FOUND; any other error passes through unchanged.
        DWORD error = plat::MapToHostPath(name, target);
        if (error != ERROR_SUCCESS) {
            SetLastError(error == ERROR_FILE_NOT_FOUND ? ERROR_MOD_NOT_FOUND : error);
            return nullptr;
        }
    }
    // RTLD_LOCAL keeps the new object's symbols out of the global scope, so a GetProcAddress with
    // a null module, which searches RTLD_DEFAULT, does not see them.
    void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader's reason goes to the debugger output, since the Windows error code cannot
        // carry it.
        const char* why = dlerror();
        std::u16string message = u"LoadLibrary: " + plat::Utf8ToUtf16(why ? why : "unknown error") + u"\n";
        OutputDebugStringW(message.c_str());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // glibc's handle is the object's link map, the same value the other functions hand out
    return static_cast<HMODULE>(handle);
}

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

BOOL FreeLibrary(HMODULE module) {
    struct link_map* map = nullptr;
    // The handle is checked against the link-map list before dlclose, so a stray value returns
    // ERROR_INVALID_HANDLE instead of reaching the loader.
    if (!module || !IsLoaded(module, map)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!map->l_name || !map->l_name[0]) return TRUE;  // the program stays
    if (dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    struct link_map* map = nullptr;
    // A null module searches the global symbols; any other handle must be a loaded object.
    if (module && !IsLoaded(module, map)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Values below 65536 are ordinals in the Windows convention. Ordinals are not looked up and
    // fail with ERROR_PROC_NOT_FOUND.
    if (!procName || (reinterpret_cast<uintptr_t>(procName) >> 16) == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // The table is checked first for this library because these functions have C++ symbol names,
    // which dlsym would not find under their Windows names.
    if (module && module == PlatformModule()) {
        for (const Export& entry : kExports) {
            if (std::strcmp(entry.name, procName) == 0) return entry.address;
        }
    }
    // The handle goes to dlsym directly, since the loader's handle and the link map are the same
    // value.
    void* handle = module ? static_cast<void*>(module) : RTLD_DEFAULT;
    void* symbol = dlsym(handle, procName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}
