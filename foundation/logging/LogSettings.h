// One settings record (level, categories, options, log file) and the record of one log file.
#pragma once

#include <windows.h>

#include <string>

namespace QVLogging {

// The record of one distinct log file name, kept in the parameter block. Guarded by the
// block's mutex (not thread-safe by itself).
struct CLogFileRecord {
    bool m_needsPreparation = true;  // prepared (folder, unique name, header) on the next write
    std::u16string m_fileName;       // expanded and lower-cased; the full path once prepared
    std::u16string m_key;            // the name as configured (expanded, lower-cased): found by it
    DWORD m_size = 0;                // bytes in the file after this process's last write
    std::u16string m_indentation;    // blanks put before the text of each line
    // Set by a preparation that started the file anew (truncated or a new unique name): its
    // header block and first line are written whatever the size limit, which applies from the
    // line after.
    bool m_startedAnew = false;
};

// The settings of a module or of one source file. Guarded by the module lock and the block's
// mutex (not thread-safe by itself).
struct CLogSettings {
    FILETIME m_lastWrite{};        // last-write time of the key it was read from (source files)
    DWORD m_level = 0;             // LogInfoDetailLevel
    DWORD m_categories = 0;        // LogCategories, always combined with 0xF once read
    DWORD m_options = 0;           // LogOptions: size limit in KB (low word) and option bits
    CLogFileRecord* m_file = nullptr;
    bool m_needsPreparation = true;  // stands in for the file record's flag while there is none

    // Clears what a registry read fills in; the preparation flag stays.
    void Clear() {
        m_lastWrite = FILETIME{};
        m_level = 0;
        m_categories = 0;
        m_options = 0;
        m_file = nullptr;
    }
    bool NeedsPreparation() const { return m_file ? m_file->m_needsPreparation : m_needsPreparation; }
    void SetPrepared() {
        if (m_file)
            m_file->m_needsPreparation = false;
        else
            m_needsPreparation = false;
    }
};

// Option bits of LogOptions.
enum LogOptionBits : DWORD {
    LOGOPT_SIZE_LIMIT_KB = 0x0000FFFF,
    LOGOPT_RECREATE = 0x10000,
    LOGOPT_UNIQUE_NAME = 0x20000,
    LOGOPT_DEBUGGER = 0x80000,
    LOGOPT_INDENT = 0x200000,
    LOGOPT_DURATION = 0x400000,
    LOGOPT_COMPACT_TIME = 0x800000,
    LOGOPT_DATE = 0x1000000,
    LOGOPT_TIME = 0x2000000,
    LOGOPT_PROCESS_ID = 0x4000000,
    LOGOPT_THREAD_ID = 0x8000000,
    LOGOPT_SINCE_PREVIOUS = 0x10000000,
    LOGOPT_COUNTER_AND_LINE = 0x20000000,
};

// Category bit that makes the first read create the process and module keys.
const DWORD LOGCAT_CREATE_KEYS = 0x1000000;

}  // namespace QVLogging
