// One log module per library: the settings that decide which lines are written and where.
#pragma once

#include <windows.h>

#include "platform/format.h"

#include <string>

namespace QVLogging {

class CLogFunction;

// Writes a module-specific text for a result code into the buffer (at most freeChars
// characters); returns non-null when it wrote one.
typedef const WCHAR* (*PFN_LOG_ERROR_TEXT)(HRESULT code, WCHAR* buffer, DWORD freeChars);

// Thread-safe: every entry point takes the module lock.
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

private:
    std::u16string m_name;
};

}  // namespace QVLogging
