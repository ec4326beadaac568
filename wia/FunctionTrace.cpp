// FunctionTrace: entry and exit lines of a WIA driver routine.
#include "wia/FunctionTrace.h"

namespace ZQWIA {

FunctionTrace::FunctionTrace(const WCHAR* function, DWORD level)
    : m_level(level), m_function(function ? function : u""), m_startTick(GetTickCount()) {
    Glyxo::CLog2& log = DriverLog();
    if (Glyxo::CLog2Line* line = log.BeginLine(m_level)) {
        // The indentation is read atomically through a compare-exchange of 0 with 0, which changes
        // nothing.
        line->Indent(InterlockedCompareExchange(&Glyxo::g_lLogIndent, 0, 0));
        *line << u"+++" << m_function << u" : ";
        SYSTEMTIME now = {};
        GetLocalTime(&now);
        line->Printf(u"%d/%d/%d %d:%d:%d.%d, LogTick(ms): %d", now.wMonth, now.wDay, now.wYear, now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds,
                     static_cast<int>(GetTickCount() - log.GetStartTick()));
        *line << u"\n";
        log.CommitLine(line, false);
    }
    // Raised after the entry line, even when its level is filtered out, so nested routines indent
    // one level deeper.
    InterlockedIncrement(&Glyxo::g_lLogIndent);
}

FunctionTrace::~FunctionTrace() {
    // Lowered before the exit line, so that line sits at the entry line's depth.
    LONG depth = InterlockedDecrement(&Glyxo::g_lLogIndent);
    Glyxo::CLog2& log = DriverLog();
    Glyxo::CLog2Line* line = log.BeginLine(m_level);
    if (!line) return;
    line->Indent(depth);
    *line << u"---" << m_function;
    if (!m_exitText.empty()) *line << u" : " << m_exitText;
    DWORD now = GetTickCount();
    // Tick differences are taken in DWORD, so they stay right across a tick-count wrap, then
    // printed as int.
    line->Printf(u" : Elapsed: %dms, LogTick(ms): %d", static_cast<int>(now - m_startTick),
                 static_cast<int>(now - log.GetStartTick()));
    *line << u"\n\n";
    log.CommitLine(line, false);
}

std::u16string FunctionTrace::ResultText(HRESULT hr) {
    return plat::Format(u"hr=0x%x (%s)", static_cast<DWORD>(hr), g_pWiaLog->GetHResultName(hr));
}

HRESULT FunctionTrace::Return(HRESULT hr) {
    m_hr = hr;
    m_exitText = ResultText(hr);
    return hr;
}

bool FunctionTrace::Return(bool value) {
    // Leaves m_hr alone, so Result stays S_OK after a boolean return.
    m_exitText = value ? u"TRUE" : u"FALSE";
    return value;
}

}  // namespace ZQWIA
