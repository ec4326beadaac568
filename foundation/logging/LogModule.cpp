// The log module: construction, the shared blocks and reading the settings from the registry.
#include "foundation/logging/LogModule.h"

#include "foundation/logging/ExtMonitorSettings.h"
#include "foundation/logging/LogModuleLock.h"
#include "foundation/logging/LogParameterBlock.h"
#include "foundation/logging/LogRegistryValues.h"

namespace QVLogging {

namespace {

// Read under HKEY_CURRENT_USER; the process key is this path plus the process file name, and the
// module key adds the module name below that.
const WCHAR kRootKey[] = u"Software\\ZQ\\QV\\Logging";
const DWORD kDefaultPollMs = 30000;

// The poll interval of a number of seconds: 0 stands for the default, and a number too large
// for 32-bit milliseconds gives the longest interval rather than a wrapped short one.
DWORD PollInterval(DWORD seconds) {
    // 4294967 seconds: a request of 5000000 seconds gives 4294967000 ms instead of a wrapped
    // value.
    const DWORD longest = 0xFFFFFFFFu / 1000;
    if (seconds == 0) return kDefaultPollMs;
    return (seconds > longest ? longest : seconds) * 1000;
}

// The file part of a path (after the last backslash or slash).
std::u16string FilePart(const std::u16string& path) {
    size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string WithoutExtension(const std::u16string& name) {
    size_t dot = name.rfind(u'.');
    // Cuts at the last dot: "a.b.dll" gives "a.b"; a name whose last dot is its first character,
    // such as ".cfg", is kept whole.
    return dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::u16string ModulePath(HMODULE module) {
    WCHAR path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // The call returns MAX_PATH when the path is cut short and 0 on failure, so at most MAX_PATH
    // characters are kept.
    return std::u16string(path, length < MAX_PATH ? length : MAX_PATH);
}

// The library or program file that holds this code.
HMODULE OwnModule() {
    HMODULE module = nullptr;
    // Its address lies inside this binary, so the lookup finds the file holding this code; a null
    // result makes ModulePath name the process file instead.
    static const int anchor = 0;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&anchor), &module))
        return nullptr;
    return module;
}

std::u16string Widen(const char* text) {
    std::u16string wide;
    for (const char* p = text; p && *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
    return wide;
}

std::u16string FromAnsi(const char* text) {
    if (!text || !*text) return std::u16string();
    // The count includes the terminator, which the resize below removes; a failed conversion falls
    // back to Widen.
    int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (count <= 0) return Widen(text);
    std::u16string wide(static_cast<size_t>(count), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), count);
    wide.resize(static_cast<size_t>(count - 1));
    return wide;
}

void LowerCase(std::u16string& text) {
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
}

// Closes a registry key when it goes out of scope.
class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() {
        if (m_key) RegCloseKey(m_key);
    }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    HKEY* operator&() { return &m_key; }
    operator HKEY() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

bool OpenKey(const std::u16string& name, bool create, HKEY* key) {
    if (create) {
        DWORD disposition = 0;
        return RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                               key, &disposition) == ERROR_SUCCESS;
    }
    return RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, key) == ERROR_SUCCESS;
}

}  // namespace

CLogModule::CLogModule(const WCHAR* name, const char* buildDate, const char* buildTime, PFN_LOG_ERROR_TEXT errorText,
                       DWORD pollSeconds) {
    Construct(name, nullptr, buildDate, buildTime, errorText, pollSeconds);
}

CLogModule::CLogModule(const char* name, const char* buildDate, const char* buildTime, PFN_LOG_ERROR_TEXT errorText,
                       DWORD pollSeconds) {
    Construct(nullptr, name, buildDate, buildTime, errorText, pollSeconds);
}

