// The process environment by its Windows names, with the Windows variables a machine always has.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "../files/KnownFolders.h"
#include "SystemInternal.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "win/processenv.h"
#include "win/thread.h"

// The host's raw environment, scanned below for names that differ only in case.
extern char** environ;

namespace {

std::mutex& EnvLock() {
    // Allocated once and never destroyed, so it stays usable during static destruction.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Values set in this process, by upper-case name; nullopt: removed.
std::map<std::u16string, std::optional<std::u16string>>& Overrides() {
    // Keys are upper-cased so that lookups ignore case. An entry holding nullopt hides any default
    // or host value of that name.
    static auto* overrides = new std::map<std::u16string, std::optional<std::u16string>>;
    return *overrides;
}

// Expects an upper-cased name. The values are computed on every call, so a changed user or
// computer name shows up at once.
std::optional<std::u16string> WindowsDefault(const std::u16string& upper) {
    const std::u16string profile = u"C:\\Users\\" + plat::ProfileUserName();
    if (upper == u"SYSTEMDRIVE" || upper == u"HOMEDRIVE") return u"C:";
    if (upper == u"SYSTEMROOT" || upper == u"WINDIR") return u"C:\\Windows";
    if (upper == u"PROGRAMFILES" || upper == u"PROGRAMW6432") return u"C:\\Program Files";
    if (upper == u"PROGRAMFILES(X86)") return u"C:\\Program Files (x86)";
    if (upper == u"COMMONPROGRAMFILES" || upper == u"COMMONPROGRAMW6432") return u"C:\\Program Files\\Common Files";
    if (upper == u"COMMONPROGRAMFILES(X86)") return u"C:\\Program Files (x86)\\Common Files";
    if (upper == u"PROGRAMDATA" || upper == u"ALLUSERSPROFILE") return u"C:\\ProgramData";
    if (upper == u"PUBLIC") return u"C:\\Users\\Public";
    if (upper == u"USERPROFILE") return profile;
    if (upper == u"HOMEPATH") return profile.substr(2);
    if (upper == u"APPDATA") return profile + u"\\AppData\\Roaming";
    if (upper == u"LOCALAPPDATA") return profile + u"\\AppData\\Local";
    // The temporary folder is made under the root when missing, as a machine always has it.
    if (upper == u"TEMP" || upper == u"TMP") return plat::files::TempFolder();
    if (upper == u"COMPUTERNAME" || upper == u"USERDOMAIN") return plat::system::ComputerName();
    if (upper == u"USERNAME") return plat::ProfileUserName();
    if (upper == u"OS") return u"Windows_NT";
    if (upper == u"PROCESSOR_ARCHITECTURE") return u"AMD64";
    // sysconf reports -1 or 0 when it cannot count, and the value then falls back to 1.
    if (upper == u"NUMBER_OF_PROCESSORS") {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        return plat::Utf8ToUtf16(std::to_string(n > 0 ? n : 1));
    }
    return std::nullopt;
}

// Caller holds EnvLock.
std::optional<std::u16string> Lookup(std::u16string_view name) {
    if (name.empty()) return std::nullopt;
    std::u16string upper = plat::ToUpper(name);
    auto& overrides = Overrides();
    // Lookup order is: values set in this process, then the Windows defaults, then the host
    // variable by exact name, then any host name equal ignoring case. A default such as TEMP
    // therefore wins over a host variable of the same name.
    auto it = overrides.find(upper);
    if (it != overrides.end()) return it->second;
    if (auto value = WindowsDefault(upper)) return value;
    std::string utf8 = plat::Utf16ToUtf8(name);
    if (const char* exact = std::getenv(utf8.c_str())) return plat::Utf8ToUtf16(exact);
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Host entries with no '=' or with an empty name are skipped.
        if (!eq || eq == *e) continue;
        if (plat::EqualsNoCase(plat::Utf8ToUtf16(std::string_view(*e, static_cast<size_t>(eq - *e))), name))
            return plat::Utf8ToUtf16(eq + 1);
    }
    return std::nullopt;
}

}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    if (!name) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::optional<std::u16string> value;
    {
        // The lock covers only the lookup; copying into the caller's buffer happens outside it.
        std::lock_guard<std::mutex> guard(EnvLock());
        value = Lookup(name);
    }
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // When the buffer is too small, the needed size including the terminator is returned and the
    // buffer is left untouched. On success the length without the terminator is returned: for the
    // value C:, a size of 2 returns 3, and a size of 3 copies it and returns 2.
    if (!buffer || size < value->size() + 1) return static_cast<DWORD>(value->size() + 1);
    std::memcpy(buffer, value->c_str(), (value->size() + 1) * sizeof(char16_t));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value->size());
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    if (!name) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::optional<std::u16string> value;
    {
        std::lock_guard<std::mutex> guard(EnvLock());
        value = Lookup(plat::Cp1252ToUtf16(name));
    }
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::string narrow = plat::Utf16ToCp1252(*value);
    // Sizes here count code-page bytes after conversion, not UTF-16 units.
    if (!buffer || size < narrow.size() + 1) return static_cast<DWORD>(narrow.size() + 1);
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(narrow.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    // Empty names and names containing '=' are rejected, since the host environment cannot hold
    // them.
    if (!name || !name[0] || std::u16string_view(name).find(u'=') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(EnvLock());
    std::u16string upper = plat::ToUpper(name);
    std::string utf8 = plat::Utf16ToUtf8(name);
    // The override and the host variable change together, so later lookups and the host
    // environment agree. A null value also hides a Windows default of that name.
    if (value) {
        Overrides()[upper] = std::u16string(value);
        ::setenv(utf8.c_str(), plat::Utf16ToUtf8(value).c_str(), 1);
    } else {
        Overrides()[upper] = std::nullopt;
        ::unsetenv(utf8.c_str());
    }
    return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dest, DWORD size) {
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string out;
    {
        std::lock_guard<std::mutex> guard(EnvLock());
        std::u16string_view in(src);
        size_t i = 0;
        // References are expanded left to right, pair by pair. For example, a%OS%b gives
        // aWindows_NTb, and an unclosed % such as in "50% done" is copied literally.
        while (i < in.size()) {
            size_t open = in.find(u'%', i);
            if (open == std::u16string_view::npos) {
                out.append(in.substr(i));
                break;
            }
            out.append(in.substr(i, open - i));
            size_t close = in.find(u'%', open + 1);
            if (close == std::u16string_view::npos) {
                out.append(in.substr(open));
                break;
            }
            auto value = Lookup(in.substr(open + 1, close - open - 1));
            if (value) {
                out.append(*value);
                i = close + 1;
            } else {
                // an unknown name stays; its closing '%' may open the next reference
                out.append(in.substr(open, close - open));
                i = close;
            }
        }
    }
    // The length including the terminator must fit in a DWORD.
    if (out.size() + 1 > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    // When the buffer is too small, its first character is cleared so that it holds an empty
    // string, and the needed count is returned. That count, like the success value, includes the
    // terminator, so callers compare the result with their size.
    if (!dest || size < needed) {
        if (dest && size) dest[0] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return needed;
    }
    std::memcpy(dest, out.c_str(), needed * sizeof(char16_t));
    return needed;
}
