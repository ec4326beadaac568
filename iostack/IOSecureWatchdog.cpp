// The HTTPS request watchdog: a thread per watch that closes the request on timeout or cancel.
#include "iostack/IOSecureWatchdog.h"

#include "foundation/winapi/KernelApi.h"

using QVWinApi::g_pKernelApi;

namespace QVIOStack {
namespace {

// The call state of the record: who may touch the request handle.
//
//   Idle --BeginCall--> InCall --EndCall--> Idle
//   Idle --fires--> Stopped                 (the owner closes the request)
//   InCall --fires--> Closed                (the watchdog closed it; the owner never uses it again)
enum CallState : LONG { kIdle = 0, kInCall = 1, kStopped = 2, kClosed = 3 };

}  // namespace

CIOSecureWatchdog::CIOSecureWatchdog(HINTERNET request, DWORD timeout, HANDLE cancelEvent)
    : m_record{request, timeout, nullptr, cancelEvent, {kIdle}} {}

CIOSecureWatchdog::~CIOSecureWatchdog() { Stop(); }

DWORD CIOSecureWatchdog::Start() {
    m_record.event = g_pKernelApi->CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_record.event) {
        DWORD error = GetLastError();
        return error ? error : ERROR_NOT_ENOUGH_MEMORY;
    }
    uintptr_t thread = g_pKernelApi->_beginthreadex(nullptr, 0, &WatchdogThread, &m_record, 0, nullptr);
    if (!thread) {
        g_pKernelApi->CloseHandle(m_record.event);
        m_record.event = nullptr;
        return ERROR_FUNCTION_NOT_CALLED;
    }
    m_thread = reinterpret_cast<HANDLE>(thread);
    return 0;
}

bool CIOSecureWatchdog::BeginCall() {
    LONG expected = kIdle;
    return m_record.state.compare_exchange_strong(expected, kInCall);
}

void CIOSecureWatchdog::EndCall() {
    LONG expected = kInCall;
    m_record.state.compare_exchange_strong(expected, kIdle);
}

DWORD CIOSecureWatchdog::Stop() {
    if (!m_thread) return m_exitCode;
    g_pKernelApi->SetEvent(m_record.event);
    g_pKernelApi->WaitForSingleObject(m_thread, INFINITE);
    DWORD code = kExitDone;
    if (g_pKernelApi->GetExitCodeThread(m_thread, &code)) m_exitCode = code;
    g_pKernelApi->CloseHandle(m_thread);
    g_pKernelApi->CloseHandle(m_record.event);
    m_thread = nullptr;
    m_record.event = nullptr;
    return m_exitCode;
}

bool CIOSecureWatchdog::ClosedRequest() const { return m_record.state.load() == kClosed; }

bool CIOSecureWatchdog::Fired() const {
    LONG state = m_record.state.load();
    return state == kClosed || state == kStopped;
}

unsigned WINAPI CIOSecureWatchdog::WatchdogThread(void* param) {
    if (!param) return ERROR_INVALID_PARAMETER;
    Record* record = static_cast<Record*>(param);
    HANDLE handles[2] = {record->event, record->cancelEvent};
    // The owner's event comes first: a call that ended in time wins over a late cancel.
    DWORD waited = g_pKernelApi->WaitForMultipleObjects(record->cancelEvent ? 2 : 1, handles, FALSE, record->timeout);
    if (waited == WAIT_OBJECT_0) return kExitDone;
    if (waited != WAIT_TIMEOUT && waited != WAIT_OBJECT_0 + 1) return waited;  // the wait itself failed
    for (;;) {
        LONG state = record->state.load();
        if (state == kIdle) {
            if (record->state.compare_exchange_strong(state, kStopped)) break;
        } else if (state == kInCall) {
            if (record->state.compare_exchange_strong(state, kClosed)) {
                InternetCloseHandle(record->request);
                break;
            }
        } else {
            break;
        }
    }
    return waited == WAIT_TIMEOUT ? kExitTimeout : kExitCancelled;
}

}  // namespace QVIOStack
