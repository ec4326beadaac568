// The log module's entry points and line writer: prefix and tags, debugger output, the log file.
#include "foundation/logging/LogModule.h"

#include "foundation/logging/ExtMonitorSettings.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/logging/LogModuleLock.h"
#include "foundation/logging/LogParameterBlock.h"
#include "foundation/utils/FileVersionInfo.h"
#include "foundation/utils/Win32Exception.h"
#include "platform/regstamp.h"

#include <cstdint>
#include <exception>

namespace QVLogging {

namespace {

// WriteToFile retries an open only while it fails with a sharing violation, which happens when
// another writer holds the exclusive open. It sleeps kOpenPauseMs between tries and stops once
// kOpenRetryMs have passed since the first try, so there are only a few tries, at about 30 ms
// apart.
const DWORD kOpenRetryMs = 120;
const DWORD kOpenPauseMs = 30;
// Lines kept while the file cannot be opened; past this the oldest queued line is dropped.
const size_t kMaxQueuedLines = 10000;

// These markers bracket the queued lines in the file. Enqueue pushes the start marker as the first
// element whenever the queue is empty; WriteQueue appends the end marker only when it writes the
// queue out.
const WCHAR kQueueStart[] = u"--- Queued Lines Start ---\r\n";
const WCHAR kQueueEnd[] = u"--- Queued Lines End ---\r\n";
const WCHAR kLineEnd[] = u"\r\n";

// A system message without its line end; empty when the system has none.
std::u16string SystemMessage(DWORD code) {
    WCHAR buffer[1024];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 1024, nullptr);
    // A length of 0 means the system has no text for the code. A length that reaches the buffer
    // size is also treated as no text, so a possibly cut-off message is never returned.
    if (length == 0 || length >= 1024) return std::u16string();
    // System texts end with a line end, which would split the log line they are put into, so
    // trailing CR and LF characters are stripped.
    std::u16string text(buffer, length);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    return text;
}

// The prefix's numbers, as the formats "%0Nd" and "%.NI64d" (at least `digits` digits, zeros in
// front, a minus sign before them) and "%0NX" (at least `digits` upper-case hexadecimal digits)
// write them: every line has several, so they are written here rather than through a format.
void AppendDecimal(std::u16string& out, int64_t value, size_t digits) {
    char16_t text[24];
    size_t n = 0;
    // The magnitude is taken by unsigned negation, so the most negative int64_t still works: it
    // becomes 2^63, which fits in uint64_t.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Digits are produced least significant first into text and copied out in reverse. 24 slots
    // hold the 20 digits a uint64_t can have.
    do {
        text[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // The sign goes before the zero padding, so `digits` counts only digits: -7 with 4 digits
    // gives "-0007". A longer number is never cut: 12345 with 4 digits gives "12345".
    if (value < 0) out += u'-';
    for (size_t i = n; i < digits; ++i) out += u'0';
    while (n > 0) out += text[--n];
}

// A date or a time: three numbers, the first of `firstDigits` digits, the others of two; with a
// separator between them and a blank after, or (separator 0) run together.
void AppendTriple(std::u16string& out, int first, size_t firstDigits, int second, int third, char16_t separator) {
    // For example, (9, 2, 7, 5, u':') appends "09:07:05 ", and with separator 0 it appends
    // "090705" with no trailing blank.
    AppendDecimal(out, first, firstDigits);
    if (separator) out += separator;
    AppendDecimal(out, second, 2);
    if (separator) out += separator;
    AppendDecimal(out, third, 2);
    if (separator) out += u' ';
}

// This works like AppendDecimal, one nibble at a time; 8 slots hold every 32-bit value. For
// example, 0x1A with 4 digits gives "001A".
void AppendHex(std::u16string& out, DWORD value, size_t digits) {
    char16_t text[8];
    size_t n = 0;
    do {
        text[n++] = u"0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (size_t i = n; i < digits; ++i) out += u'0';
    while (n > 0) out += text[--n];
}

// One tag is added per set flag, in this fixed order, so a line with several flags gets several
// tags. The info tag carries the level from the low nibble (LOG_INFO with low nibble 3 gives "(I3)
// "), and bits 12 to 15 give "(Mn) " with n taken from those bits.
void AppendTags(std::u16string& out, DWORD flags) {
    if (flags & LOG_EXCEPTION) out += u"(EX) ";
    if (flags & LOG_ERROR) out += u"(##) ";
    if (flags & LOG_WARNING) out += u"(WN) ";
    if (flags & LOG_HEADER) out += u"(++) ";
    if (flags & LOG_INFO) plat::VFormatAppend(out, u"(I%d) ", plat::MakeFormatArgs(static_cast<int>(flags & 0xF)));
    if (flags & LOG_STATUS) out += u"(ST) ";
    if (flags & LOG_DEBUG) out += u"(DB) ";
    if (flags & LOG_ENTRY) out += u"(->) ";
    if (flags & LOG_EXIT) out += u"(<-) ";
    if (flags & LOG_ERROR_LINE) out += u"(**) ";
    if (flags & LOG_LOCK) out += u"(LK) ";
    if (flags & LOG_INPUT_PARAMS) out += u"(IP) ";
    if (flags & 0xF000)
        plat::VFormatAppend(out, u"(M%d) ", plat::MakeFormatArgs(static_cast<int>((flags >> 12) & 0xF)));
}

// The UTF-16 code units are written as they are. The bytes actually written are added to size even
// when WriteFile fails, so size follows the file's real growth. Empty text costs no call and
// counts as success.
bool WriteText(HANDLE file, const std::u16string& text, DWORD& size) {
    if (text.empty()) return true;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(WCHAR)), &written, nullptr);
    size += written;
    return ok != FALSE;
}

// The FileVersion text of a program or library file; empty when it has none.
std::u16string FileVersion(const std::u16string& path) {
    QVUtils::CFileVersionInfo info(path.c_str());
    const WCHAR* version = info.GetFileVersion();
    return version ? std::u16string(version) : std::u16string();
}

// Installs the structured-exception translator for the duration of one line.
class CTranslatorScope {
public:
    // _set_se_translator applies per thread. The previous translator is kept and put back by the
    // destructor, so the nested scopes of InternalLogFormattedString and InternalLogSimpleString
    // unwind in order. Inside the scope, whatever QVUtils::TranslateStructuredException throws for
    // a structured exception can reach the catch blocks.
    CTranslatorScope() : m_previous(_set_se_translator(QVUtils::TranslateStructuredException)) {}
    ~CTranslatorScope() { _set_se_translator(m_previous); }
    CTranslatorScope(const CTranslatorScope&) = delete;
    CTranslatorScope& operator=(const CTranslatorScope&) = delete;

private:
    _se_translator_function m_previous;
};

}  // namespace

// What one log call carries from its entry point down to the file.
struct CLogModule::LineContext {
    // The parameter block record found by Enter. The writers below use it only while blockHeld is
    // true.
    CLogParameterBlock* block = nullptr;
    // The settings record that FindSettings chose for the line's source file and flags. Enter has
    // already tested it for null, so the writers dereference it directly.
    CLogSettings* record = nullptr;
    DWORD lastError = 0;  // the thread's last error when the call came in
    // False once the block's mutex, released around a file open, could not be taken again: the
    // line is in the file, but nothing more of the block may be read or changed for this call.
    bool blockHeld = true;
};


template <class Write>
void CLogModule::Enter(CLogFunction* logger, DWORD flags, bool useLoggerSource, Write write) {
    // These lock-free tests come first, so an unwanted line costs no lock and no formatting.
    if (!MayWrite() || Filtered(flags)) return;
    LineContext line;
    // The last error is read before any lock or API call of the logger can overwrite it; ErrorText
    // reports it for exit lines.
    line.lastError = GetLastError();
    CCriticalSectionLock lock(m_lock);
    // The lock-free test above may be out of date by the time the lock is held, so it is repeated
    // under the lock.
    if (!m_initialised.load(std::memory_order_relaxed)) return;
    try {
        line.block = ParameterBlock();
        if (!line.block) return;
        // The block's mutex is held across the settings lookup and the whole write. WriteToFile is
        // the only place that releases it, around its open, and it tries to take the mutex back at
        // once.
        CSharedMemBlockLock blockLock(m_parameterBlock);
        if (!blockLock.IsLocked()) return;
        const std::u16string* source = nullptr;
        // With a source file, FindSettings can pick that file's own settings; without one, the
        // module's settings apply.
        if (useLoggerSource && logger && logger->GetSourceFile()) source = &logger->GetSourceFile()->GetName();
        line.record = FindSettings(source, flags);
        if (!line.record) return;
        // Exceptions from the lookup or the write are swallowed below, so a logging call never
        // throws into the caller.
        write(line);
    } catch (const std::exception& error) {
        (void)error;
    } catch (...) {
    }
}

// Always uses the scope logger's source file. With final false, the text is only added to the
// logger's pending text.
void CLogModule::LogString(CLogFunction* logger, DWORD flags, const WCHAR* text, bool final) {
    Enter(logger, flags, true,
          [&](LineContext& line) { InternalLogSimpleString(line, logger, flags, text, final); });
}

void CLogModule::LogFormatted(CLogFunction* logger, DWORD flags, const WCHAR* format, plat::FormatArgs args) {
    Enter(logger, flags, true,
          [&](LineContext& line) { InternalLogFormattedString(line, logger, flags, format, args); });
}

// The source file is used only when a scope logger is given. A null logger makes WriteSimpleString
// write the formatted text as a line of its own.
void CLogModule::LogV(CLogFunction* logger, DWORD flags, const WCHAR* format, plat::FormatArgs args) {
    Enter(logger, flags, logger != nullptr,
          [&](LineContext& line) { InternalLogFormattedString(line, logger, flags, format, args); });
}

void CLogModule::InternalLogFormattedString(LineContext& line, CLogFunction* logger, DWORD flags,
                                            const WCHAR* format, plat::FormatArgs args) {
    if (!line.record) return;
    // The level filter comes first, so a filtered line is not formatted.
    if ((flags & LOG_INFO) && line.record->m_level < (flags & 0xF)) return;
    // The translator covers both VFormat and the write of the formatted text.
    CTranslatorScope translator;
    try {
        // A null format still writes a line: only the prefix, indentation and line end.
        std::u16string text = format ? plat::VFormat(format, args) : std::u16string();
        InternalLogSimpleString(line, logger, flags, text.c_str(), true);
    } catch (const QVUtils::CWin32Exception& error) {
        // Only a CWin32Exception leaves a note on the debugger; any other exception is dropped
        // silently.
        ToDebugger(plat::Format(u"Exception Exit: InternalLogFormattedString (%s)\r\n", error.GetDescription()));
    } catch (...) {
    }
}

void CLogModule::InternalLogSimpleString(LineContext& line, CLogFunction* logger, DWORD flags, const WCHAR* text,
                                         bool final) {
    CLogSettings* record = line.record;
    if (!record) return;
    // The level test is repeated here because LogString reaches this method directly. For example,
    // with m_level 2, a line flagged LOG_INFO with low nibble 3 is dropped, and one with nibble 2
    // is written.
    if ((flags & LOG_INFO) && record->m_level < (flags & 0xF)) return;
    CTranslatorScope translator;
    try {
        WriteSimpleString(line, logger, flags, text, final);
    } catch (const QVUtils::CWin32Exception& error) {
        ToDebugger(plat::Format(u"Exception Exit: InternalLogSimpleString (%s)\r\n", error.GetDescription()));
    } catch (...) {
    }
}

void CLogModule::WriteSimpleString(LineContext& line, CLogFunction* logger, DWORD flags, const WCHAR* text,
                                   bool final) {
    CLogSettings* record = line.record;
    if (!logger) {
        WriteLine(line, flags & record->m_categories, 0, text ? std::u16string(text) : std::u16string());
        return;
    }
    std::u16string& pending = logger->PendingText();
    if (text) pending += text;
    // The file is prepared even for a non-final piece of text. Its header lines can lose the
    // block's mutex, which is why blockHeld is checked right after.
    if (record->NeedsPreparation()) PrepareFile(line);
    if (!final || !line.blockHeld) return;

    // Entry lines add two blanks after their own line is written, and exit lines remove two before
    // theirs, so an exit line lines up with its entry line.
    std::u16string& indentation = Indentation(*line.block);
    bool indent = (record->m_options & LOGOPT_INDENT) != 0;
    if (flags & LOG_EXIT) {
        // A scope that began while none of its lines could be logged has no start time, and
        // its exit line no duration.
        LONGLONG start = logger->GetStartCounter();
        // The duration comes from MicrosecondsSince on the scope's start counter and is appended
        // to the pending text before the exit line is written.
        if ((record->m_options & LOGOPT_DURATION) && start != 0)
            plat::VFormatAppend(pending, u" (Dur: %I64d us) ", plat::MakeFormatArgs(MicrosecondsSince(start)));
        if (logger->GetExceptionState() == 2)
            pending += u"(handled exception) ";
        else if (logger->GetExceptionState() == 3)
            pending += u"(*unhandled exception*) ";
        if (indent) indentation.resize(indentation.size() >= 2 ? indentation.size() - 2 : 0);
    }
    WriteLine(line, flags & record->m_categories, logger->GetSourceLine(), pending);
    pending.clear();
    // Once the block is lost, everything after is skipped: monitor notices, the indentation step
    // of an entry line and the error line of an exit.
    if (!line.blockHeld) return;

    CExtMonitorSettings* monitor = MonitorSettings();
    // MayHaveMonitor is a cheap test made without the monitor block's lock; HasMonitor is checked
    // again under that lock before any notice is sent.
    if (monitor && !monitor->MayHaveMonitor()) monitor = nullptr;
    if (flags & LOG_ENTRY) {
        if (monitor) {
            CSharedMemBlockLock monitorLock(m_monitorBlock);
            if (monitorLock.IsLocked() && monitor->HasMonitor()) {
                monitor->Notify(EXTMON_CLASS, logger->GetClassPart().c_str());
                monitor->Notify(EXTMON_ENTER, logger->GetShortName());
            }
        }
        if (indent) indentation += u"  ";
    }
    if (flags & LOG_EXIT) {
        if (logger->m_hr != 0) {
            std::u16string error = ErrorText(logger->m_hr, line.lastError);
            if (!error.empty()) WriteLine(line, record->m_categories & LOG_ERROR_LINE, 0, error);
            if (!line.blockHeld) return;
        }
        if (monitor) {
            CSharedMemBlockLock monitorLock(m_monitorBlock);
            if (monitorLock.IsLocked() && monitor->HasMonitor()) monitor->Notify(EXTMON_EXIT, logger->GetShortName());
        }
    }
}

std::u16string& CLogModule::Indentation(CLogParameterBlock& block) {
    // A module with its own file record keeps the indentation per file; otherwise it uses the
    // block's shared text.
    return m_settings->m_file ? m_settings->m_file->m_indentation : block.m_sharedIndentation;
}

// The prefix is built once and serves both the debugger and the file. The file is written only
// when the file record has a name.
void CLogModule::WriteLine(LineContext& line, DWORD flags, int sourceLine, const std::u16string& text) {
    if (!line.blockHeld) return;
    const CLogSettings& record = *line.record;
    const DWORD options = record.m_options;
    std::u16string prefix;
    BuildPrefix(record, flags, sourceLine, prefix);
    const std::u16string& indentation = Indentation(*line.block);
    if ((flags & LOG_TO_DEBUGGER) || (options & LOGOPT_DEBUGGER)) {
        OutputDebugStringW(prefix.c_str());
        OutputDebugStringW(indentation.c_str());
        OutputDebugStringW(text.c_str());
        OutputDebugStringW(kLineEnd);
    }
    if (record.m_file && !record.m_file->m_fileName.empty()) WriteToFile(line, flags, prefix, text);
    // m_previousLine is set after the write, even when nothing reached a file, so the next line's
    // "ms" value counts from this line.
    if (options & LOGOPT_SINCE_PREVIOUS) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        m_previousLine = now.QuadPart;
    }
}

