// The overlapped read and write loops, locks and timeouts shared by the device connections.
#include "iostack/IOCommon.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/TickCountHelper.h"
#include "iostack/IOErrors.h"
#include "iostack/IOStackLog.h"

#include <algorithm>
#include <string>

using QVLogging::CLogFunction;

namespace QVIOStack {
namespace {

QVLogging::CLogSourceFile s_sourceFile(u"IOCommon");

constexpr DWORD kBytesLogFlags = QVLogging::LOG_INFO | 7;

// Opens a CLogFunction named log for the rest of the enclosing scope, tagged with this file's log
// source and the calling line; it is used by methods that log no arguments on entry.
#define IOCOMMON_LOG(name) CLogFunction log(IOCommonLogModule(), &s_sourceFile, name, __LINE__)

// The transferred bytes as they go to the log: exactly `count` bytes; a NUL byte, which would end
// the text early, is shown as ".".
std::string LoggedBytes(std::string bytes) {
    // The copy is changed in place and returned, so the caller's bytes are never touched.
    std::replace(bytes.begin(), bytes.end(), '\0', '.');
    return bytes;
}

// The checks every transfer begins with: a buffer and a count to report in (set to 0), and an
// open channel. IOError_Fail, logged, when one is missing.
HRESULT CheckTransfer(CLogFunction& log, const void* buffer, ULONG* count, const char16_t* countName, HANDLE channel) {
    if (!buffer || !count) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"Invalid argument, pBuffer = %d, %s = %d", int(buffer != nullptr),
                countName, int(count != nullptr));
        return IOError_Fail;
    }
    *count = 0;
    // The count was zeroed before this check, so a caller that reads it after a closed-channel
    // failure sees 0.
    if (channel == INVALID_HANDLE_VALUE) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"m_hIO == INVALID_HANDLE_VALUE, returning IOError_Fail");
        return IOError_Fail;
    }
    return 0;
}

// The manual-reset event of a transfer's OVERLAPPED record; null, logged, when it cannot be made.
HANDLE CreateTransferEvent(CLogFunction& log) {
    // Manual reset and initially unsignalled: it stays signalled after a completion until it is
    // reset, which is why the cancel paths reset it before another attempt.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) log.Log(QVLogging::LOG_ERROR, __LINE__, u"CreateEvent failed with err = %d", int(GetLastError()));
    return event;
}

}  // namespace

// Both wait intervals start at 1000 ms. The channel and the error event start as
// INVALID_HANDLE_VALUE, and the code treats that as "none" throughout.
CIOCommon::CIOCommon(ULONG openTimeout, ULONG readTimeout, ULONG writeTimeout)
    : m_ulOpenTimeout(openTimeout),
      m_ulReadTimeout(readTimeout),
      m_ulWriteTimeout(writeTimeout),
      m_ulReadWaitInterval(1000),
      m_ulWriteWaitInterval(1000),
      m_lSessionCount(0),
      m_hIO(INVALID_HANDLE_VALUE),
      m_hErrorEvent(INVALID_HANDLE_VALUE) {
    InitializeCriticalSection(&m_readLock);
    InitializeCriticalSection(&m_writeLock);
    InitializeCriticalSection(&m_openLock);
}

CIOCommon::~CIOCommon() {
    // The error event counts as absent when it is either INVALID_HANDLE_VALUE or null, so neither
    // value is ever closed.
    if (m_hErrorEvent != INVALID_HANDLE_VALUE && m_hErrorEvent != nullptr) CloseHandle(m_hErrorEvent);
    DeleteCriticalSection(&m_readLock);
    DeleteCriticalSection(&m_writeLock);
    DeleteCriticalSection(&m_openLock);
}

// Reads and writes have separate critical sections, so one read and one write can run at once on
// different threads. A thread that already holds a lock may enter it again.
void CIOCommon::LockRead() {
    IOCOMMON_LOG(u"QVIOStack::CIOCommon::LockRead");
    EnterCriticalSection(&m_readLock);
}

void CIOCommon::UnlockRead() {
    IOCOMMON_LOG(u"QVIOStack::CIOCommon::UnlockRead");
    LeaveCriticalSection(&m_readLock);
}

void CIOCommon::LockWrite() {
    IOCOMMON_LOG(u"QVIOStack::CIOCommon::LockWrite");
    EnterCriticalSection(&m_writeLock);
}

