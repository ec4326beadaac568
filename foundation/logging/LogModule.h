// One log module per library: the settings that decide which lines are written and where.
#pragma once

#include <windows.h>

#include "foundation/logging/LogParameterBlock.h"
#include "foundation/logging/LogSettings.h"
#include "foundation/logging/SharedMemBlock.h"
#include "platform/format.h"
#include "platform/regstamp.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>

namespace QVLogging {

class CLogFunction;
class CLogParameterBlock;
class CExtMonitorSettings;

// Writes a module-specific text for a result code into the buffer (at most freeChars
// characters); returns non-null when it wrote one.
typedef const WCHAR* (*PFN_LOG_ERROR_TEXT)(HRESULT code, WCHAR* buffer, DWORD freeChars);

// Thread-safe: every entry point takes the module lock (a critical section, re-entrant on one
// thread). The settings are re-read from "Software\ZQ\QV\Logging" of the current user when a
// read is due; the modules of one library or program file in one process share the source-file
// settings, the file records and the outside monitor through two named blocks.
class CLogModule {
public:
    CLogModule(const WCHAR* name, const char* buildDate, const char* buildTime, PFN_LOG_ERROR_TEXT errorText,
               DWORD pollSeconds);
    CLogModule(const char* name, const char* buildDate, const char* buildTime, PFN_LOG_ERROR_TEXT errorText,
               DWORD pollSeconds);
    virtual ~CLogModule();
    CLogModule(const CLogModule&) = delete;
    CLogModule& operator=(const CLogModule&) = delete;

    // Clears the module's settings record before every registry read; a deliverable may
    // override it to put defaults into the record.
    virtual void ResetSettings();

    const std::u16string& GetName() const { return m_name; }

    // False only when no line of this module can be written at all (the module is not set up,
    // or nothing is configured and the registry has not changed since it was last read): the
    // scope logger then skips its work. Lock-free.
    bool MayWrite() const { return m_initialised.load(std::memory_order_acquire) && !Quiet(); }

    // True when a line with these flags is certainly not wanted, decided without any lock from
    // the module's copy of its settings: the copy is taken by every lookup under the block's
    // mutex once the module's file is prepared, and is used only while no other module of the
    // block has read the settings or marked a file since, and no read of the settings is due
    // (so a due read, with ResetSettings, still runs with the next line). False says nothing:
    // the line goes on to the lookup.
    bool Filtered(DWORD flags) const {
        ULONGLONG filter = m_filter.load(std::memory_order_acquire);
        if ((flags & static_cast<DWORD>(filter)) || !m_block) return false;
        if (static_cast<DWORD>(filter >> 32) != m_block->Generation()) return false;
        ULONGLONG poll = m_filterPoll.load(std::memory_order_relaxed);
        return GetTickCount() - static_cast<DWORD>(poll) <= static_cast<DWORD>(poll >> 32);
    }

    // A ready text from a scope logger; final = false only collects it into the pending text.
    void LogString(CLogFunction* logger, DWORD flags, const WCHAR* text, bool final);
    // A printf-style line from a scope logger.
    void LogFormatted(CLogFunction* logger, DWORD flags, const WCHAR* format, plat::FormatArgs args);
    // A module-level printf-style line; the scope logger may be null.
    void LogV(CLogFunction* logger, DWORD flags, const WCHAR* format, plat::FormatArgs args);
    template <class... A>
    void Log(CLogFunction* logger, DWORD flags, const WCHAR* format, const A&... args) {
        auto packed = plat::MakeFormatArgs(args...);
        LogV(logger, flags, format, plat::FormatArgs(packed.data(), packed.size()));
    }

protected:
    // For a ResetSettings override, which runs under the module lock and the block's mutex: the
    // module's own record, and the file record of a name (expanded, lower-cased; made when missing).
    CLogSettings& ModuleSettings() { return *m_settings; }
    CLogFileRecord* FileRecord(const WCHAR* name);

private:
    struct LineContext;