void CLogModule::Construct(const WCHAR* wideName, const char* narrowName, const char* buildDate,
                           const char* buildTime, PFN_LOG_ERROR_TEXT errorText, DWORD pollSeconds) {
    // Set up before the try block so the destructor can always enter and delete it, even when
    // setup threw.
    InitializeCriticalSection(&m_lock);
    m_previousLine = 0;
    m_errorText = errorText;
    try {
        std::u16string name = wideName ? std::u16string(wideName) : FromAnsi(narrowName);
        m_buildStamp = Widen(buildDate) + u" " + Widen(buildTime);
        std::u16string ownBase = WithoutExtension(FilePart(ModulePath(OwnModule())));
        m_name = name.empty() ? ownBase : std::move(name);
        m_pollInterval = PollInterval(pollSeconds);
        m_processIdPrefix = plat::Format(u"[%ld] ", static_cast<LONG>(GetCurrentProcessId()));
        m_processFileName = FilePart(ModulePath(nullptr));
        m_processKeyName = std::u16string(kRootKey) + u"\\" + m_processFileName;
        // For process app.exe, a module named app shares the process key, and a module named net
        // reads Logging\app.exe\net; the comparison is case-sensitive.
        m_moduleKeyName = m_name == WithoutExtension(m_processFileName) ? m_processKeyName
                                                                         : m_processKeyName + u"\\" + m_name;
        LARGE_INTEGER frequency;
        if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) m_frequency = frequency.QuadPart;

        // Named from the binary and the process, such as "core[1234]RegValues", so modules built
        // into the same binary in one process attach the same names.
        std::u16string blockName =
            ownBase + plat::Format(u"[%ld]", static_cast<LONG>(GetCurrentProcessId()));
        m_parameterBlock.Attach(blockName + u"RegValues", CLogParameterBlock::kBlockSize, &CLogParameterBlock::Create);
        m_monitorBlock.Attach(blockName + u"ExtMonitor", CExtMonitorSettings::kBlockSize,
                              &CExtMonitorSettings::Create);
        m_settings = std::make_unique<CLogSettings>();
        m_block = ParameterBlock();
        // m_initialised is set only here, after every step above has succeeded.
        m_initialised = true;
    } catch (...) {
        // A module that cannot be set up logs nothing; the program goes on.
    }
}

CLogModule::~CLogModule() {
    {
        CCriticalSectionLock lock(m_lock);
        m_initialised = false;
        // Lines still queued get one more try, without waiting for a file held elsewhere.
        try {
            FlushQueueOnce();
        } catch (...) {
        }
        // All ones in the category half and zero above, the category form CopyFilter stores while
        // settings need preparation, so the cached copy no longer rules lines out.
        m_filter.store(0xFFFFFFFFull, std::memory_order_release);
        m_block = nullptr;
        m_settings.reset();
        if (CExtMonitorSettings* monitor = MonitorSettings()) {
            CSharedMemBlockLock blockLock(m_monitorBlock);
            // COM stays up while other modules of the block may still tell the monitor.
            if (blockLock.IsLocked() && monitor->m_attachCount == 1) monitor->Shutdown();
        }
        m_parameterBlock.Detach();
        m_monitorBlock.Detach();
    }
    DeleteCriticalSection(&m_lock);
}

// Clears the module record before each reread, so values deleted from the registry drop out;
// source-file records are not cleared here.
void CLogModule::ResetSettings() { m_settings->Clear(); }

CLogParameterBlock* CLogModule::ParameterBlock() const {
    return static_cast<CLogParameterBlock*>(m_parameterBlock.Record());
}

CExtMonitorSettings* CLogModule::MonitorSettings() const {
    return static_cast<CExtMonitorSettings*>(m_monitorBlock.Record());
}

