// CScanThreadGlyxo: the read-ahead thread, its ring of three buffers and the page loop's reader.
#include "wia/client/ScanThreadGlyxo.h"

#include "platform/unique_handle.h"
#include "scanner/contract/DriverErrors.h"
#include "wia/WiaLog.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace Glyxo {

using ZQWIA::kWiaLogError;
using ZQWIA::kWiaLogInfo;
using ZQWIA::WiaLog;

// Page is held through shared_ptr by both the client object and its worker, so a worker that
// outlives Stop still owns valid buffers, handles and scanner reference until ReadPage returns.
struct CScanThreadGlyxo::Page {
    // capacity is the allocation size, filled the count of valid bytes and readPos the reader's
    // cursor; a buffer is drained once readPos reaches filled.
    struct Buffer {
        std::unique_ptr<BYTE[]> data;
        ULONG capacity = 0;
        ULONG readPos = 0;
        ULONG filled = 0;
    };

    // The three buffers form a ring: semFree starts at 3 and semFilled at 0, so the worker can run
    // at most three buffers ahead of the reader.
    Buffer buffers[3];
    // When bytesPerLine is positive, Start makes bufferSize a whole multiple of it, so every full
    // read ends on a line boundary.
    ULONG bufferSize = 0;
    LONG bytesPerLine = 0;

    // The worker's.
    LONG linesRemaining = 0;
    // writeIndex moves on only when a buffer is published, and readIndex only when one is handed
    // back, so both walk the ring in the same order.
    int writeIndex = 0;

    // The reader's.
    Buffer* reader = nullptr;
    int readIndex = 0;

    plat::unique_handle semFilled;
    plat::unique_handle semFree;
    plat::unique_handle eventDone;  // an error or cancel outcome is ready
    plat::unique_handle eventStop;
    plat::unique_handle eventCancel;
    CComPtr<IScanner> scanner;
    ULONG session = 0;

    // The outcome as one word, so that the reader never sees the code of one outcome with the
    // result of another: the driver error code in the high half, the HRESULT in the low half.
    std::atomic<uint64_t> outcome{0};
    // 1 while ReadPage runs; only Cancel reads it, for its log line.
    std::atomic<LONG> scanning{0};

    // Example: end of page with S_OK stores 15 << 32 | 0 = 0x0000000F00000000; a failing HRESULT
    // goes through uint32_t so its sign bits stay out of the high half.
    void SetOutcome(HRESULT hr, ULONG error) {
        outcome.store((uint64_t(error) << 32) | static_cast<uint32_t>(hr));
    }
    void GetOutcome(HRESULT& hr, ULONG& error) const {
        const uint64_t value = outcome.load();
        hr = static_cast<HRESULT>(static_cast<uint32_t>(value));
        error = static_cast<ULONG>(value >> 32);
    }
};

namespace {

// Waits for any of the handles while dispatching the thread's window messages. A WM_QUIT is
// posted again and ends the wait with the input result; other input starts the wait again with
// the full time until `ms` have passed since the first.
DWORD PumpingWait(DWORD count, const HANDLE* handles, DWORD ms) {
    // The start time is taken once, so message wakes cannot stretch the total wait past `ms`.
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(count, handles, FALSE, ms, QS_ALLINPUT);
        // Only the input result loops; a signalled handle, a time-out or a wait failure is
        // returned as it is.
        if (result != WAIT_OBJECT_0 + count) return result;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The quit is posted again so the thread's outer message loop still sees it after
                // this wait took it from the queue.
                PostQuitMessage(0);
                return result;
            }
            DispatchMessageW(&message);
        }
        // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap.
        if (ms != INFINITE && GetTickCount() - start >= ms) return WAIT_TIMEOUT;
    }
}

// A zero wait only probes; the events it is used on are manual-reset, so probing never clears
// them.
bool IsSet(const plat::unique_handle& event) {
    return WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0;
}