    void Construct(const WCHAR* wideName, const char* narrowName, const char* buildDate, const char* buildTime,
                   PFN_LOG_ERROR_TEXT errorText, DWORD pollSeconds);
    // True when the last read found nothing configured and the registry has not changed since:
    // no line can be written, so the call returns before any lock or formatting.
    bool Quiet() const {
        ULONGLONG quiet = m_quietStamp.load(std::memory_order_relaxed);
        return quiet != 0 && quiet == plat::RegistryChangeStamp();
    }
    // Runs one entry point: the lock, the settings lookup and the writer.
    template <class Write>
    void Enter(CLogFunction* logger, DWORD flags, bool useLoggerSource, Write write);

    // Settings (LogModule.cpp).
    CLogParameterBlock* ParameterBlock() const;
    CExtMonitorSettings* MonitorSettings() const;
    CLogSettings* FindSettings(const std::u16string* sourceFile, DWORD flags);
    void PollSettings(CLogParameterBlock& block);
    void CopyFilter(const CLogParameterBlock& block);
    void ReadLevelValues(CLogParameterBlock& block, HKEY key, const CLogSettings* parent, CLogSettings& record);
    CLogFileRecord* FileRecord(CLogParameterBlock& block, std::u16string name);
    void ReadSourceFileKeys(CLogParameterBlock& block, HKEY moduleKey);

    // Lines and the file (LogModuleWriter.cpp).
    void InternalLogFormattedString(LineContext& line, CLogFunction* logger, DWORD flags, const WCHAR* format,
                                    plat::FormatArgs args);
    void InternalLogSimpleString(LineContext& line, CLogFunction* logger, DWORD flags, const WCHAR* text, bool final);
    void WriteSimpleString(LineContext& line, CLogFunction* logger, DWORD flags, const WCHAR* text, bool final);
    void WriteLine(LineContext& line, DWORD flags, int sourceLine, const std::u16string& text);
    void BuildPrefix(const CLogSettings& record, DWORD flags, int sourceLine, std::u16string& prefix);
    void WriteToFile(LineContext& line, DWORD flags, const std::u16string& prefix, const std::u16string& text);
    bool RelockBlock(LineContext& line);
    void Enqueue(const std::u16string& whole);
    void WriteQueue(HANDLE file, DWORD& size);
    void FlushQueueOnce();
    void PrepareFile(LineContext& line);
    void WriteHeader(LineContext& line);
    std::u16string ErrorText(HRESULT code, DWORD lastError);
    std::u16string& Indentation(CLogParameterBlock& block);
    LONGLONG MicrosecondsSince(LONGLONG counter) const;
    void ToDebugger(const std::u16string& text) const;

    std::u16string m_name;
    std::u16string m_processFileName;
    std::u16string m_buildStamp;
    DWORD m_pollInterval = 30000;
    std::u16string m_processIdPrefix;
    std::unique_ptr<CLogSettings> m_settings;
    LONGLONG m_previousLine = 0;
    PFN_LOG_ERROR_TEXT m_errorText = nullptr;
    CSharedMemBlockHandle m_parameterBlock;
    CRITICAL_SECTION m_lock;
    WCHAR m_scratch[MAX_PATH];
    CSharedMemBlockHandle m_monitorBlock;
    std::deque<std::u16string> m_queue;
    unsigned long m_droppedLines = 0;   // lines dropped from the full queue since it was last written
    std::atomic<bool> m_initialised{false};

    std::u16string m_moduleKeyName;     // "<process key>\<module>" below the root key
    std::u16string m_processKeyName;    // "<root key>\<process file name>"
    LONGLONG m_frequency = 1000000;     // counter ticks per second
    // Registry state under which the last read found no settings at all, so that no line of
    // this module can be written until the registry changes (0: no such state).
    std::atomic<ULONGLONG> m_quietStamp{0};
    // The copy behind Filtered(): the categories of the module and of every source file of the
    // block together (all bits while there is no copy) and the block's generation above them;
    // the block's last read and the poll interval above it.
    std::atomic<ULONGLONG> m_filter{0xFFFFFFFFull};
    std::atomic<ULONGLONG> m_filterPoll{0};
    CLogParameterBlock* m_block = nullptr;  // the parameter block's record while attached
};

}  // namespace QVLogging