LONGLONG CLogModule::MicrosecondsSince(LONGLONG counter) const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    LONGLONG ticks = now.QuadPart - counter;
    // Whole seconds and the remainder are scaled apart so that ticks times 1,000,000 cannot
    // overflow. For example, at 10,000,000 ticks per second, 25,000,005 ticks give 2 × 1,000,000 +
    // 5,000,005 × 1,000,000 / 10,000,000 = 2,500,000 µs. A counter of 0 gives the time since the
    // counter's start.
    return (ticks / m_frequency) * 1000000 + (ticks % m_frequency) * 1000000 / m_frequency;
}

// The parts of the prefix always come in this order: date, time, counter, time since the previous
// line, process id, thread id, source line, tags. Compact time runs the date and time digits
// together and puts a ':' before the counter.
void CLogModule::BuildPrefix(const CLogSettings& record, DWORD flags, int sourceLine, std::u16string& prefix) {
    DWORD options = record.m_options;
    bool compact = (options & LOGOPT_COMPACT_TIME) != 0;
    if (options & (LOGOPT_DATE | LOGOPT_TIME)) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        // "%04d%02d%02d" or "%04d/%02d/%02d ", then "%02d%02d%02d" or "%02d:%02d:%02d "
        if (options & LOGOPT_DATE) AppendTriple(prefix, now.wYear, 4, now.wMonth, now.wDay, compact ? 0 : u'/');
        if (options & LOGOPT_TIME) AppendTriple(prefix, now.wHour, 2, now.wMinute, now.wSecond, compact ? 0 : u':');
    }
    if (options & LOGOPT_COUNTER_AND_LINE) {  // "%10.10I64d "
        if (compact) prefix += u":";
        // The counter is kept to ten digits by taking it modulo 10^10: 12,345,678,901,234 µs
        // prints as 5678901234.
        AppendDecimal(prefix, MicrosecondsSince(0) % 10000000000LL, 10);
        prefix += u' ';
    }
    if (options & LOGOPT_SINCE_PREVIOUS) {  // "(%6.6I64d ms) "
        prefix += u'(';
        // Before the first line, m_previousLine is 0, so the value counts from the counter's
        // start.
        AppendDecimal(prefix, MicrosecondsSince(m_previousLine) / 1000, 6);
        prefix += u" ms) ";
    }
    if (options & LOGOPT_PROCESS_ID) prefix += m_processIdPrefix;
    if (options & LOGOPT_THREAD_ID) {  // "{tid: 0x%04X} "
        prefix += u"{tid: 0x";
        AppendHex(prefix, static_cast<DWORD>(GetCurrentThreadId()), 4);
        prefix += u"} ";
    }
    if (options & LOGOPT_COUNTER_AND_LINE) {
        // A positive source line prints as "0042: ". Zero prints six blanks of the same width, so
        // the columns still line up. A negative line goes through the format.
        if (sourceLine > 0) {  // "%04d: "
            AppendDecimal(prefix, sourceLine, 4);
            prefix += u": ";
        } else if (sourceLine < 0) {
            plat::VFormatAppend(prefix, u"%04d: ", plat::MakeFormatArgs(sourceLine));
        } else {
            prefix += u"      ";
        }
    }
    AppendTags(prefix, flags);
}

