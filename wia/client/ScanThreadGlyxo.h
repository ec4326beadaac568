// CScanThreadGlyxo: the read-ahead thread of the WIA driver's scanner client. A worker thread
// reads one page from the scanner object (IScanner::ReadScanEx) into a ring of three buffers
// while the page loop takes bytes out of them (Scan) with short waits.
//
//   Start(lines, bytes per line) -> worker: { wait for a free buffer -> ReadScanEx -> publish }
//                                   until end of page, an error, a cancel or Stop
//   Scan (page loop)             -> wait for a published buffer (or the outcome) -> copy
//   Cancel (any thread)          -> IEventNotify::SendAppEvent, or the worker's cancel event
//
// Threads: SetScanner, Start, Scan, Stop and Close run on the client's thread; Cancel may come
// from any thread. Buffers pass between worker and reader only through the two semaphores. The
// page's outcome (result and driver error code) is one atomic pair: stored together by the
// worker, read together by the reader. A worker that does not end within 60 s of Stop keeps its
// page (buffers, handles, scanner reference) and frees it when it ends.
#pragma once

#include <windows.h>

#include "scanner/contract/ScannerInterfaces.h"

#include "win/atlcomptr.h"

#include <memory>

namespace Glyxo {

class CScanThreadGlyxo {
public:
    CScanThreadGlyxo();
    virtual ~CScanThreadGlyxo();
    CScanThreadGlyxo(const CScanThreadGlyxo&) = delete;
    CScanThreadGlyxo& operator=(const CScanThreadGlyxo&) = delete;

    // Keeps the scanner (a reference of its own) and the session; keeps IEventNotify when the
    // scanner supports the cancel application event.
    void SetScanner(IScanner* scanner, ULONG session);
    // Starts reading a page of `lines` lines of `bytesPerLine` bytes (0 or less: no line
    // structure). False without a scanner or when the previous thread cannot be stopped.
    bool Start(LONG lines, LONG bytesPerLine);
    // Copies up to `wanted` bytes of the page, waiting at most `waitMs` for the first of them.
    // True with the bytes given, or a time-out, or the page's outcome (error code 15: end of
    // page); false without a thread, or when the thread ended without data or an outcome.
    bool Scan(BYTE* buffer, ULONG wanted, ULONG* given, DWORD waitMs, BOOL* timedOut, ULONG* errorCode,
              HRESULT* result);
    // Asks the page to end as cancelled.
    void Cancel();
    // Ends the thread (60 s at most) and frees the page; false when the thread did not end.
    bool Stop();
    // Stop, then gives back the scanner and IEventNotify.
    void Close();
    bool IsStarted() const { return m_hThread != nullptr; }

    static constexpr ULONG kBufferSize = 0x40000;
    static constexpr LONG kMinLinesPerBuffer = 16;
    static constexpr DWORD kStopTimeoutMs = 60000;

    struct Page;  // one page's buffers, handles and outcome, shared with its worker

private:
    static DWORD WINAPI ThreadMain(LPVOID parameter);

    // The client's thread only.
    HANDLE m_hThread = nullptr;
    CComPtr<IScanner> m_pScanner;
    ULONG m_hSession = 0;

    // Shared with Cancel, under m_section.
    CRITICAL_SECTION m_section;
    std::shared_ptr<Page> m_page;
    CComPtr<IEventNotify> m_pEventNotify;
};

}  // namespace Glyxo
