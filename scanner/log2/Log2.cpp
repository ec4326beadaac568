// CLog2: settings, banner, the line writers, the file writer with its roll-over, module line.
#include "scanner/log2/Log2.h"

#include "platform/sharedsection.h"
#include "scanner/log2/Log2Config.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

QV_LOG2_BEGIN

LONG g_lLogIndent = 0;

namespace {

// Formatted with the log name and opened under HKEY_LOCAL_MACHINE; the result is cut to MAX_PATH -
// 1 characters.
constexpr const WCHAR* kSettingsKey = u"Software\\Zantrel\\Ferrola\\Glyxo\\%s";
constexpr DWORD kMaxRegistrySizeKB = 10240;
constexpr DWORD kMaxRegistryRollCount = 5;
// A configuration file is a handful of lines; anything past this is not read.
constexpr DWORD kMaxConfigFileBytes = 64 * 1024;

// The "GlyxoLog" record: the thread id (bytes 0-3) and process id (bytes 4-7) of the last writer,
// shared by every process that loads this library file.
LONG* WriterRecord() {
    static LONG* const s_record = [] {
        // The section is found through the address of g_lLogIndent; when it is unavailable the
        // record falls back to a process-local array, and banners then track only this process's
        // writers.
        void* section = plat::module::SharedSection(reinterpret_cast<const void*>(&g_lLogIndent), u"GlyxoLog", 8);
        static LONG s_fallback[2] = {0, 0};
        return section ? static_cast<LONG*>(section) : s_fallback;
    }();
    return s_record;
}

LONG AtomicRead(LONG* value) { return InterlockedCompareExchange(value, 0, 0); }

std::u16string ProgramPath() {
    WCHAR path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut, so it is treated like a failure and yields an
    // empty string.
    if (length == 0 || length >= MAX_PATH) return std::u16string();
    return std::u16string(path, length);
}

std::u16string Hex(DWORD value) { return plat::Format(u"%x", value); }

// The wide line as the file gets it: one byte per character (characters that do not fit one
// byte, and surrogate pairs, become one "?"), each line end as CR LF.
std::string Narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\n') {
            out += "\r\n";
        } else if (c < 0x100) {
            out += static_cast<char>(c);
        } else {
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ++i;
            out += '?';
        }
    }
    return out;
}

// Its address identifies the module that holds this code, for GetModuleInfoText.
void ModuleAnchor() {}

}  // namespace

// ---- CLog2Line ----

CLog2Line& CLog2Line::operator<<(const WCHAR* text) {
    if (text) m_text += text;
    return *this;
}

CLog2Line& CLog2Line::operator<<(const std::u16string& text) {
    m_text += text;
    return *this;
}

CLog2Line& CLog2Line::operator<<(WCHAR c) {
    m_text += c;
    return *this;
}

CLog2Line& CLog2Line::operator<<(int64_t value) { return Printf(u"%I64d", value); }

CLog2Line& CLog2Line::operator<<(uint64_t value) { return Printf(u"%I64u", value); }

void CLog2Line::Indent(LONG levels) {
    // Five spaces per level: an indent of 2 gives 10 spaces, and zero or negative gives none.
    if (levels > 0) m_text.append(static_cast<size_t>(levels) * 5, u' ');
}

// ---- construction and settings ----

CLog2::CLog2(const GUID& clsid) {
    Init();
    m_dwLogLevel = 0;
    WCHAR text[64] = {};
    // On success the name is the braced GUID with upper-case digits, used below as the settings
    // key and config-file name.
    if (StringFromGUID2(clsid, text, 64) == 0) return;  // no name: no settings, the log stays off
    _wcsupr_s(text, 64);  // braced, upper-case hexadecimal digits
    wcsncpy_s(m_szName, MAX_PATH, text, _TRUNCATE);
    ReadSettings();
}

CLog2::CLog2(const WCHAR* name) {
    Init();
    m_dwLogLevel = 0x80000040u;
    if (name) wcsncpy_s(m_szName, MAX_PATH, name, _TRUNCATE);
    ReadSettings();
}

void CLog2::Init() { m_dwStartTick = GetTickCount(); }

CLog2::~CLog2() {
    std::unique_ptr<std::list<CLog2Line*>> lines;
    {
        CAutoCriticalSection lock(&m_section);
        // Lines that were begun but never committed are taken out under the lock and then written,
        // so their text is not lost.
        lines = std::move(m_pLines);
    }
    if (lines) {
        // True tells CommitLine that the line is no longer in the list.
        for (CLog2Line* line : *lines) CommitLine(line, true);
    }
}