void CLogModule::ToDebugger(const std::u16string& text) const { OutputDebugStringW(text.c_str()); }

void CLogModule::WriteToFile(LineContext& line, DWORD flags, const std::u16string& prefix,
                             const std::u16string& text) {
    const CLogSettings& record = *line.record;
    CLogFileRecord& file = *record.m_file;
    if (file.m_fileName.empty()) return;
    const DWORD options = record.m_options;
    // The limit is the masked option value times 1024, so a masked value of 64 gives 65,536 bytes;
    // 0 means no limit.
    const DWORD limit = (options & LOGOPT_SIZE_LIMIT_KB) * 1024;
    const bool header = (flags & LOG_HEADER) != 0;
    // A file that its preparation started anew takes its header block and its first line
    // whatever the limit.
    const bool exempt = file.m_startedAnew;
    // This early test uses the size recorded after the last write, so no file is opened for a line
    // already past the limit.
    if (limit != 0 && !exempt && file.m_size >= limit) return;

    // A line always ends with its line end, also when its text is empty, so that the next line
    // does not run on behind its prefix.
    std::u16string whole = prefix + Indentation(*line.block) + text;
    if (!whole.empty()) whole += kLineEnd;
    // The name is copied because the block's mutex is released next, and the record may change
    // while it is free.
    const std::u16string name = file.m_fileName;

    // The open and its retry run without the block's mutex, so that the other modules of the
    // block find their settings meanwhile; the exclusive open serialises the writers.
    m_parameterBlock.Unlock();
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD firstTry = GetTickCount();
    for (;;) {
        // Share mode 0 makes the open exclusive, and OPEN_ALWAYS creates a missing file.
        handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        // Only a sharing violation is retried; any other error gives up at once.
        if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount() - firstTry >= kOpenRetryMs) break;
        Sleep(kOpenPauseMs);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // The line is queued, an empty one as a bare line end, and goes into the file ahead of the
        // next line whose open succeeds. The failure, with the system's text for it, goes to the
        // debugger.
        Enqueue(whole.empty() ? std::u16string(kLineEnd) : whole);
        ToDebugger(u"Unable to open log file:\r\n<");
        ToDebugger(name);
        ToDebugger(u">\r\n");
        if (error != 0) ToDebugger(SystemMessage(error));
        ToDebugger(kLineEnd);
        // The result only sets blockHeld for the callers; this method touches nothing more of the
        // block after a failed open.
        RelockBlock(line);
        return;
    }
    LARGE_INTEGER zero{};
    LARGE_INTEGER length{};
    SetFilePointerEx(handle, zero, &length, FILE_END);
    // Files over 4 GB are clamped to the largest DWORD, so the limit test still holds.
    DWORD size = length.QuadPart > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(length.QuadPart);
    bool wrote = false;
    bool limitReached = false;
    // The limit is tested again against the file's real length, which other writers may have grown
    // since m_size was recorded.
    if (limit == 0 || size < limit || exempt) {
        wrote = true;
        // The queue goes in before this line, so lines stay in their order.
        WriteQueue(handle, size);
        WriteText(handle, whole, size);
        // The limit message comes after a line, never inside the header block.
        if (limit != 0 && size >= limit && !header) {
            std::u16string message =
                plat::Format(u"*** FILE SIZE LIMIT REACHED, LOGGING DISABLED FOR %s MODULE ***", m_name);
            DWORD ignored = 0;
            WriteText(handle, message, ignored);
            limitReached = true;
        }
    }
    CloseHandle(handle);

    if (!RelockBlock(line) || !wrote) return;
    // The start-anew exemption lasts until the first line that is not a header line has been
    // written.
    if (exempt && !header) file.m_startedAnew = false;
    // With both recreate and unique name, reaching the limit makes the next line prepare a fresh
    // uniquely named file. The generation bump voids every module's Filtered copy, so each one
    // goes back to the lookup.
    if (limitReached && (options & LOGOPT_RECREATE) && (options & LOGOPT_UNIQUE_NAME)) {
        file.m_needsPreparation = true;
        size = 0;
        ParameterBlock()->BumpGeneration();
    }
    file.m_size = size;
}