void CIOCommon::UnlockWrite() {
    IOCOMMON_LOG(u"QVIOStack::CIOCommon::UnlockWrite");
    LeaveCriticalSection(&m_writeLock);
}

// Blocks until at least one byte arrives, the peer closes, an error or abort occurs, or the read
// timeout ends. Each attempt is an overlapped ReadFile that is waited on in slices, so progress,
// and with it a cancel, is checked between slices.
HRESULT CIOCommon::Read(PVOID pBuffer, ULONG ulBufferSize, ULONG* pulBytesRead, QVUtils::IProgress* progress) {
    CLogFunction log(IOCommonLogModule(), &s_sourceFile, u"QVIOStack::CIOCommon::Read", __LINE__, 0, false,
                     u"ulBufferSize=%lu", ulBufferSize);
    QVUtils::CProgressAggregator aggregator(progress, 1);
    if (HRESULT checked = CheckTransfer(log, pBuffer, pulBytesRead, u"pulBytesRead", m_hIO)) return log.m_hr = checked;
    HANDLE event = CreateTransferEvent(log);
    if (!event) return log.m_hr = IOError_Fail;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    // A single deadline covers the whole call, including every retry, so repeated zero-byte
    // completions cannot extend it.
    QVUtils::CTickCountHelper deadline(m_ulReadTimeout);
    HRESULT hr = 0;
    bool peerClosed = false;
    // Retries while time remains, nothing has failed, no byte has arrived and no close has been
    // seen; a completion of zero bytes starts another read.
    do {
        DWORD read = 0;
        if (ReadFile(m_hIO, pBuffer, ulBufferSize, &read, &overlapped)) {
            *pulBytesRead = read;
            log.Log(QVLogging::LOG_DEBUG, __LINE__, u"ReadFile(immediate) succeeded, *pulBytesRead = %d", int(read));
            // A zero-byte result into a non-empty buffer is handed to OnEmptyRead. When it answers
            // true, the read ends as a close by the peer.
            if (read == 0 && ulBufferSize != 0 && OnEmptyRead()) peerClosed = true;
        } else if (GetLastError() != ERROR_IO_PENDING) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"ReadFile failed with %d", int(GetLastError()));
            // Only a failure reported at once signals the error event; a failure after a pending
            // start does not.
            if (m_hErrorEvent != INVALID_HANDLE_VALUE && m_hErrorEvent != nullptr) SetEvent(m_hErrorEvent);
            hr = IOError_Fail;
        } else {
            bool complete = false;
            do {
                // Waits for the shorter of the interval and the time left, but never less than 10
                // ms. With an interval of 1000 and 5000 ms left, it waits 1000; with 3 ms left, it
                // waits 10.
                DWORD wait = std::max<DWORD>(std::min<DWORD>(m_ulReadWaitInterval, deadline.GetRemaining()), 10);
                DWORD waited = WaitForSingleObject(event, wait);
                if (waited == WAIT_OBJECT_0) {
                    // The event is already signalled here, so waiting for the result does not
                    // block.
                    if (GetOverlappedResult(m_hIO, &overlapped, &read, TRUE)) {
                        *pulBytesRead = read;
                        log.Log(QVLogging::LOG_DEBUG, __LINE__, u"ReadFile(overlapped) succeeded, *pulBytesRead = %d",
                                int(read));
                        if (read == 0 && ulBufferSize != 0 && OnEmptyRead()) peerClosed = true;
                    } else {
                        log.Log(QVLogging::LOG_ERROR, __LINE__, u"ReadFile failed with %d", int(GetLastError()));
                        hr = IOError_Fail;
                    }
                    complete = true;
                } else if (waited != WAIT_TIMEOUT) {
                    log.Log(QVLogging::LOG_DEBUG, __LINE__, u"WaitForSingleObject failed with %d", int(GetLastError()));
                    hr = IOError_Fail;
                }
                // Progress is reported after every slice, whatever the wait gave, and a refusal
                // overrides any other result with IOError_Aborted.
                if (!aggregator.ReportMessage(0)) hr = IOError_Aborted;
            } while (!complete && !deadline.IsExpired() && hr == 0);
            // Reached when the deadline ran out or the wait failed or was aborted. The pending
            // read is cancelled, and its completion is awaited so that the OVERLAPPED record and
            // the buffer are not released while the system may still write into them.
            if (!complete) {
                Sleep(100);
                if (!CancelIo(m_hIO)) {
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"CancelIO failed with error (%d)", int(GetLastError()));
                } else if (GetOverlappedResult(m_hIO, &overlapped, &read, TRUE)) {
                    *pulBytesRead = read;
                    // A read that completed before the cancel keeps its bytes and reports success,
                    // even after an abort or a failed wait.
                    hr = 0;
                } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetOverlappedResult returned (%d)", int(GetLastError()));
                }
                // Resets the event so the next attempt starts with an unsignalled event.
                ResetEvent(event);
            }
        }
    } while (!deadline.IsExpired() && hr == 0 && *pulBytesRead == 0 && !peerClosed);
    // A close by the peer is a failure. No bytes with the deadline spent, or no bytes and no
    // error, is IOError_Timeout: a failure after expiry also becomes a timeout, while an abort
    // before expiry stays IOError_Aborted.
    if (peerClosed) {
        log.Log(QVLogging::LOG_INFO, __LINE__, u"ReadFile returned no bytes: the peer closed the connection");
        hr = IOError_Fail;
    } else if (*pulBytesRead == 0 && (deadline.IsExpired() || hr == 0)) {
        hr = IOError_Timeout;
    }
    CloseHandle(event);
    // Only the bytes actually read are copied for the log, and only when the log module will write
    // them.
    if (IOCommonLogModule()->MayWrite())
        log.Log(kBytesLogFlags, __LINE__, u"\r\n%S",
                LoggedBytes(std::string(static_cast<const char*>(pBuffer), *pulBytesRead)).c_str());
    return log.m_hr = hr;
}

