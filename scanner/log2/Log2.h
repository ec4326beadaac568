// CLog2, the driver log of the scanner object (and, built again in the namespace Glyxo, of the
// WIA driver): configured per COM class in the registry or in a "<name>.config" file beside the
// host program, one line at a time into a log file shared by every process of that class, with
// size-based roll-over and a banner at every change of the writing process or thread.
//
// Thread-safe: any thread of any process may write. The pending-line list is guarded by the
// object's critical section, each line is formatted on its writer's own stack, and the file
// writes and the size check are serialised across processes by the log file's lock
// (CLockableResource). The settings are changed only by the constructors and ReadSettings,
// which the owner calls while no other thread writes.
#pragma once

#include <windows.h>

#include "platform/format.h"
#include "scanner/contract/ScannerRecords.h"
#include "scanner/log2/Log2Namespace.h"
#include "scanner/log2/LockPrimitives.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

QV_LOG2_BEGIN

// Level masks: the top four bits are the class, the low 28 bits the area.
constexpr DWORD LOG2_CLASS_ERROR = 0x80000000u;
constexpr DWORD LOG2_CLASS_NORMAL = 0x10000000u;
constexpr DWORD LOG2_AREA_MESSAGE = 0x00000040u;
constexpr DWORD LOG2_AREA_DUMP = 0x00000010u;
constexpr DWORD LOG2_AREA_MODULE = 0x00000008u;
constexpr DWORD LOG2_AREA_LOCK = 0x00000004u;
constexpr DWORD LOG2_AREA_TRACE = 0x00000002u;
constexpr DWORD LOG2_DEFAULT_LEVEL = LOG2_CLASS_NORMAL | LOG2_AREA_MESSAGE;

// The indentation of every line of the library's driver logs, five blanks a level; changed only
// by the call tracer, atomically.
extern LONG g_lLogIndent;

// One line being written: text gathered until CLog2::CommitLine takes it whole. Thread-bound.
class CLog2Line {
public:
    CLog2Line& operator<<(const WCHAR* text);
    CLog2Line& operator<<(const std::u16string& text);
    CLog2Line& operator<<(WCHAR c);
    // Numbers in decimal.
    CLog2Line& operator<<(int64_t value);
    CLog2Line& operator<<(int value) { return *this << static_cast<int64_t>(value); }
    CLog2Line& operator<<(unsigned value) { return *this << static_cast<int64_t>(value); }
    CLog2Line& operator<<(uint64_t value);
    // Formatted text (the platform's type-checked arguments).
    template <class... A>
    CLog2Line& Printf(const WCHAR* format, const A&... a) {
        auto packed = plat::MakeFormatArgs(a...);
        plat::VFormatAppend(m_text, format, plat::FormatArgs(packed.data(), packed.size()));
        return *this;
    }
    void Indent(LONG levels);

    const std::u16string& Text() const { return m_text; }

private:
    std::u16string m_text;
};

class CLog2 {
public:
    // The longest formatted text of one LogMessage or LogFragment, in characters.
    static constexpr size_t kFormatLimit = 16384;

    // Names the settings by the CLSID's braced upper-case text; LogLevel starts at 0. A CLSID that
    // cannot be turned into text leaves the name empty and the log off.
    explicit CLog2(const GUID& clsid);
    // Names the settings by `name` (up to 259 characters); LogLevel starts at 0x80000040.
    explicit CLog2(const WCHAR* name);
    virtual ~CLog2();
    CLog2(const CLog2&) = delete;
    CLog2& operator=(const CLog2&) = delete;

    // A new line when `level` is enabled (with the banner when the writer changed), else null.
    virtual CLog2Line* BeginLine(DWORD level);
    virtual CLog2Line* BeginLine();
    // Writes and deletes the line; `alreadyRemoved`: it is no longer in the pending list.
    virtual void CommitLine(CLog2Line* line, bool alreadyRemoved);

