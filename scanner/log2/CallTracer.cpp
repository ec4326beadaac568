// CHRESULT2: entry and exit lines of a traced call.
#include "scanner/log2/CallTracer.h"

#include "scanner/contract/DriverErrors.h"

// Every entry line increments the process-wide indent and every exit line decrements it, so the
// driver-log lines written during a traced call sit one level (five spaces) deeper than its +++
// and --- lines.
QV_LOG2_BEGIN

CHRESULT2::CHRESULT2(CLog2* log, const WCHAR* functionName, DWORD sessionId, ULONG* errorCode, DWORD flags)
    : m_pszFunction(functionName ? functionName : u""),
      m_dwStartTick(GetTickCount()),
      m_dwSessionId(sessionId),
      m_pdwErrorCode(errorCode),
      m_dwFlags(flags),
      m_pLog(log) {
    // The entry line is written and the indent raised before the traced method's body runs.
    TraceEntry();
}

CHRESULT2::CHRESULT2(CLog2* log, const WCHAR* functionName, const WCHAR* text, DWORD sessionId, ULONG* errorCode,
                     DWORD flags)
    : m_pszFunction(functionName ? functionName : u""),
      m_dwStartTick(GetTickCount()),
      m_dwSessionId(sessionId),
      m_pdwErrorCode(errorCode),
      m_dwFlags(flags),
      m_pLog(log) {
    TraceEntryWithText(text);
}

// Runs when the tracer leaves scope, so the exit line shows whatever HRESULT the method last
// assigned.
CHRESULT2::~CHRESULT2() { TraceExit(); }

void CHRESULT2::TraceEntry() { WriteEntry(nullptr); }

// A null text becomes empty, so this form always writes "Name() : ", while TraceEntry passes null
// and gets "Name : ".
void CHRESULT2::TraceEntryWithText(const WCHAR* text) { WriteEntry(text ? text : u""); }

void CHRESULT2::WriteEntry(const WCHAR* text) {
    if (!m_pLog) return;
    if (CLog2Line* line = m_pLog->BeginLine(m_dwFlags | LOG2_CLASS_NORMAL | LOG2_AREA_TRACE)) {
        // The indent is read before the increment below, so the entry line stands at the caller's
        // level.
        line->Indent(InterlockedCompareExchange(&g_lLogIndent, 0, 0));
        *line << u"+++" << m_pszFunction;
        if (text) {
            *line << u"(" << text << u") : ";
        } else {
            *line << u" : ";
        }
        if (m_dwSessionId != 0) line->Printf(u"SessionID=0x%x : ", m_dwSessionId);
        SYSTEMTIME now = {};
        GetLocalTime(&now);
        line->Printf(u"%d/%d/%d %d:%d:%d.%d, LogTick(ms): %d", now.wMonth, now.wDay, now.wYear, now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds,
                     static_cast<int>(GetTickCount() - m_pLog->GetStartTick()));
        *line << u"\n";
        m_pLog->CommitLine(line, false);
    }
    // Raised even when the level is disabled and no line was made, matching TraceExit, which
    // lowers it before it asks for a line.
    InterlockedIncrement(&g_lLogIndent);
}

void CHRESULT2::TraceExit() {
    if (!m_pLog) return;
    LONG indent = InterlockedDecrement(&g_lLogIndent);
    // A negative HRESULT or a nonzero driver error code counts as failure; the line then goes out
    // in the error class.
    bool failed = m_hr < 0 || (m_pdwErrorCode && *m_pdwErrorCode != 0);
    DWORD level = m_dwFlags | (failed ? (LOG2_CLASS_ERROR | LOG2_AREA_TRACE) : (LOG2_CLASS_NORMAL | LOG2_AREA_TRACE));
    CLog2Line* line = m_pLog->BeginLine(level);
    if (!line) return;
    line->Indent(indent);
    *line << u"---" << m_pszFunction << u" : ";
    if (m_dwSessionId != 0) line->Printf(u"SessionID=0x%x : ", m_dwSessionId);
    // Any value other than S_OK is marked, including positive ones such as S_FALSE, which are
    // still logged in the normal class.
    if (m_hr != S_OK) *line << u" ERROR:";
    line->Printf(u" hr=0x%x", static_cast<DWORD>(m_hr));
    if (m_pdwErrorCode) {
        ULONG code = *m_pdwErrorCode;
        if (m_dwSessionId != 0) {
            const WCHAR* hrName = m_hr != E_FAIL ? GetGlyxoHResultName(m_hr) : nullptr;
            if (hrName) *line << u" (" << hrName << u")";  // AppendGlyxoHResultName
            const WCHAR* name = GetGlyxoErrorName(code);
            *line << u", GlyxoError=" << (name ? name : u"error string not defined") << u" (" << code << u")";
        } else {
            *line << u", extended error=(" << code << u")";
        }
    }
    DWORD now = GetTickCount();
    // DWORD subtraction keeps both durations right across a wrap of the tick count.
    line->Printf(u": LogTick(ms): %d, Elapsed: %dms", static_cast<int>(now - m_pLog->GetStartTick()),
                 static_cast<int>(now - m_dwStartTick));
    *line << u"\n\n";
    m_pLog->CommitLine(line, false);
}

QV_LOG2_END