void CLog2::GetName(DWORD size, WCHAR* buffer) const {
    if (!buffer || size == 0) return;
    wcsncpy_s(buffer, size, m_szName, _TRUNCATE);
}

bool CLog2::ReadSettings() {
    // Without a name there is nowhere to read from, and every setting keeps its current value.
    if (!m_szName[0]) return true;
    std::u16string keyName = plat::Format(kSettingsKey, m_szName);
    if (keyName.size() > MAX_PATH - 1) keyName.resize(MAX_PATH - 1);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        ReadRegistrySettings(key);
        RegCloseKey(key);
    } else {
        // The configuration file is read only when the registry key cannot be opened, never in
        // addition to it.
        ReadConfigFile();
    }
    return true;
}

void CLog2::ReadRegistrySettings(HKEY key) {
    auto readDword = [key](const WCHAR* name, DWORD& target) {
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS)
            target = value;
        return;
    };
    readDword(u"LogEnabled", m_dwLogEnabled);
    readDword(u"LogLevel", m_dwLogLevel);
    readDword(u"LogDestination", m_dwLogDestination);

    std::vector<WCHAR> file(1024, 0);
    // The query may fill at most 1023 characters, which leaves room for the terminator set below.
    DWORD size = static_cast<DWORD>((file.size() - 1) * sizeof(WCHAR));
    if (RegQueryValueExW(key, u"LogFile", nullptr, nullptr, reinterpret_cast<BYTE*>(file.data()), &size) ==
        ERROR_SUCCESS) {
        file[std::min<size_t>(size / sizeof(WCHAR), file.size() - 1)] = 0;
        wcsncpy_s(m_szLogFile, MAX_PATH, file.data(), _TRUNCATE);
    }

    DWORD sizeKB = m_dwLogSizeKB;
    readDword(u"LogSizeKB", sizeKB);
    // LogSizeKB is capped at 10240 KB; a missing value keeps the current size.
    m_dwLogSizeKB = sizeKB > kMaxRegistrySizeKB ? kMaxRegistrySizeKB : sizeKB;
    DWORD rollCount = m_dwLogRollCount;
    readDword(u"LogRollCount", rollCount);
    // A roll count of 0 becomes 1 and anything above 5 becomes 5.
    m_dwLogRollCount = rollCount == 0 ? 1 : (rollCount > kMaxRegistryRollCount ? kMaxRegistryRollCount : rollCount);
}

void CLog2::ReadConfigFile() {
    std::u16string path = ProgramPath();
    size_t slash = path.rfind(u'\\');
    // The file sits beside the program, named "<log name>.config"; if the program path is unknown,
    // the bare file name is tried.
    path = (slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1)) +
           plat::Format(u"%s.config", m_szName);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text(kMaxConfigFileBytes, '\0');
    DWORD read = 0;
    BOOL ok = ReadFile(file, text.data(), kMaxConfigFileBytes, &read, nullptr);
    CloseHandle(file);
    if (!ok) return;
    text.resize(read);

    // The settings are seeded with the current values, then copied back after parsing.
    Log2Settings settings;
    settings.LogEnabled = m_dwLogEnabled;
    settings.LogLevel = m_dwLogLevel;
    settings.LogDestination = m_dwLogDestination;
    wcsncpy_s(settings.LogFile, MAX_PATH, m_szLogFile, _TRUNCATE);
    settings.LogSizeKB = m_dwLogSizeKB;
    settings.LogRollCount = m_dwLogRollCount;
    ParseLog2Config(text, settings);
    m_dwLogEnabled = settings.LogEnabled;
    m_dwLogLevel = settings.LogLevel;
    m_dwLogDestination = settings.LogDestination;
    wcsncpy_s(m_szLogFile, MAX_PATH, settings.LogFile, _TRUNCATE);
    m_dwLogSizeKB = settings.LogSizeKB;
    m_dwLogRollCount = settings.LogRollCount;
}

bool CLog2::IsLevelEnabled(DWORD mask) const {
    if (m_dwLogEnabled == 0 || m_dwLogDestination == 0 || m_dwLogLevel == 0) return false;
    // The top four bits of the mask are taken as the class and the rest as the area; an empty
    // class defaults to normal, an empty area to module.
    if ((mask & 0xF0000000u) == 0) mask |= LOG2_CLASS_NORMAL;
    if ((mask & 0x0FFFFFFFu) == 0) mask |= LOG2_AREA_MODULE;
    // An error-class line passes whenever the log level has that error bit; any other line needs
    // every bit of its mask in the log level.
    if (m_dwLogLevel & mask & LOG2_CLASS_ERROR) return true;
    return (mask & LOG2_CLASS_ERROR) == 0 && (m_dwLogLevel & mask) == mask;
}

