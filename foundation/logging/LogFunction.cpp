// The scope logger: entry and exit lines, the routine's result code and its log calls.
#include "foundation/logging/LogFunction.h"

#include "foundation/utils/Win32Exception.h"

namespace QVLogging {

namespace {

// Only this many characters of the routine name are scanned by SplitName.
const size_t kMaxFunctionName = 255;

LONGLONG StartCounter() {
    LARGE_INTEGER now;
    return QueryPerformanceCounter(&now) ? now.QuadPart : 0;
}

// A live translated Win32 exception object is taken as an exception in flight while the scope
// unwinds.
bool TranslatedExceptionAlive() { return QVUtils::CWin32Exception::GetLiveCount() > 0; }

}  // namespace

void CLogFunction::Enter() {
    // A scope neither of whose lines can pass has no start time (its exit line then shows no
    // duration should the settings change meanwhile) and no name split.
    if (m_module->Filtered(LOG_ENTRY | LOG_EXIT)) return;
    m_startCounter = StartCounter();
    LogText(LOG_ENTRY, m_sourceLine, GetShortName(), true);
}

void CLogFunction::EnterWithArgs(const WCHAR* format, plat::FormatArgs args) {
    // The constructor does not test the module for this form, so the checks are made here.
    if (!m_module || !m_module->MayWrite() || m_module->Filtered(LOG_ENTRY | LOG_INPUT_PARAMS | LOG_EXIT)) return;
    m_startCounter = StartCounter();
    if (!format || !*format) {
        LogText(LOG_ENTRY, m_sourceLine, GetShortName(), true);
        return;
    }
    CLastErrorRestore keep;
    // For a short name "CFoo::Bar" the pending text is "CFoo::Bar, "; the module's writer reads it
    // through PendingText.
    m_pending = GetShortName();
    m_pending += u", ";
    m_module->LogFormatted(this, LOG_ENTRY | LOG_INPUT_PARAMS, format, args);
    // A filtered entry line leaves the name behind; the next line starts empty.
    m_pending.clear();
}

void CLogFunction::Exit() {
    if (m_module->Filtered(LOG_EXIT)) return;
    if (TranslatedExceptionAlive()) {
        LogText(LOG_EXIT, 0, GetShortName(), false);
        LogText(LOG_EXIT, 0, u"   *** UNHANDLED EXCEPTION PENDING ***", true);
    } else {
        LogText(LOG_EXIT, 0, GetShortName(), true);
    }
}

void CLogFunction::LogV(DWORD flags, int sourceLine, const WCHAR* format, plat::FormatArgs args) {
    if (!m_module || !m_module->MayWrite() || m_module->Filtered(flags)) return;
    CLastErrorRestore keep;
    // Stored first because the module's writer reads the line number back through GetSourceLine.
    m_sourceLine = sourceLine;
    m_module->LogFormatted(this, flags, format, args);
}

void CLogFunction::LogText(DWORD flags, int sourceLine, const WCHAR* text, bool final) {
    if (!m_module || !m_module->MayWrite() || m_module->Filtered(flags)) return;
    CLastErrorRestore keep;
    m_sourceLine = sourceLine;
    m_module->LogString(this, flags, text, final);
}

const WCHAR* CLogFunction::GetShortName() {
    if (!m_nameSplit) SplitName();
    // Falls back to the full name when the split produced nothing, and to an empty text when there
    // is no name.
    if (m_shortName.empty()) return m_functionName ? m_functionName : u"";
    return m_shortName.c_str();
}

const std::u16string& CLogFunction::GetClassPart() {
    if (!m_nameSplit) SplitName();
    return m_classPart;
}

void CLogFunction::SplitName() {
    m_nameSplit = true;
    if (!m_functionName) return;
    // Template argument lists are left out, so "A::B<C::D>::E" splits like "A::B::E".
    std::u16string copy;
    size_t starts[kMaxFunctionName + 1];
    size_t count = 0;
    int depth = 0;
    const WCHAR* name = m_functionName;
    if (name[0] != u':') starts[count++] = 0;
    for (size_t i = 0; i < kMaxFunctionName && name[i]; ++i) {
        WCHAR c = name[i];
        if (c == u'<') {
            ++depth;
            continue;
        }
        if (c == u'>' && depth > 0) {
            --depth;
            continue;
        }
        if (depth > 0) continue;
        copy.push_back(c);
        size_t n = copy.size();
        // A start is recorded just after each "::"; the last test skips a colon right after a
        // recorded start, so ":::" adds one start, not two.
        if (c == u':' && n >= 2 && copy[n - 2] == u':' && (count == 0 || starts[count - 1] != n - 1)) {
            starts[count++] = n;
        }
    }
    // Trace for "A::B<C::D>::E": copy is "A::B::E", starts are 0, 3 and 6, so the class part is
    // "B" and the short name "B::E"; a name with no "::" becomes the short name whole.
    if (count >= 2) {
        size_t from = starts[count - 2];
        size_t to = starts[count - 1] - 2;
        m_classPart = copy.substr(from, to - from);
        m_shortName = copy.substr(from);
    } else {
        m_shortName = copy;
    }
}

void LogReturn(CLogFunction* logger, bool value) {
    logger->Log(LOG_RETURN, 0, u"Return: %s", value ? u"TRUE" : u"FALSE");
    // TRUE becomes 0 (S_OK) and FALSE becomes 1 (S_FALSE) as the result code.
    logger->m_hr = value ? 0 : 1;
}

void LogReturn(CLogFunction* logger, int value) {
    logger->Log(LOG_RETURN, 0, u"Return: %d", value);
    logger->m_hr = value;
}

}  // namespace QVLogging