    bool ReadSettings();
    bool IsLevelEnabled(DWORD mask) const;
    // The name of the settings, into `buffer` of `size` characters (cut and terminated).
    void GetName(DWORD size, WCHAR* buffer) const;
    // Tick count at construction; trace lines count "LogTick(ms)" from it.
    DWORD GetStartTick() const { return m_dwStartTick; }

    void LogText(const WCHAR* text);
    void LogText(DWORD level, const WCHAR* text);
    template <class... A>
    void LogMessage(const WCHAR* format, const A&... a) {
        auto packed = plat::MakeFormatArgs(a...);
        VLogMessage(LOG2_DEFAULT_LEVEL, format, plat::FormatArgs(packed.data(), packed.size()));
    }
    template <class... A>
    void LogMessage(DWORD level, const WCHAR* format, const A&... a) {
        auto packed = plat::MakeFormatArgs(a...);
        VLogMessage(level, format, plat::FormatArgs(packed.data(), packed.size()));
    }
    // Text at the default level with neither indentation nor line end: the next line continues it.
    template <class... A>
    void LogFragment(const WCHAR* format, const A&... a) {
        auto packed = plat::MakeFormatArgs(a...);
        VLogFragment(format, plat::FormatArgs(packed.data(), packed.size()));
    }
    void VLogMessage(DWORD level, const WCHAR* format, plat::FormatArgs args);
    void VLogFragment(const WCHAR* format, plat::FormatArgs args);
    void LogModuleInfo(DWORD level);
    // "Module: <library path>, Version: a.b.c.d" of the library holding this code.
    static std::u16string GetModuleInfoText();

    // Structure dumps (one entry each, at `level` with 0x10 added).
    void DumpBufferInfo(const BUFFER_INFO* info, DWORD level);
    void DumpScannerParameters(const SCANNER_PARAMETERS* params, DWORD level);
    void DumpScannerCapabilities(const SCANNER_CAPABILITIES* caps, DWORD level);
    void DumpAdfCapabilities(const ADF_CAPABILITIES* caps, DWORD level);
    void DumpAdf2Capabilities(const ADF2_CAPABILITIES* caps, DWORD level);
    void DumpAdf3Capabilities(const ADF3_CAPABILITIES* caps, DWORD level);
    void DumpCompressionCapabilities(const COMPRESSION_CAPABILITIES* caps, DWORD level);
    void DumpResCCDCapabilities(USHORT scanMethod, const RESCCD_CAPABILITIES* caps, DWORD level);

    // The current settings (for the owner's checks and for tests).
    DWORD GetLogEnabled() const { return m_dwLogEnabled; }
    DWORD GetLogLevel() const { return m_dwLogLevel; }
    DWORD GetLogDestination() const { return m_dwLogDestination; }
    const WCHAR* GetLogFile() const { return m_szLogFile; }
    DWORD GetLogSizeKB() const { return m_dwLogSizeKB; }
    DWORD GetLogRollCount() const { return m_dwLogRollCount; }

private:
    void Init();
    void ReadRegistrySettings(HKEY key);
    void ReadConfigFile();
    void WriteBanner(CLog2Line* line);
    void WriteLine(DWORD level, const std::u16string& text);
    void AppendToFile(const std::u16string& text);
    void RollOver(DWORD count);
    static bool FileExists(const std::u16string& path);
    static uint64_t GetLogFileSize(const WCHAR* path);

    DWORD m_dwStartTick = 0;
    LONG m_lWriteCount = 0;  // guarded by the log file's lock; interlocked all the same
    std::unique_ptr<std::list<CLog2Line*>> m_pLines;
    DWORD m_dwLogEnabled = 0;
    DWORD m_dwLogLevel = 0;
    DWORD m_dwLogDestination = 0;
    WCHAR m_szLogFile[MAX_PATH] = {};
    WCHAR m_szName[MAX_PATH] = {};
    DWORD m_dwLogSizeKB = 0;
    DWORD m_dwLogRollCount = 1;
    CCriticalSection2 m_section;
};

QV_LOG2_END