bool CLogModule::RelockBlock(LineContext& line) {
    bool acquired = false;
    // Only Lock's return value is kept: it decides blockHeld. The acquired flag is not used.
    line.blockHeld = m_parameterBlock.Lock(&acquired);
    return line.blockHeld;
}

void CLogModule::Enqueue(const std::u16string& whole) {
    if (m_queue.empty()) m_queue.push_back(kQueueStart);
    // The queue holds the start marker and at most 10,000 lines. Each further line drops the
    // oldest one and counts it in m_droppedLines.
    if (m_queue.size() > kMaxQueuedLines) {
        // The oldest line goes; the start marker stays in front.
        m_queue.erase(m_queue.begin() + 1);
        ++m_droppedLines;
    }
    m_queue.push_back(whole);
}

// The queue goes out in this order: start marker, drop count if any, queued lines, end marker.
// Write failures do not stop it, and the queue is always empty afterwards.
void CLogModule::WriteQueue(HANDLE handle, DWORD& size) {
    if (m_queue.empty()) return;
    WriteText(handle, m_queue.front(), size);
    m_queue.pop_front();
    if (m_droppedLines != 0) {
        WriteText(handle,
                  plat::Format(u"--- %lu Queued Lines Dropped ---\r\n", static_cast<unsigned long>(m_droppedLines)),
                  size);
        m_droppedLines = 0;
    }
    m_queue.push_back(kQueueEnd);
    while (!m_queue.empty()) {
        WriteText(handle, m_queue.front(), size);
        m_queue.pop_front();
    }
}

