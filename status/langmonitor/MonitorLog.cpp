// The language monitor's log module: default settings, the default log folder and the texts of
// its result codes.
#include "status/langmonitor/MonitorLog.h"

#include "status/langmonitor/SlmErrors.h"

#include "win/aclapi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Used only by ResetSettings, and only when a default folder exists.
constexpr DWORD kDefaultLevel = 1;
constexpr DWORD kDefaultCategories = 0x41000CF0u;
constexpr DWORD kDefaultOptions = 0x2F21FFFFu;
// Who may own a folder of the default log path besides the account itself.
constexpr const WCHAR* kTrustedOwners[] = {u"S-1-5-18", u"S-1-5-32-544"};

// The text callback given to the log module: the buffer when SLMErrorTextCallback wrote at least
// one character, null otherwise, so a code without an E_SLM name gets no text.
const WCHAR* ModuleErrorText(HRESULT code, WCHAR* buffer, DWORD freeChars) {
    return SLMErrorTextCallback(code, buffer, freeChars) != 0 ? buffer : nullptr;
}

// The SID text of the account the process runs as; empty when the token cannot be read.
std::u16string AccountSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::u16string text;
    DWORD needed = 0;
    // The first call only asks for the size of the TOKEN_USER record; its result is ignored and
    // needed carries the size. A size of 0, or of 4096 or more, gives an empty SID text.
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    if (needed > 0 && needed < 4096) {
        std::vector<BYTE> buffer(needed);
        LPWSTR sidText = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText)) {
            text = sidText;
            // ConvertSidToStringSidW allocates the text with LocalAlloc, so it is freed with
            // LocalFree once it has been copied.
            LocalFree(reinterpret_cast<HLOCAL>(sidText));
        }
    }
    CloseHandle(token);
    return text;
}

// The folder is a real folder (no link) owned by the account, SYSTEM or the Administrators.
bool IsSafeFolder(const std::u16string& path, const std::u16string& account) {
    // A missing path, a file, or any reparse point (link or junction) fails before the owner is
    // read.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Only the owner is asked for; owner points into the descriptor that GetNamedSecurityInfoW
    // allocates, so the descriptor is freed only after the comparison.
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool safe = false;
    LPWSTR ownerText = nullptr;
    if (owner && ConvertSidToStringSidW(owner, &ownerText)) {
        std::u16string text(ownerText);
        // The owner's SID text must equal the account's text or one entry of kTrustedOwners; any
        // match accepts the folder.
        safe = text == account;
        for (const WCHAR* trusted : kTrustedOwners) safe = safe || text == trusted;
        LocalFree(reinterpret_cast<HLOCAL>(ownerText));
    }
    LocalFree(static_cast<HLOCAL>(descriptor));
    return safe;
}

// Makes the folder private to the account when it is missing, then checks what is there.
bool MakeSafeFolder(const std::u16string& path, const std::u16string& account) {
    // "D:P" makes a protected DACL that inherits nothing from the parent, and its one ACE grants
    // full access (FA) to the account, inherited by files and subfolders (OICI). For the SYSTEM
    // account it reads "D:P(A;OICI;FA;;;S-1-5-18)".
    const std::u16string sddl = u"D:P(A;OICI;FA;;;" + account + u")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // On an existing folder CreateDirectoryW fails and leaves the folder's descriptor as it is.
    // The result is not checked because IsSafeFolder decides either way, so an existing folder
    // must already have an accepted owner.
    CreateDirectoryW(path.c_str(), &attributes);  // an existing folder is checked below
    LocalFree(static_cast<HLOCAL>(descriptor));
    return IsSafeFolder(path, account);
}

QVLogging::CLogSourceFile g_dllMain(u"dllmain");
QVLogging::CLogSourceFile g_langMonitorInfc(u"LangMonitorInfc");
QVLogging::CLogSourceFile g_lmDeviceId(u"LMDeviceID");
QVLogging::CLogSourceFile g_keyValuePairs(u"KeyValuePairs");

CprintwatchmnLogModule g_module;

}  // namespace