// One page's worker: reads until the page ends, fails, is cancelled or stopped, then StopScan.
void ReadPage(CScanThreadGlyxo::Page& p) {
    p.scanning.store(1);
    const HANDLE waits[2] = {p.semFree.get(), p.eventStop.get()};
    // Index 0 is semFree; a stop or a failed wait skips reading but still reaches StopScan below.
    if (PumpingWait(2, waits, INFINITE) == WAIT_OBJECT_0) {
        for (;;) {
            // Checked on each pass, so a Stop set while the previous buffer was being published
            // ends the loop before another read.
            if (IsSet(p.eventStop)) break;
            CScanThreadGlyxo::Page::Buffer& buffer = p.buffers[p.writeIndex];
            buffer.readPos = 0;
            buffer.filled = buffer.capacity;
            ULONG ask = p.bufferSize;
            // Example: bytesPerLine 3000 gives bufferSize 261000 (87 lines); with linesRemaining
            // 50 the ask is 150000. With linesRemaining at 0 or less the ask is 0.
            if (p.bytesPerLine > 0) {
                const ULONG lines = std::min<ULONG>(p.linesRemaining > 0 ? p.linesRemaining : 0,
                                                    p.bufferSize / static_cast<ULONG>(p.bytesPerLine));
                ask = static_cast<ULONG>(p.bytesPerLine) * lines;
            }
            ULONG read = 0, error = 0;
            HRESULT hr = p.scanner->ReadScanEx(p.session, buffer.data.get(), ask, &read, &error);
            // The clamp keeps filled within ask and capacity, so the reader's memcpy stays inside
            // the buffer.
            read = std::min(read, ask);  // a count beyond the request is the scanner's mistake
            // Cancel is checked after the read returns: the data just read is dropped, the buffer
            // is not published, and eventDone lets Scan report the abort.
            if (IsSet(p.eventCancel)) {
                p.linesRemaining = 0;
                p.SetOutcome(E_ABORT, GERR_CANCEL_PRESSED);
                SetEvent(p.eventDone.get());
                break;
            }
            buffer.filled = read;
            // The scanner object answers S_FALSE on the read that carries a flatbed page's last
            // lines (and on any read after them), however many lines the buffer info promised.
            const bool endOfPage = error == GERR_SCANNER_END_OF_PAGE || error == GERR_ADF_END_OF_PAGE ||
                                   (p.bytesPerLine <= 0 && SUCCEEDED(hr) && read < ask) || hr == S_FALSE;
            // The last buffer is published without eventDone, so Scan hands out its bytes before
            // it reports the end-of-page outcome.
            if (endOfPage) {
                p.linesRemaining = 0;
                p.SetOutcome(S_OK, GERR_SCANNER_END_OF_PAGE);
                ReleaseSemaphore(p.semFilled.get(), 1, nullptr);
                break;
            }
            // A failed or empty read is given a failing HRESULT and a non-zero error, so the
            // reader never sees it as success.
            if (FAILED(hr) || read == 0) {
                if (SUCCEEDED(hr)) hr = E_FAIL;
                if (error == GERR_NONE) error = GERR_UNKNOWN;
                // ResetScanner's own error is not checked; the outcome keeps the imprinter error.
                if (error == GERR_IMPRINTER_NO_PAPER || error == GERR_IMPRINTER_NO_CARTRIDGE) {
                    ULONG resetError = 0;
                    p.scanner->ResetScanner(p.session, &resetError);
                }
                p.linesRemaining = 0;
                p.SetOutcome(hr, error);
                SetEvent(p.eventDone.get());
                break;
            }
            // The index moves before the release, so once the reader can take this buffer the
            // worker no longer writes to it.
            p.writeIndex = (p.writeIndex + 1) % 3;
            ReleaseSemaphore(p.semFilled.get(), 1, nullptr);
            if (p.bytesPerLine > 0) {
                // Example: 150000 bytes at 3000 per line take 50 lines; a count of 50 drops to 0
                // and ends the page after that buffer is already published.
                p.linesRemaining -= static_cast<LONG>(read / static_cast<ULONG>(p.bytesPerLine));
                if (p.linesRemaining <= 0) {
                    WiaLog(kWiaLogInfo, u"CScanThreadGlyxo:: Lines == 0 : Simulate EndOfPage");
                    p.linesRemaining = 0;
                    p.SetOutcome(S_OK, GERR_SCANNER_END_OF_PAGE);
                    break;
                }
            }
            // Waits for the reader to hand a buffer back; a stop ends the loop.
            if (PumpingWait(2, waits, INFINITE) != WAIT_OBJECT_0) break;
        }
    }
    // Cleared before StopScan, so Cancel's log no longer shows the page as scanning.
    p.scanning.store(0);
    ULONG stopError = 0;
    const HRESULT stop = p.scanner->StopScan(p.session, &stopError);
    HRESULT hr = S_OK;
    ULONG error = 0;
    p.GetOutcome(hr, error);
    // A cancel reported by StopScan replaces only an outcome that is still successful and not end
    // of page; an earlier error or end of page stays.
    if (FAILED(stop) && stopError == GERR_CANCEL_PRESSED && SUCCEEDED(hr) && error != GERR_SCANNER_END_OF_PAGE) {
        p.SetOutcome(stop, GERR_CANCEL_PRESSED);
        SetEvent(p.eventDone.get());
    }
}

}  // namespace

CScanThreadGlyxo::CScanThreadGlyxo() { InitializeCriticalSection(&m_section); }