// Writes the queue into the module's own file in a single try. Only the file name is read under
// the block's mutex. An open that fails, or a file at its limit, leaves the queue as it was.
void CLogModule::FlushQueueOnce() {
    if (m_queue.empty() || !m_settings) return;
    std::u16string name;
    DWORD limit = (m_settings->m_options & LOGOPT_SIZE_LIMIT_KB) * 1024;
    {
        CSharedMemBlockLock blockLock(m_parameterBlock);
        if (!blockLock.IsLocked() || !m_settings->m_file) return;
        name = m_settings->m_file->m_fileName;
    }
    if (name.empty()) return;
    HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER zero{};
    LARGE_INTEGER length{};
    SetFilePointerEx(handle, zero, &length, FILE_END);
    DWORD size = length.QuadPart > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(length.QuadPart);
    if (limit == 0 || size < limit) WriteQueue(handle, size);
    CloseHandle(handle);
}

void CLogModule::PrepareFile(LineContext& line) {
    CLogSettings& record = *line.record;
    CLogFileRecord* file = record.m_file;
    if (file && !file->m_fileName.empty()) {
        std::u16string& name = file->m_fileName;
        // A name without a folder gets the common application data folder, which is created if
        // missing. That folder is used only to make a unique name; otherwise the bare name is
        // opened as it stands.
        size_t slash = name.find_last_of(u"\\/");
        std::u16string folder;
        std::u16string base;
        if (slash == std::u16string::npos) {
            WCHAR common[MAX_PATH] = {};
            if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, common)))
                folder = common;
            base = name;
        } else {
            folder = name.substr(0, slash);
            base = name.substr(slash + 1);
        }
        if (record.m_options & LOGOPT_UNIQUE_NAME) {
            WCHAR unique[MAX_PATH] = {};
            // GetTempFileNameW makes an empty file with a unique name in the folder, with the base
            // name as its prefix, and the long form of that path replaces the name. If the call
            // fails, the name is kept.
            if (GetTempFileNameW(folder.c_str(), base.c_str(), 0, unique)) {
                WCHAR longName[MAX_PATH] = {};
                DWORD length = GetLongPathNameW(unique, longName, MAX_PATH);
                name = length > 0 && length < MAX_PATH ? longName : unique;
            }
        }
        if (!name.empty()) {
            // Recreate starts the file empty; otherwise the file is opened and kept as it is.
            DWORD disposition = (record.m_options & LOGOPT_RECREATE) ? CREATE_ALWAYS : OPEN_ALWAYS;
            HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
            // The recorded size restarts at 0 here; WriteToFile works from the file's real length
            // at its next open.
            file->m_startedAnew = false;
            if (handle != INVALID_HANDLE_VALUE) {
                file->m_startedAnew = (record.m_options & (LOGOPT_RECREATE | LOGOPT_UNIQUE_NAME)) != 0;
                file->m_size = 0;
                WCHAR found[MAX_PATH] = {};
                // The name becomes the full path that SearchPathW finds, so later opens use that
                // same path.
                DWORD length = SearchPathW(nullptr, name.c_str(), nullptr, MAX_PATH, found, nullptr);
                if (length > 0 && length < MAX_PATH) name = found;
                CloseHandle(handle);
            }
        }
    }
    // Marked prepared before the header: its lines release the block's mutex around their
    // opens, and another module must not prepare the file a second time meanwhile.
    record.SetPrepared();
    // The header is written only when the record's categories include LOG_HEADER.
    if (record.m_categories & LOG_HEADER) WriteHeader(line);
}

