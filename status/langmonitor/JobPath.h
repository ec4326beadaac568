// The job path through the language monitor: the end-of-document work shared by EndDocPort and a
// failed StartDocPort, the universal exit flush of a cancelled job, and the PJL comment reader.
// The entries StartDocPort, WritePort and EndDocPort themselves are in LangMonitor.h.
#pragma once

#include <windows.h>

#include <string>

namespace QVLangMonitor {

struct TPortEntry;

// The flush: 4096 zero bytes and the PJL universal exit command ESC %-12345X.
constexpr DWORD kUniversalExitFlushBytes = 4105;
// How long StartDocPort looks for the status interface's events, and how often.
constexpr DWORD kEventSearchMs = 5000;
constexpr DWORD kEventSearchStepMs = 15;

// EndDocPort (bNormal true) and a failed StartDocPort (false): waits for the device, hands the job
// back to printwatch (_EndDoc, then _EndDocContinue), flushes a cancelled job, passes the call
// down, stops the status thread and marks the last page ejected.
HRESULT InternalEndDocPort(HANDLE hPort, bool bNormal);
// Writes the flush to the port monitor, continuing after partial writes; a failed write, or one that
// reports success with no byte written, ends it.
void FlushDataAndSendUniversalExitPrint(TPortEntry& record);
// At "@PJL COMMENT=" (at the start of the data, after "@PJL " directly): skips the character after
// "COMMENT=" (the opening quote) and appends the text up to the next double quote, line feed or the
// end of the data; false (nothing appended) when the data does not start with such a comment.
bool ScanPjlComment(const BYTE* data, DWORD length, std::string& text);

// The wait of StartDocPort and EndDocPort on a continue event: ends when printwatch sets it or when
// its session is gone (the job's session mutex acquired or abandoned: it is released at once).
// Without a session mutex (none was opened) the event alone.
void WaitForContinue(HANDLE continueEvent, HANDLE sessionMutex);

}  // namespace QVLangMonitor