// ---- lines ----

CLog2Line* CLog2::BeginLine(DWORD level) {
    if (!IsLevelEnabled(level)) return nullptr;
    // Owned by the caller until it passes the line to CommitLine, which deletes it; the list entry
    // lets the destructor write lines never committed.
    auto* line = new CLog2Line;
    {
        CAutoCriticalSection lock(&m_section);
        if (!m_pLines) m_pLines = std::make_unique<std::list<CLog2Line*>>();
        m_pLines->push_back(line);
    }
    WriteBanner(line);
    return line;
}

CLog2Line* CLog2::BeginLine() { return BeginLine(LOG2_DEFAULT_LEVEL); }

void CLog2::WriteBanner(CLog2Line* line) {
    LONG* record = WriterRecord();
    DWORD process = GetCurrentProcessId();
    DWORD thread = GetCurrentThreadId();
    bool threadDiffers = static_cast<DWORD>(AtomicRead(&record[0])) != thread;
    bool processDiffers = static_cast<DWORD>(AtomicRead(&record[1])) != process;
    // No banner while the same thread of the same process writes one line after another.
    if (!threadDiffers && !processDiffers) return;

    std::u16string program = ProgramPath();
    if (program.empty()) program = u"<name not available>";
    *line << u"\n" << u"**********************************\n";
    *line << u"**** " << u"PID=0x" << Hex(process) << u"(" << program << u")";
    // Both ids are saved at once, so the next line from this thread writes no banner.
    InterlockedExchange(&record[1], static_cast<LONG>(process));
    // A new thread gets its TID on the PID line; a new process on the same thread id gets the TID
    // on a line of its own.
    if (threadDiffers) {
        *line << u", " << u"TID=0x" << Hex(thread) << u" ****\n";
    } else {
        *line << u" ****\n" << u"**** " << u"TID=0x" << Hex(thread) << u" ****\n";
    }
    InterlockedExchange(&record[0], static_cast<LONG>(thread));
    *line << u"**********************************\n" << u"\n";
}

void CLog2::WriteLine(DWORD level, const std::u16string& text) {
    CLog2Line* line = BeginLine(level);
    if (!line) return;
    line->Indent(AtomicRead(&g_lLogIndent));
    *line << text << u"\n";
    CommitLine(line, false);
}

void CLog2::LogText(const WCHAR* text) { LogText(LOG2_DEFAULT_LEVEL, text); }

void CLog2::LogText(DWORD level, const WCHAR* text) { WriteLine(level, text ? text : u""); }

void CLog2::VLogMessage(DWORD level, const WCHAR* format, plat::FormatArgs args) {
    // Checked first so that a disabled level costs no formatting; BeginLine checks again.
    if (!IsLevelEnabled(level)) return;
    // Formatted on this caller's own stack: writers on other threads never share a buffer.
    std::u16string text = plat::VFormat(format ? format : u"", args);
    // Cut to kFormatLimit - 1 characters.
    if (text.size() > kFormatLimit - 1) text.resize(kFormatLimit - 1);
    WriteLine(level, text);
}

void CLog2::VLogFragment(const WCHAR* format, plat::FormatArgs args) {
    // Unlike WriteLine, no indent and no line end are added, so the fragment can continue an
    // earlier line.
    CLog2Line* line = BeginLine(LOG2_DEFAULT_LEVEL);
    if (!line) return;
    std::u16string text = plat::VFormat(format ? format : u"", args);
    if (text.size() > kFormatLimit - 1) text.resize(kFormatLimit - 1);
    *line << text;
    CommitLine(line, false);
}

void CLog2::LogModuleInfo(DWORD level) { WriteLine(level, GetModuleInfoText()); }