// Close runs first because Stop and Close enter m_section, which must still exist.
CScanThreadGlyxo::~CScanThreadGlyxo() {
    Close();
    DeleteCriticalSection(&m_section);
}

void CScanThreadGlyxo::SetScanner(IScanner* scanner, ULONG session) {
    m_pScanner = scanner;
    CComPtr<IEventNotify> notify;
    // IEventNotify is kept only when the scanner gives it; without it Cancel falls back to the
    // worker's cancel event.
    if (scanner && SUCCEEDED(scanner->QueryInterface(IID_IEventNotify, reinterpret_cast<void**>(&notify))) &&
        notify) {
        ULONG error = 0;
        if (SUCCEEDED(scanner->LockScanner(session, PROCESS, 30000, &error))) {
            EVENT_CAPABILITIES caps = {};
            if (FAILED(notify->GetEventCapabilities(session, &caps, &error)) ||
                !(caps.dwAppEventsSupported & T_EVENT_SW_CANCEL))
                notify.Release();
            scanner->UnlockScanner(session, &error);
        }
    }
    // Under the lock because Cancel reads the session and notify from other threads.
    EnterCriticalSection(&m_section);
    m_hSession = session;
    m_pEventNotify = notify;
    LeaveCriticalSection(&m_section);
}

bool CScanThreadGlyxo::Start(LONG lines, LONG bytesPerLine) {
    if (!m_pScanner) return false;
    // Any earlier worker is stopped first; one that does not end in time blocks a new page.
    if (!Stop()) return false;
    std::shared_ptr<Page> page(new (std::nothrow) Page());
    if (!page) return false;
    page->bytesPerLine = bytesPerLine;
    // Doubling runs in 64 bits so it cannot wrap. Example: bytesPerLine 20000 gives 262144 (13
    // lines), then 524288 (26 lines), trimmed to 520000.
    uint64_t size = kBufferSize;
    if (bytesPerLine > 0) {
        while (size / static_cast<ULONG>(bytesPerLine) < kMinLinesPerBuffer) size *= 2;
        size -= size % static_cast<ULONG>(bytesPerLine);
        page->linesRemaining = lines;
    }
    if (size > 0x7FFFFFFF) return false;
    page->bufferSize = static_cast<ULONG>(size);
    for (Page::Buffer& buffer : page->buffers) {
        buffer.data.reset(new (std::nothrow) BYTE[page->bufferSize]);
        if (!buffer.data) return false;
        buffer.capacity = buffer.filled = page->bufferSize;
    }
    // Both events and semaphores start as the ring's empty state; the events are manual-reset, so
    // one SetEvent stays visible to every later check.
    page->semFilled.reset(CreateSemaphoreW(nullptr, 0, 3, nullptr));
    page->semFree.reset(CreateSemaphoreW(nullptr, 3, 3, nullptr));
    page->eventDone.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    page->eventStop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    page->eventCancel.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    page->scanner = m_pScanner;
    page->session = m_hSession;
    // m_page is published before the thread starts so Cancel can reach it; if the thread is not
    // created, Stop below takes it away again.
    EnterCriticalSection(&m_section);
    m_page = page;
    LeaveCriticalSection(&m_section);
    if (page->semFilled && page->semFree && page->eventDone && page->eventStop && page->eventCancel) {
        // The worker's share travels as a heap shared_ptr that ThreadMain takes over; it is
        // deleted here only when CreateThread fails.
        auto* share = new (std::nothrow) std::shared_ptr<Page>(page);
        if (share) {
            m_hThread = CreateThread(nullptr, 0, &CScanThreadGlyxo::ThreadMain, share, 0, nullptr);
            if (!m_hThread) delete share;
        }
    }
    if (!m_hThread) {
        WiaLog(kWiaLogError, u"CScanThreadGlyxo::Start: Error creating thread.");
        Stop();
        return false;
    }
    return true;
}

DWORD WINAPI CScanThreadGlyxo::ThreadMain(LPVOID parameter) {
    // The unique_ptr drops the worker's share when ReadPage returns; the page is freed by
    // whichever of worker and client lets go last.
    std::unique_ptr<std::shared_ptr<Page>> share(static_cast<std::shared_ptr<Page>*>(parameter));
    ReadPage(**share);
    return 0;
}