// Each header line goes through WriteLine with LOG_HEADER, so it gets the "(++)" tag and is exempt
// from the limit message. If one line loses the block, WriteLine makes the remaining lines no-ops.
void CLogModule::WriteHeader(LineContext& line) {
    std::u16string program(MAX_PATH, u'\0');
    DWORD length = GetModuleFileNameW(nullptr, program.data(), MAX_PATH);
    // GetModuleFileNameW returns MAX_PATH when it cuts the path short; the resize clamps the
    // string to what was filled.
    program.resize(length < MAX_PATH ? length : MAX_PATH);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Only the low 32 bits of the file size are shown.
    if (GetFileAttributesExW(program.c_str(), GetFileExInfoStandard, &data))
        WriteLine(line, LOG_HEADER, 0,
                  plat::Format(u"Module File Name: %s (%ld bytes)", program, static_cast<LONG>(data.nFileSizeLow)));
    else
        WriteLine(line, LOG_HEADER, 0, plat::Format(u"Module File Name: %s", program));
    WriteLine(line, LOG_HEADER, 0, plat::Format(u"    Command Line: %s", GetCommandLineW()));
    std::u16string version = FileVersion(program);
    WriteLine(line, LOG_HEADER, 0,
              plat::Format(u"    File Version: %s", version.empty() ? u"<no version info>" : version.c_str()));
    WriteLine(line, LOG_HEADER, 0, plat::Format(u"      Process ID: %s", m_processIdPrefix));
    WriteLine(line, LOG_HEADER, 0, plat::Format(u"        Built on: %s", m_buildStamp));
    const CLogFileRecord* file = line.record->m_file;
    WriteLine(line, LOG_HEADER, 0, plat::Format(u"   Log File Name: <%s>", file ? file->m_fileName : std::u16string()));
}