HRESULT CIOCommon::Write(const void* pBuffer, ULONG ulBufferSize, ULONG* pulBytesWritten,
                         QVUtils::IProgress* progress) {
    CLogFunction log(IOCommonLogModule(), &s_sourceFile, u"QVIOStack::CIOCommon::Write", __LINE__, 0, false,
                     u"ulBufferSize=%lu", ulBufferSize);
    QVUtils::CProgressAggregator aggregator(progress, 1);
    if (HRESULT checked = CheckTransfer(log, pBuffer, pulBytesWritten, u"pulBytesWritten", m_hIO))
        return log.m_hr = checked;
    // Progress is asked once before anything is sent, so an exchange that is already cancelled
    // writes no byte.
    if (!aggregator.ReportMessage(0)) {
        log.Log(QVLogging::LOG_INFO, __LINE__, u"Operation was aborted before CIOCommon::Write");
        return log.m_hr = IOError_Aborted;
    }
    HANDLE event = CreateTransferEvent(log);
    if (!event) return log.m_hr = IOError_Fail;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    QVUtils::CTickCountHelper deadline(m_ulWriteTimeout);
    HRESULT hr = 0;
    do {
        DWORD written = 0;
        if (WriteFile(m_hIO, pBuffer, ulBufferSize, &written, &overlapped)) {
            *pulBytesWritten = written;
            log.Log(QVLogging::LOG_DEBUG, __LINE__, u"WriteFile succeeded, pulBytesWritten = %d", int(written));
        } else if (GetLastError() != ERROR_IO_PENDING) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"WriteFile failed with %d", int(GetLastError()));
            if (m_hErrorEvent != INVALID_HANDLE_VALUE && m_hErrorEvent != nullptr) SetEvent(m_hErrorEvent);
            hr = IOError_Fail;
        } else {
            bool complete = false;
            do {
                // Unlike the read loop, there is no 10 ms floor: once the deadline is spent, the
                // wait is a 0 ms poll, after which the loop ends.
                DWORD wait = std::min<DWORD>(m_ulWriteWaitInterval, deadline.GetRemaining());
                DWORD waited = WaitForSingleObject(event, wait);
                if (waited == WAIT_OBJECT_0) {
                    if (GetOverlappedResult(m_hIO, &overlapped, &written, TRUE)) {
                        *pulBytesWritten = written;
                        log.Log(QVLogging::LOG_DEBUG, __LINE__, u"WriteFile succeeded, pulBytesWritten = %d",
                                int(written));
                    } else {
                        log.Log(QVLogging::LOG_ERROR, __LINE__, u"WriteFile failed with %d", int(GetLastError()));
                        hr = IOError_Fail;
                    }
                    complete = true;
                } else if (waited != WAIT_TIMEOUT) {
                    log.Log(QVLogging::LOG_DEBUG, __LINE__, u"WaitForSingleObject failed with %d", int(GetLastError()));
                    hr = IOError_Fail;
                }
                if (!aggregator.ReportMessage(0)) hr = IOError_Aborted;
            } while (!complete && !deadline.IsExpired() && hr == 0);
            // The pending write is cancelled at once, without the pause the read path takes, then
            // awaited so the record stays valid until the system is done with it.
            if (!complete) {
                if (!CancelIo(m_hIO)) {
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"CancelIO failed with error (%d)", int(GetLastError()));
                } else if (GetOverlappedResult(m_hIO, &overlapped, &written, TRUE)) {
                    *pulBytesWritten = written;
                    log.Log(QVLogging::LOG_DEBUG, __LINE__, u"WriteFile succeeded, pulBytesWritten = %d", int(written));
                    hr = 0;
                } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetOverlappedResult returned (%d)", int(GetLastError()));
                }
                ResetEvent(event);
            }
        }
    } while (!deadline.IsExpired() && hr == 0 && *pulBytesWritten == 0);
    // The same mapping as in Read, except that a write has no close-by-peer case.
    if (*pulBytesWritten == 0 && (deadline.IsExpired() || hr == 0)) hr = IOError_Timeout;
    CloseHandle(event);
    // The mask follows every written byte, logged or not, so a header cut across writes is known.
    std::string logged = LoggedBytes(m_writeLogMask.Apply(static_cast<const BYTE*>(pBuffer), *pulBytesWritten));
    if (IOCommonLogModule()->MayWrite()) log.Log(kBytesLogFlags, __LINE__, u"\r\n%S", logged.c_str());
    return log.m_hr = hr;
}