bool CScanThreadGlyxo::Scan(BYTE* buffer, ULONG wanted, ULONG* given, DWORD waitMs, BOOL* timedOut,
                            ULONG* errorCode, HRESULT* result) {
    if (!m_hThread || !m_page) return false;
    Page& p = *m_page;
    *given = 0;
    *timedOut = FALSE;
    *errorCode = 0;
    *result = S_OK;
    // A null reader means no buffer is held, so one must be waited for; wait indices are 0 thread,
    // 1 done, 2 semFilled.
    if (!p.reader) {
        const HANDLE waits[3] = {m_hThread, p.eventDone.get(), p.semFilled.get()};
        const DWORD woke = PumpingWait(3, waits, waitMs);
        const bool done = IsSet(p.eventDone);
        HRESULT hr = S_OK;
        ULONG error = 0;
        p.GetOutcome(hr, error);
        // A set eventDone or an error other than end of page is returned before any buffer is
        // looked at.
        if ((error != 0 && error != GERR_SCANNER_END_OF_PAGE) || done) {
            *errorCode = error;
            *result = hr;
            return true;
        }
        if (woke == WAIT_TIMEOUT) {
            *timedOut = TRUE;
            return true;
        }
        // If the thread ended, a buffer it published just before is still taken by a zero wait on
        // semFilled.
        if (woke == WAIT_OBJECT_0 + 2 ||
            (woke == WAIT_OBJECT_0 && WaitForSingleObject(p.semFilled.get(), 0) == WAIT_OBJECT_0)) {
            p.reader = &p.buffers[p.readIndex];
        } else if (error == GERR_SCANNER_END_OF_PAGE) {
            *errorCode = error;
            *result = hr;
            return true;
        } else {
            // The thread ended with neither data nor an outcome.
            Cancel();
            return false;
        }
    }
    Page::Buffer& source = *p.reader;
    // Example: filled 150000, readPos 140000, wanted 65536 gives count 10000 and drains the
    // buffer.
    const ULONG count = std::min(wanted, source.filled - source.readPos);
    if (count) std::memcpy(buffer, source.data.get() + source.readPos, count);
    source.readPos += count;
    *given = count;
    WiaLog(kWiaLogInfo, u"CScanThreadGlyxo::Scan: dwBytesRequested=%6d *pdwBytesActual=%6d", static_cast<LONG>(wanted),
           static_cast<LONG>(count));
    // A drained buffer is reset and handed back through semFree, which wakes the worker's wait for
    // a free buffer.
    if (source.readPos >= source.filled) {
        source.readPos = 0;
        source.filled = source.capacity;
        p.reader = nullptr;
        p.readIndex = (p.readIndex + 1) % 3;
        ReleaseSemaphore(p.semFree.get(), 1, nullptr);
    }
    return true;
}

void CScanThreadGlyxo::Cancel() {
    EnterCriticalSection(&m_section);
    // Copies are taken under the lock and used outside it; the shared_ptr keeps the page alive
    // even if Stop runs meanwhile.
    std::shared_ptr<Page> page = m_page;
    CComPtr<IEventNotify> notify = m_pEventNotify;
    const ULONG session = m_hSession;
    LeaveCriticalSection(&m_section);
    WiaLog(kWiaLogInfo, u"%s: m_bIsScanning=%d", u"CScanThreadGlyxo::Cancel",
           page ? page->scanning.load() : LONG(0));
    if (notify) {
        ULONG error = 0;
        notify->SendAppEvent(session, T_EVENT_SW_CANCEL, &error);
    } else if (page) {
        SetEvent(page->eventCancel.get());
    }
}

bool CScanThreadGlyxo::Stop() {
    bool stopped = true;
    if (m_hThread) {
        // Start publishes m_page before it creates the thread, so a set m_hThread means m_page is
        // set; eventStop also wakes the worker's free-buffer wait.
        SetEvent(m_page->eventStop.get());
        if (WaitForSingleObject(m_hThread, kStopTimeoutMs) != WAIT_OBJECT_0) {
            // The worker keeps its share of the page and frees it when it ends.
            WiaLog(kWiaLogError, u"CScanThreadGlyxo::Stop: Timeout waiting for thread to stop.");
            stopped = false;
        }
        // The handle is closed even after a time-out; the worker keeps running on its own share.
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    EnterCriticalSection(&m_section);
    // Moved into a local so the page's client reference is dropped after the lock is left.
    std::shared_ptr<Page> page = std::move(m_page);
    LeaveCriticalSection(&m_section);
    return stopped;
}

void CScanThreadGlyxo::Close() {
    if (!Stop()) WiaLog(kWiaLogError, u"%s: Error stopping scan", u"CScanThreadGlyxo::Close");
    EnterCriticalSection(&m_section);
    // Moved out under the lock so Cancel no longer sees it; the release happens outside the lock.
    CComPtr<IEventNotify> notify = std::move(m_pEventNotify);
    LeaveCriticalSection(&m_section);
    m_pScanner.Release();
}

}  // namespace Glyxo