std::u16string CLogModule::ErrorText(HRESULT code, DWORD lastError) {
    // For example, code 0x1234ABCD starts the text with "[Err: 0x1234ABCD] ", followed by the
    // module's own text or the system's.
    std::u16string text = plat::Format(u"[Err: 0x%08X] ", static_cast<DWORD>(code));
    if (m_errorText) {
        // The count offered to the callback is MAX_PATH less the prefix length, with the prefix
        // length clamped so at least one character is offered: an 18-character prefix leaves 242.
        size_t used = text.size() < MAX_PATH - 1 ? text.size() : MAX_PATH - 1;
        m_scratch[0] = u'\0';
        // The module's text wins. m_scratch belongs to the module and is used only under the
        // module lock that Enter holds; a null return falls back to the system texts.
        const WCHAR* own = m_errorText(code, m_scratch, static_cast<DWORD>(MAX_PATH - used));
        if (own) {
            text += own;
            return text;
        }
    }
    text += SystemMessage(static_cast<DWORD>(code));
    // The thread's own last error, read when the call came in (not whatever the message lookup
    // left behind); a last error of 0 says nothing and is left out.
    if (lastError != 0 && lastError != static_cast<DWORD>(code)) {
        std::u16string message = SystemMessage(lastError);
        // The last error is added only when the system has a text for it.
        if (!message.empty()) plat::VFormatAppend(text, u", [GLE: 0x%08X] %s", plat::MakeFormatArgs(lastError, message));
    }
    return text;
}

}  // namespace QVLogging