CprintwatchmnLogModule::CprintwatchmnLogModule() : CLogModule(u"", __DATE__, "21:48:04", &ModuleErrorText, 0) {}

// The base reset restores the library defaults first. The folder lookup runs only at the first
// reset, even when it came back empty, so later resets neither create folders nor try again.
void CprintwatchmnLogModule::ResetSettings() {
    CLogModule::ResetSettings();
    if (!m_folderKnown) {
        m_defaultFolder = QVLangMonitor::GetDefaultLogFolder();
        m_folderKnown = true;
    }
    if (m_defaultFolder.empty()) return;  // no safe folder: no default log
    WCHAR path[MAX_PATH] = {};
    // The log file follows the module's own file: for "C:\dir\mon.dll" it is "<folder>\mon.log".
    GetModuleFileNameW(QVLangMonitor::ThisModule(), path, MAX_PATH);
    const std::u16string file = m_defaultFolder + u"\\" + QVLangMonitor::DefaultLogBaseName(path);
    QVLogging::CLogSettings& settings = ModuleSettings();
    settings.m_file = FileRecord(file.c_str());
    settings.m_level = kDefaultLevel;
    settings.m_categories = kDefaultCategories;
    settings.m_options = kDefaultOptions;
}

namespace QVLangMonitor {

// The address of this function lies inside the library, so FROM_ADDRESS yields this library's
// handle. UNCHANGED_REFCOUNT means no FreeLibrary is owed. On failure the handle stays null.
HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

CprintwatchmnLogModule* MonitorLogModule() { return &g_module; }

std::u16string GetDefaultLogFolder() {
    WCHAR temp[MAX_PATH + 1] = {};
    // GetTempPathW returns the length without the terminator, or the size it needs when the buffer
    // is too small; 0 or more than MAX_PATH means no usable path, and so no default log.
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return {};
    const std::u16string account = AccountSid();
    if (account.empty()) return {};
    std::u16string folder = std::u16string(temp, length);
    if (folder.back() != u'\\') folder += u'\\';
    // Each level is created and checked in turn, parent before child, so the inner folder is made
    // only under a parent that passed.
    folder += u"ZQ";
    if (!MakeSafeFolder(folder, account)) return {};
    folder += u"\\Torvanel";
    if (!MakeSafeFolder(folder, account)) return {};
    return folder;
}

// "C:\dir\mon.dll" and "C:\dir\mon" both give "mon.log"; only the last dot counts, so "a.b.dll"
// gives "a.b.log"; a path without a backslash gives the fixed name.
std::u16string DefaultLogBaseName(const std::u16string& modulePath) {
    const size_t slash = modulePath.rfind(u'\\');
    if (slash == std::u16string::npos) return u"printwatchmn.log";
    std::u16string name = modulePath.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) name.resize(dot);
    return name + u".log";
}

QVLogging::CLogSourceFile* SourceDllMain() { return &g_dllMain; }
QVLogging::CLogSourceFile* SourceLangMonitorInfc() { return &g_langMonitorInfc; }
QVLogging::CLogSourceFile* SourceLMDeviceID() { return &g_lmDeviceId; }
QVLogging::CLogSourceFile* SourceKeyValuePairs() { return &g_keyValuePairs; }

}  // namespace QVLangMonitor

// An unknown code, for which SlmErrorName gives null, gets empty text.
std::u16string GetSLMErrorText(HRESULT code) {
    const WCHAR* name = QVLangMonitor::SlmErrorName(code);
    return name ? std::u16string(u"Error: ") + name : std::u16string();
}

// The size counts characters, terminator included: the whole buffer is zeroed and at most size - 1
// characters are copied, so the text always ends in a zero. With size 8, "Error:
// E_SLM_INVALID_PORT" writes "Error: " and returns 7.
DWORD SLMErrorTextCallback(HRESULT code, WCHAR* buffer, DWORD size) {
    const std::u16string text = GetSLMErrorText(code);
    if (!buffer || size == 0) return 0;
    std::memset(buffer, 0, size * sizeof(WCHAR));
    const DWORD fits = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
    std::memcpy(buffer, text.data(), fits * sizeof(WCHAR));
    return fits;
}