CLogSettings* CLogModule::FindSettings(const std::u16string* sourceFile, DWORD flags) {
    CLogParameterBlock* block = ParameterBlock();
    if (!block) return nullptr;
    // The shared parameter block stays locked through polling, lookup and the filter copy; a
    // failed lock or a missing block gives null.
    CSharedMemBlockLock blockLock(m_parameterBlock);
    if (!blockLock.IsLocked()) return nullptr;
    PollSettings(*block);
    CLogSettings* record = nullptr;
    // A per-source record wins over the module's; an empty or null source name uses the module's.
    if (sourceFile && !sourceFile->empty()) record = block->FindSourceFile(*sourceFile);
    if (!record) record = m_settings.get();
    CopyFilter(*block);
    // Null when none of the line's flags is among the record's categories; for example, LOG_ERROR
    // 0x80 against categories 0x8F passes.
    return (flags & record->m_categories) ? record : nullptr;
}

void CLogModule::CopyFilter(const CLogParameterBlock& block) {
    // While the module's file still needs preparation every line reads the settings: no copy.
    DWORD categories = m_settings->NeedsPreparation() ? 0xFFFFFFFFu
                                                      : m_settings->m_categories | block.m_sourceCategories;
    // The low half is the tick of the last read and the high half the poll interval in
    // milliseconds.
    m_filterPoll.store(static_cast<ULONGLONG>(block.m_lastRead) | static_cast<ULONGLONG>(m_pollInterval) << 32,
                       std::memory_order_relaxed);
    // Stored last with release order, so an acquiring reader also sees the poll word; categories
    // 0x8F in generation 5 give 0x000000050000008F.
    m_filter.store(static_cast<ULONGLONG>(categories) | static_cast<ULONGLONG>(block.Generation()) << 32,
                   std::memory_order_release);
}

void CLogModule::PollSettings(CLogParameterBlock& block) {
    DWORD now = GetTickCount();
    // Unsigned subtraction copes with tick wrap-around: a last read at 0xFFFFFF00 and now at 0x100
    // give 512 ms.
    if (!m_settings->NeedsPreparation() && now - block.m_lastRead <= m_pollInterval) return;
    ULONGLONG stamp = plat::RegistryChangeStamp();
    // This is the only update when the root key is missing; a full read sets it again at the end.
    block.m_lastRead = now;
    // The new generation reaches m_filter's upper half in the next CopyFilter.
    block.BumpGeneration();
    ResetSettings();

    CRegKey root;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRootKey, 0, KEY_READ, &root) != ERROR_SUCCESS) {
        // Nothing configured: until the registry changes, no line of this module can pass.
        bool silent = m_settings->m_categories == 0 && block.m_sourceFiles.empty();
        m_quietStamp.store(silent ? stamp : 0, std::memory_order_relaxed);
        return;
    }
    m_quietStamp.store(0, std::memory_order_relaxed);
    DWORD pollSeconds = 0;
    if (ReadDwordValue(root, u"LogParmsPollTime", pollSeconds))
        m_pollInterval = PollInterval(pollSeconds);
    // Root, process and module keys are read in that order into the same record, so when two keys
    // set a value, the later key's value stays.
    ReadLevelValues(block, root, nullptr, *m_settings);

    // Whether missing process and module keys are created follows the LOGCAT_CREATE_KEYS bit read
    // so far.
    bool create = (m_settings->m_categories & LOGCAT_CREATE_KEYS) != 0;
    CRegKey moduleKey;
    // The module key counts only when the process key opens too; when both names are the same, the
    // key is opened twice.
    bool moduleOpen = OpenKey(m_moduleKeyName, create, &moduleKey);
    CRegKey processKey;
    if (OpenKey(m_processKeyName, create, &processKey)) {
        ReadLevelValues(block, processKey, nullptr, *m_settings);
        if (CExtMonitorSettings* monitor = MonitorSettings()) {
            CSharedMemBlockLock monitorLock(m_monitorBlock);
            if (monitorLock.IsLocked()) monitor->ReadMonitorSettings(processKey, m_processFileName);
        }
        if (moduleOpen) {
            ReadLevelValues(block, moduleKey, nullptr, *m_settings);
            ReadSourceFileKeys(block, moduleKey);
        }
    }
    DWORD sourceCategories = 0;
    // Union over all source records, such as 0x8F and 0x21F giving 0x29F.
    for (const auto& source : block.m_sourceFiles) sourceCategories |= source.second->m_categories;
    block.m_sourceCategories = sourceCategories;
    block.m_lastRead = GetTickCount();
}

