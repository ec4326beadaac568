// The REST scan engine's I/O session: Lock/Unlock and the idle thread that closes it lazily.
#include "scanner/engine/RestScan2.h"

#include "devicemodel/scan/IScanService.h"
#include "scanner/engine/RestScanLog.h"

namespace QVRestScan {

namespace {

// Thread entry of the idle thread: returns 1 for a null engine, else runs the idle loop until it
// ends and returns 0.
DWORD WINAPI IOSessionThread(LPVOID parameter) {
    auto* engine = static_cast<CRestScan2*>(parameter);
    if (!engine) return 1;
    engine->LazyIOSessionUnlock();
    return 0;
}

}  // namespace

bool CRestScan2::StartIOSessionThread() {
    // On failure the handle stays null, so a later Lock that opens the session tries to start the
    // thread again.
    m_hIOSessionThread = CreateThread(nullptr, 0, IOSessionThread, this, 0, nullptr);
    return m_hIOSessionThread != nullptr;
}

void CRestScan2::Lock() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::Lock");
    {
        std::lock_guard<std::mutex> guard(m_ioLock);
        // The session is opened only by the first Lock while the count is zero, a scan service
        // exists and the session is not already open.
        if (m_lIOSessionLockCount == 0 && m_pIScanService && !m_bIOSessionOpen) {
            if (!m_hIOSessionThread && !StartIOSessionThread())
                log.Log(kLogFail, __LINE__, u"Unable to create lazy IO session unlock thread!!");
            // The open is tried even when the idle thread could not be started.
            const HRESULT hr = m_pIScanService->OpenSession(nullptr, 0);
            if (SUCCEEDED(hr))
                m_bIOSessionOpen = true;
            else
                log.Log(kLogFail, __LINE__,
                        u"Session Idle Delay reached:  Failed OpenSession() in ServiceModelBase hr = 0x%08X", hr);
        }
        // The count goes up even when the open failed, so every Lock still pairs with one Unlock.
        ++m_lIOSessionLockCount;
    }
    // Signalled outside the lock; it wakes the idle thread and restarts its full 30000 ms wait.
    SetEvent(m_hIOSessionActivityEvent);
}

void CRestScan2::Unlock() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::Unlock");
    std::lock_guard<std::mutex> guard(m_ioLock);
    // The count never goes below zero, and reaching zero does not close the session: closing is
    // left to the idle thread.
    if (m_lIOSessionLockCount > 0) --m_lIOSessionLockCount;
}

void CRestScan2::LazyIOSessionUnlock() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::LazyIOSessionUnlock");
    const HANDLE events[2] = {m_hIOSessionStopEvent, m_hIOSessionActivityEvent};
    for (;;) {
        log.Log(kLogDebug, __LINE__, u"Entering wait for LazyIOSessionUnlock");
        const DWORD wait = WaitForMultipleObjects(2, events, FALSE, kIOSessionIdleDelayMs);
        // The stop event is first in the array, so when both events are signalled the wait reports
        // the stop and the loop ends.
        if (wait == WAIT_OBJECT_0) break;
        if (wait == WAIT_OBJECT_0 + 1) continue;
        if (wait != WAIT_TIMEOUT) {
            // Only events that could not be made fail a wait: nothing to wait for, so end.
            log.Log(kLogFail, __LINE__, u"LazyIOSessionUnlock: wait failed, error %lu", GetLastError());
            break;
        }
        // Taken only after a timeout, so Lock and the service release never wait for the idle wait
        // itself.
        std::lock_guard<std::mutex> guard(m_ioLock);
        if (!m_pIScanService) {
            log.Log(kLogFail, __LINE__, u"m_pIScanService is NULL, ignore session idle delay (should never get here)");
        } else if (m_bIOSessionOpen) {
            log.Log(kLogInfo, __LINE__, u"Session idle delay reached, lazy unlock of session");
            const HRESULT hr = m_pIScanService->CloseSession();
            // On a failed close the flag stays set, so the next timeout tries the close again.
            if (SUCCEEDED(hr))
                m_bIOSessionOpen = false;
            else
                log.Log(kLogFail, __LINE__, u"Failed CloseSession() in LazyIOSessionUnlock hr = 0x%08X", hr);
        } else {
            log.Log(kLogInfo, __LINE__, u"Session idle delay reached but session not locked, do nothing");
        }
    }
}

bool CRestScan2::IsIOSessionOpen() {
    std::lock_guard<std::mutex> guard(m_ioLock);
    return m_bIOSessionOpen;
}

LONG CRestScan2::IOSessionLockCount() {
    std::lock_guard<std::mutex> guard(m_ioLock);
    return m_lIOSessionLockCount;
}

}  // namespace QVRestScan