void CLog2::CommitLine(CLog2Line* line, bool alreadyRemoved) {
    if (!line) return;
    if (!alreadyRemoved) {
        CAutoCriticalSection lock(&m_section);
        if (m_pLines) m_pLines->remove(line);
    }
    if ((m_dwLogDestination & 1) && m_szLogFile[0]) {
        // The line is written even when the lock cannot be had.
        CLockableResource fileLock(m_szLogFile);
        bool locked = fileLock.Lock(INFINITE);
        bool written = false;
        // The file size is checked only when more than 100 lines have passed since the last check,
        // and the counter is then reset, so the file can grow past the limit between checks.
        LONG before = InterlockedIncrement(&m_lWriteCount) - 1;
        if (before > 100) {
            // For example, 10240 KB gives a limit of 10,485,760 bytes; a limit of 0 never rolls.
            uint64_t limit = static_cast<uint64_t>(m_dwLogSizeKB) * 1024u;
            uint64_t size = GetLogFileSize(m_szLogFile);
            if (limit != 0 && size > limit) {
                CLog2Line last;
                // The pending line and a roll notice end the old file, which is then renamed away;
                // the line is not written again to the new one.
                last << line->Text() << u"\n" << u"Time To Roll!! RollSize= " << limit << u" , Current Log Size= "
                     << size;
                AppendToFile(last.Text());
                RollOver(m_dwLogRollCount);
                written = true;
            }
            InterlockedExchange(&m_lWriteCount, 0);
        }
        if (!written) AppendToFile(line->Text());
        // Released only if it was taken; a line written without the lock can interleave with
        // another process's writes.
        if (locked) fileLock.Unlock();
    }
    if (m_dwLogDestination & 2) OutputDebugStringW(line->Text().c_str());
    delete line;
}

void CLog2::AppendToFile(const std::u16string& text) {
    HANDLE file = CreateFileW(m_szLogFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;  // the line is lost, silently
    std::string bytes = Narrow(text);
    LARGE_INTEGER zero = {};
    // The file is opened anew for each line and each write goes to its current end, so text from
    // other processes or a roll-over in between is kept.
    if (SetFilePointerEx(file, zero, nullptr, FILE_END)) {
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    CloseHandle(file);
}

// ---- roll-over ----

bool CLog2::FileExists(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

uint64_t CLog2::GetLogFileSize(const WCHAR* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER size = {};
    BOOL ok = GetFileSizeEx(file, &size);
    CloseHandle(file);
    // A missing or unreadable file counts as empty, so it never triggers a roll.
    return ok && size.QuadPart > 0 ? static_cast<uint64_t>(size.QuadPart) : 0;
}

void CLog2::RollOver(DWORD count) {
    if (count < 1) count = 1;
    if (count > kLog2MaxFileRollCount) count = kLog2MaxFileRollCount;
    const std::u16string base = m_szLogFile;
    auto rolled = [&base](DWORD n) { return base + u"." + plat::Format(u"%u", n); };
    // With count 3: ".3" is deleted, ".2" moves to ".3", ".1" to ".2", and then the base file
    // becomes ".1"; the loop ends once n wraps from 1 to 0.
    for (DWORD n = count; n >= 1; --n) {
        if (n == count) {
            if (FileExists(rolled(n))) DeleteFileW(rolled(n).c_str());
        } else if (FileExists(rolled(n))) {
            if (FileExists(rolled(n + 1))) DeleteFileW(rolled(n + 1).c_str());
            MoveFileW(rolled(n).c_str(), rolled(n + 1).c_str());
        }
    }
    MoveFileW(base.c_str(), rolled(1).c_str());
}

// ---- module information ----

std::u16string CLog2::GetModuleInfoText() {
    using GetModuleHandleExWProc = BOOL (*)(DWORD, LPCWSTR, HMODULE*);
    // GetModuleHandleExW is looked up by name; if it cannot be found, only a fixed message is
    // returned.
    HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
    auto getModuleHandleEx =
        kernel ? reinterpret_cast<GetModuleHandleExWProc>(GetProcAddress(kernel, "GetModuleHandleExW")) : nullptr;
    if (!getModuleHandleEx) return u"Module information not available";
    HMODULE self = nullptr;
    // From-address finds the module containing ModuleAnchor, whether a library or the program;
    // with the reference count left unchanged there is nothing to free.
    if (!getModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(reinterpret_cast<uintptr_t>(&ModuleAnchor)), &self))
        return u"Cannot load module";
    WCHAR path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return u"Cannot load module";

    std::u16string text = std::u16string(u"Module: ") + path + u", Version: ";
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return text;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data())) return text;
    // The fixed file information, found by its signature.
    for (size_t at = 0; at + sizeof(VS_FIXEDFILEINFO) <= block.size(); at += 4) {
        DWORD signature = 0;
        std::memcpy(&signature, block.data() + at, sizeof(signature));
        if (signature != 0xFEEF04BDu) continue;
        VS_FIXEDFILEINFO info;
        std::memcpy(&info, block.data() + at, sizeof(info));
        // The four version parts come from the high and low words of the two version DWORDs.
        text += plat::Format(u"%d.%d.%d.%d", HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS),
                             HIWORD(info.dwFileVersionLS), LOWORD(info.dwFileVersionLS));
        break;
    }
    return text;
}

QV_LOG2_END
