// Users' environment blocks (CreateEnvironmentBlock) and reading a block handed to CreateProcessW.
#include "EnvironmentBlock.h"

#include <windows.h>

#include "../security/TokenObject.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

extern char** environ;

namespace plat::process {
namespace {

// Guards LiveBlocks.
std::mutex g_blocksLock;
// Allocated once and never destroyed, so it stays usable while other static objects are torn down.
std::set<void*>& LiveBlocks() {
    static auto* blocks = new std::set<void*>;
    return *blocks;
}

// The variables of a user's session, by the spelling Windows gives them.
const char16_t* const kSessionNames[] = {
    u"ALLUSERSPROFILE", u"APPDATA", u"CommonProgramFiles", u"CommonProgramFiles(x86)", u"CommonProgramW6432",
    u"COMPUTERNAME", u"HOMEDRIVE", u"HOMEPATH", u"LOCALAPPDATA", u"NUMBER_OF_PROCESSORS", u"OS",
    u"PROCESSOR_ARCHITECTURE", u"ProgramData", u"ProgramFiles", u"ProgramFiles(x86)", u"ProgramW6432", u"PUBLIC",
    u"SystemDrive", u"SystemRoot", u"TEMP", u"TMP", u"USERDOMAIN", u"USERNAME", u"USERPROFILE", u"windir"};

// Compares the uppercased forms, so "Path" and "PATH" land on the same key.
struct NoCaseLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const { return ToUpper(a) < ToUpper(b); }
};

}  // namespace

// Each NUL-terminated entry is split at the first '=' after its first character, and the list ends
// at an empty entry. Example: "A=1\0B=x=y\0\0" gives ("A","1") and ("B","x=y"). Entries starting
// with '=' and entries with no '=' are dropped. ANSI blocks are read as code page 1252.
std::vector<std::pair<std::string, std::string>> ReadBlock(const void* block, bool unicode) {
    std::vector<std::pair<std::string, std::string>> variables;
    auto add = [&](const std::string& entry) {
        size_t eq = entry.find('=', 1);  // "=C:=C:\x" entries (per-drive folders) start with '='
        if (entry.empty() || entry[0] == '=' || eq == std::string::npos) return;
        variables.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    };
    if (unicode) {
        for (auto* p = static_cast<const char16_t*>(block); *p; p += std::char_traits<char16_t>::length(p) + 1)
            add(Utf16ToUtf8(p));
    } else {
        for (auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1) add(Utf16ToUtf8(Cp1252ToUtf16(p)));
    }
    return variables;
}

}  // namespace plat::process

BOOL CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit) {
    if (!lpEnvironment) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpEnvironment = nullptr;
    if (hToken && !plat::LookupHandleAs<plat::TokenObject>(hToken)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::map<std::u16string, std::u16string, plat::process::NoCaseLess> variables;
    // Entries whose only '=' is their first character are skipped.
    if (bInherit) {
        for (char** e = environ; e && *e; ++e) {
            std::u16string entry = plat::Utf8ToUtf16(*e);
            size_t eq = entry.find(u'=', 1);
            if (eq != std::u16string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const char16_t* name : plat::process::kSessionNames) {
        WCHAR value[1024];
        // A result of 1024 or more means the value did not fit and is skipped; 0 means it is
        // unset.
        DWORD length = GetEnvironmentVariableW(name, value, 1024);
        if (length > 0 && length < 1024) {
            // Erasing first makes the key take the session's spelling; assigning alone would keep
            // the spelling inherited from environ.
            variables.erase(name);
            variables[name] = std::u16string(value, length);
        }
    }
    // Path is always replaced, and erased first so it is spelt "Path" whatever the host's case.
    variables.erase(u"Path");
    variables[u"Path"] = u"C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem";
    std::u16string text;
    // Entries come out in case-insensitive name order. Example: {A=1} gives "A=1\0\0", 5 char16_t.
    for (const auto& [name, value] : variables) text += name + u"=" + value + u'\0';
    text += u'\0';
    auto* block = new char16_t[text.size()];
    std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
    {
        std::lock_guard<std::mutex> guard(plat::process::g_blocksLock);
        // Recorded so DestroyEnvironmentBlock accepts only blocks made here.
        plat::process::LiveBlocks().insert(block);
    }
    *lpEnvironment = block;
    return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID lpEnvironment) {
    {
        std::lock_guard<std::mutex> guard(plat::process::g_blocksLock);
        // A pointer that was not made here, or was already destroyed, fails with
        // ERROR_INVALID_PARAMETER.
        if (!plat::process::LiveBlocks().erase(lpEnvironment)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    delete[] static_cast<char16_t*>(lpEnvironment);
    return TRUE;
}
