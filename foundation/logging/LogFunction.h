// The scope logger that nearly every routine opens: entry and exit lines, result code, log calls.
#pragma once

#include <windows.h>

#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"
#include "platform/format.h"

#include <string>

namespace QVLogging {

// Call flags (categories) of log lines.
enum LogFlags : DWORD {
    LOG_INFO = 0x10,          // plus a level 0..15 in the low four bits
    LOG_EXCEPTION = 0x20,
    LOG_WARNING = 0x40,
    LOG_ERROR = 0x80,
    LOG_STATUS = 0x100,
    LOG_DEBUG = 0x200,
    LOG_ENTRY = 0x400,
    LOG_EXIT = 0x800,
    LOG_LOCK = 0x2000000,
    LOG_INPUT_PARAMS = 0x4000000,
    LOG_TO_DEBUGGER = 0x8000000,
    LOG_RETURN = 0x10000000,
    LOG_ERROR_LINE = 0x20000000,
    LOG_HEADER = 0x40000000,
};

// Lives on the stack of one routine on one thread (thread-bound).
class CLogFunction {
public:
    // With nothing that can be written (CLogModule::MayWrite), a scope costs two lock-free checks:
    // no start counter, no name split, no call into the module.
    CLogFunction(CLogModule* module, CLogSourceFile* sourceFile, const WCHAR* functionName, int sourceLine,
                 HRESULT result = 0, bool unhandledException = false)
        : CLogFunction(DeferEntry{}, module, sourceFile, functionName, sourceLine, result, unhandledException) {
        if (m_module && m_module->MayWrite()) Enter();
    }
    // With an entry text: "format" and its arguments are logged with the entry line.
    template <class... A>
    CLogFunction(CLogModule* module, CLogSourceFile* sourceFile, const WCHAR* functionName, int sourceLine,
                 HRESULT result, bool unhandledException, const WCHAR* format, const A&... args)
        : CLogFunction(DeferEntry{}, module, sourceFile, functionName, sourceLine, result, unhandledException) {
        auto packed = plat::MakeFormatArgs(args...);
        EnterWithArgs(format, plat::FormatArgs(packed.data(), packed.size()));
    }
    virtual ~CLogFunction() {
        if (m_module && m_module->MayWrite()) Exit();
    }
    CLogFunction(const CLogFunction&) = delete;
    CLogFunction& operator=(const CLogFunction&) = delete;

    template <class... A>
    void Log(DWORD flags, int sourceLine, const WCHAR* format, const A&... args) {
        auto packed = plat::MakeFormatArgs(args...);
        LogV(flags, sourceLine, format, plat::FormatArgs(packed.data(), packed.size()));
    }
    void LogV(DWORD flags, int sourceLine, const WCHAR* format, plat::FormatArgs args);
    void LogText(DWORD flags, int sourceLine, const WCHAR* text, bool final);

    const WCHAR* GetShortName();
    const std::u16string& GetClassPart();

    HRESULT m_hr;  // the routine stores its result here before it returns

    // State read by the module's line writer.
    CLogSourceFile* GetSourceFile() const { return m_sourceFile; }
    CLogModule* GetModule() const { return m_module; }
    int GetSourceLine() const { return m_sourceLine; }
    void SetSourceLine(int line) { m_sourceLine = line; }
    DWORD GetExceptionState() const { return m_exceptionState; }
    void SetExceptionState(DWORD state) { m_exceptionState = state; }
    LONGLONG GetStartCounter() const { return m_startCounter; }
    std::u16string& PendingText() { return m_pending; }

protected:
    struct DeferEntry {};
    CLogFunction(DeferEntry, CLogModule* module, CLogSourceFile* sourceFile, const WCHAR* functionName,
                 int sourceLine, HRESULT result, bool unhandledException)
        : m_hr(result),
          m_sourceFile(sourceFile),
          m_exceptionState(unhandledException ? 3 : 0),
          m_sourceLine(sourceLine),
          m_module(module),
          m_startCounter(0),
          m_functionName(functionName),
          m_nameSplit(false) {}
    void EnterWithArgs(const WCHAR* format, plat::FormatArgs args);

private:
    void Enter();  // the start counter and the entry line
    void Exit();   // the exit line
    void SplitName();

    CLogSourceFile* m_sourceFile;
    DWORD m_exceptionState;  // 0 none, 2 handled exception, 3 unhandled exception
    int m_sourceLine;
    CLogModule* m_module;
    LONGLONG m_startCounter;
    std::u16string m_pending;
    const WCHAR* m_functionName;
    bool m_nameSplit;
    std::u16string m_classPart;
    std::u16string m_shortName;
};

// A scope logger that also logs a typed return value when the routine ends.
template <class T>
class CLogFunctionT : public CLogFunction {
public:
    typedef void (*Formatter)(CLogFunction* logger, T value);

    CLogFunctionT(Formatter formatter, CLogModule* module, CLogSourceFile* sourceFile, const WCHAR* functionName,
                  int sourceLine, HRESULT result = 0, bool unhandledException = false)
        : CLogFunction(module, sourceFile, functionName, sourceLine, result, unhandledException),
          m_value(), m_formatter(formatter) {}
    template <class... A>
    CLogFunctionT(Formatter formatter, CLogModule* module, CLogSourceFile* sourceFile, const WCHAR* functionName,
                  int sourceLine, HRESULT result, bool unhandledException, const WCHAR* format, const A&... args)
        : CLogFunction(module, sourceFile, functionName, sourceLine, result, unhandledException, format, args...),
          m_value(), m_formatter(formatter) {}
    ~CLogFunctionT() override {
        if (m_formatter) m_formatter(this, m_value);
    }

    T m_value;

private:
    Formatter m_formatter;
};

// Formatters of the two instantiations.
void LogReturn(CLogFunction* logger, bool value);
void LogReturn(CLogFunction* logger, int value);

}  // namespace QVLogging