// Defines a Get/Set pair for each ULONG setting. Each logs its entry and reads or writes the field
// directly, without taking any lock.
#define IOCOMMON_GETTER(Name, field)                                   \
    ULONG CIOCommon::Get##Name() {                                     \
        IOCOMMON_LOG(u"QVIOStack::CIOCommon::Get" #Name);             \
        return field;                                                  \
    }                                                                  \
    void CIOCommon::Set##Name(ULONG value) {                           \
        IOCOMMON_LOG(u"QVIOStack::CIOCommon::Set" #Name);             \
        field = value;                                                 \
    }

IOCOMMON_GETTER(OpenTimeout, m_ulOpenTimeout)
IOCOMMON_GETTER(ReadTimeout, m_ulReadTimeout)
IOCOMMON_GETTER(WriteTimeout, m_ulWriteTimeout)
IOCOMMON_GETTER(ReadWaitInterval, m_ulReadWaitInterval)
IOCOMMON_GETTER(WriteWaitInterval, m_ulWriteWaitInterval)

void CIOCommon::DropChannel() {
    IOCOMMON_LOG(u"QVIOStack::CIOCommon::DropChannel");
    // Holds the open lock so the drop is serialised with anything else that takes it.
    EnterCriticalSection(&m_openLock);
    if (m_hIO != INVALID_HANDLE_VALUE && m_hIO != nullptr) {
        // Pending transfers are cancelled before the handle is closed.
        CancelIo(m_hIO);
        CloseHandle(m_hIO);
    }
    m_hIO = INVALID_HANDLE_VALUE;
    // Clearing the session count and the delimited flag makes the next Open open a fresh channel
    // and the next request start without assuming a delimited previous response.
    m_lSessionCount = 0;
    m_responseDelimited = false;
    LeaveCriticalSection(&m_openLock);
}

// A plain field with no lock of its own; the HTTP client sets it while holding the read lock.
void CIOCommon::SetResponseDelimited(bool delimited) { m_responseDelimited = delimited; }

bool CIOCommon::IsResponseDelimited() { return m_responseDelimited; }

HRESULT CIOCommon::MapDeviceManagerError(HRESULT hr) {
    IOCOMMON_LOG(u"QVIOStack::CIOCommon::MapDeviceManagerError");
    // Switching on the DWORD bit pattern lets the HRESULT match the unsigned case constants. Four
    // device manager codes become IOError_DeviceNotFound, one becomes IOError_Aborted, 0 stays 0,
    // and every other code is IOError_Fail.
    switch (static_cast<DWORD>(hr)) {
    case 0: return 0;
    case 0x83E8FAEFu:
    case 0x83E8FAFAu:
    case 0x83E8FAFBu:
    case 0x83E8FAFDu: return IOError_DeviceNotFound;
    case 0x83E8FFFEu: return IOError_Aborted;
    default: return IOError_Fail;
    }
}

}  // namespace QVIOStack