void CLogModule::ReadLevelValues(CLogParameterBlock& block, HKEY key, const CLogSettings* parent,
                                 CLogSettings& record) {
    ReadDwordValue(key, u"LogInfoDetailLevel", record.m_level);
    ReadDwordValue(key, u"LogCategories", record.m_categories);
    // The four low bits are always set: categories 0x80 are stored as 0x8F.
    record.m_categories |= 0xF;
    ReadDwordValue(key, u"LogOptions", record.m_options);

    // Without LogFileName in this key, the record's current file is looked up again by its key.
    std::u16string name = record.m_file ? record.m_file->m_key : std::u16string();
    std::u16string configured;
    if (ReadStringValue(key, u"LogFileName", configured)) name = configured;
    if (name.empty()) {
        // With no name anywhere, the module record (no parent) gets no file and a source record
        // takes the module's.
        record.m_file = parent ? parent->m_file : nullptr;
        return;
    }
    record.m_file = FileRecord(block, std::move(name));
}

CLogFileRecord* CLogModule::FileRecord(CLogParameterBlock& block, std::u16string name) {
    // The returned length counts the terminator; an expansion that does not fit in MAX_PATH leaves
    // the name unexpanded, such as %TEMP%\a.log.
    DWORD length = ExpandEnvironmentStringsW(name.c_str(), m_scratch, MAX_PATH);
    if (length > 0 && length <= MAX_PATH) name.assign(m_scratch);
    LowerCase(name);
    return block.FindOrAddFile(name);
}

CLogFileRecord* CLogModule::FileRecord(const WCHAR* name) {
    CLogParameterBlock* block = ParameterBlock();
    // Null for an empty name, a missing block or a lock that cannot be taken.
    if (!block || !name || !*name) return nullptr;
    CSharedMemBlockLock blockLock(m_parameterBlock);
    return blockLock.IsLocked() ? FileRecord(*block, name) : nullptr;
}

void CLogModule::ReadSourceFileKeys(CLogParameterBlock& block, HKEY moduleKey) {
    for (DWORD index = 0;; ++index) {
        WCHAR name[MAX_PATH + 1];
        DWORD length = MAX_PATH + 1;
        FILETIME lastWrite{};
        LONG status = RegEnumKeyExW(moduleKey, index, name, &length, nullptr, nullptr, nullptr, &lastWrite);
        // A name too long for the buffer skips that subkey; any other failure ends the walk (a
        // key deleted behind the handle answers ERROR_KEY_DELETED at every index).
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        std::u16string subkey(name, length);
        std::u16string lower = subkey;
        LowerCase(lower);

        CLogSettings* existing = block.FindSourceFile(lower);
        // An existing source whose subkey was not written since the last read is skipped, keeping
        // its values.
        if (existing && CompareFileTime(&lastWrite, &existing->m_lastWrite) <= 0) continue;
        std::unique_ptr<CLogSettings> fresh;
        if (!existing) {
            // A new source file starts from the module's values as they are now.
            fresh = std::make_unique<CLogSettings>();
            fresh->m_level = m_settings->m_level;
            fresh->m_categories = m_settings->m_categories;
            fresh->m_options = m_settings->m_options;
            fresh->m_file = m_settings->m_file;
        }
        CLogSettings& record = existing ? *existing : *fresh;
        CRegKey key;
        // A subkey that cannot be opened is skipped; a new record is then dropped, and the subkey
        // is tried again on a later poll.
        if (RegOpenKeyExW(moduleKey, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        // The module record is the parent, so a source falls back to the module's file when no
        // file name is found.
        ReadLevelValues(block, key, m_settings.get(), record);
        record.m_lastWrite = lastWrite;
        if (fresh) block.m_sourceFiles[lower] = std::move(fresh);
    }
}

}  // namespace QVLogging
