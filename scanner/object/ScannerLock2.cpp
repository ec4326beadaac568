// The scanner lock: a named global semaphore per device, with a process or thread owner and a
// re-entry count.
#include "scanner/object/ScannerLock2.h"

#include "scanner/log2/CallTracer.h"

namespace {

// Full access for the local system account and the Administrators; waiting and releasing only
// for interactive, authenticated, remote-desktop and power users, users and the local service.
constexpr const WCHAR* kScannerLockSddl =
    u"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100002;;;IU)(A;;0x00100002;;;AU)(A;;0x00100002;;;RD)"
    u"(A;;0x00100002;;;PU)(A;;0x00100002;;;BU)(A;;0x00100002;;;LS)";
// The rights every handle to the semaphore is opened with: waiting on it and releasing it, which
// is all that Lock and ReleaseLocked use.
constexpr DWORD kScannerLockAccess = SYNCHRONIZE | SEMAPHORE_MODIFY_STATE;
constexpr DWORD kTraceFlags = LOG2_AREA_LOCK;

typedef BOOL(WINAPI* ConvertSddlFn)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);

// The descriptor of the lock's semaphore, built through advapi32 found at run time; null when
// it cannot be built (the semaphore then gets the default security).
PSECURITY_DESCRIPTOR BuildDescriptor() {
    // advapi32 is loaded at run time. If the library or its export is missing, the result is null
    // and the semaphore gets default security.
    HMODULE advapi = LoadLibraryW(u"advapi32.dll");
    if (!advapi) return nullptr;
    auto convert = reinterpret_cast<ConvertSddlFn>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorW")));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The descriptor the converter returns belongs to the caller; the constructor frees it with
    // LocalFree after creating the semaphore. Unloading advapi32 here leaves that memory valid.
    if (!convert || !convert(kScannerLockSddl, SDDL_REVISION_1, &descriptor, nullptr)) descriptor = nullptr;
    FreeLibrary(advapi);
    return descriptor;
}

// True on NT-family Windows of major version 5 or later. There the semaphore name gets the Global
// prefix, so every logon session of the machine shares one lock per device.
bool GlobalNamespace() {
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    return GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5;
}

// Milliseconds left of `timeoutMs` since `start` (INFINITE stays INFINITE).
DWORD Remaining(DWORD start, DWORD timeoutMs) {
    if (timeoutMs == INFINITE) return INFINITE;
    // Unsigned subtraction survives the tick count wrapping: with start 0xFFFFFF00 and now 0x100,
    // spent is 0x200. With a timeout of 1000 and 1200 spent, the result is 0 and the next wait
    // only polls.
    DWORD spent = GetTickCount() - start;
    return spent >= timeoutMs ? 0 : timeoutMs - spent;
}

}  // namespace

CScannerLock2::CScannerLock2(const WCHAR* logName, const WCHAR* deviceName) {
    if (logName && logName[0]) m_pLog = std::make_unique<CLog2>(logName);
    CHRESULT2 trace(m_pLog.get(), u"CScannerLock2::Constructor", 0, nullptr, kTraceFlags);
    std::u16string name = deviceName ? deviceName : u"";
    // For example, a device name of a\b\0001 keeps 0001, which becomes Global\0001 under the
    // global namespace.
    size_t slash = name.rfind(u'\\');
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    m_semaphoreName = GlobalNamespace() ? u"Global\\" + name : name;
    if (m_pLog) m_pLog->LogMessage(u"Lock Semaphore name is %s", m_semaphoreName.c_str());

    PSECURITY_DESCRIPTOR descriptor = BuildDescriptor();
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // The semaphore has count 1 and maximum 1, so it has one holder at a time. When it already
    // exists, the existing semaphore is opened and GetLastError reports that it existed.
    m_hSemaphore = CreateSemaphoreExW(descriptor ? &attributes : nullptr, 1, 1, m_semaphoreName.c_str(), 0,
                                      kScannerLockAccess);
    DWORD error = GetLastError();
    if (error != ERROR_SUCCESS) trace = HRESULT_FROM_WIN32(error);  // recorded only
    if (descriptor) LocalFree(static_cast<HLOCAL>(descriptor));
    // This event is manual reset and starts signalled, because no PROCESS attempt is running yet.
    m_hAttemptDone = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

CScannerLock2::~CScannerLock2() {
    {
        CHRESULT2 trace(m_pLog.get(), u"CScannerLock2::Destructor", 0, nullptr, kTraceFlags);
        CAutoCriticalSection guard(&m_section);
        // One level is taken down under the section, as Unlock does, before the handles close.
        UnlockLocked();
        if (m_hSemaphore) CloseHandle(m_hSemaphore);
        m_hSemaphore = nullptr;
        if (m_hAttemptDone) CloseHandle(m_hAttemptDone);
        m_hAttemptDone = nullptr;
    }
    // The log goes last, after the trace object of the inner block has written its exit line
    // through it.
    m_pLog.reset();
}

bool CScannerLock2::Lock(LONG lockType, DWORD timeoutMs) {
    CHRESULT2 trace(m_pLog.get(), u"CScannerLock2::Lock", 0, nullptr, kTraceFlags);
    if (lockType != SCANNER_LOCK_PROCESS && lockType != SCANNER_LOCK_THREAD) {
        trace = E_INVALIDARG;
        return false;
    }
    // The start time is taken once, so every retry of the loop waits only for what is left of the
    // one timeout.
    const DWORD start = GetTickCount();
    const DWORD process = GetCurrentProcessId();
    const DWORD thread = GetCurrentThreadId();
    for (;;) {
        m_section.Enter();
        if (m_pLog)
            m_pLog->LogMessage(u"Using Session locking:  Requested Lock type = %s, Current LockCount = %d",
                               lockType == SCANNER_LOCK_PROCESS ? u"PROCESS" : u"THREAD", m_lLockCount);
        if (m_lLockCount > 0) {
            // A held lock is re-entered only with the same type. Asking for the other type fails
            // at once and does not wait.
            if (lockType != m_lLockType) {
                if (m_pLog) m_pLog->LogText(u"Requested lock type does not match original lock, returning failure");
                m_section.Leave();
                trace = E_FAIL;
                return false;
            }
            // A held PROCESS lock belongs to this process, so any of its threads re-enters it. A
            // THREAD lock is re-entered only by the thread that owns it.
            if (lockType == SCANNER_LOCK_PROCESS || m_dwOwnerThread == thread) {
                ++m_lLockCount;
                if (m_pLog) m_pLog->LogMessage(u"Lock obtained, new LockCount = %d", m_lLockCount);
                m_section.Leave();
                return true;
            }
            // A THREAD request from another thread falls through to wait for the semaphore. It
            // gets the semaphore only if the owner releases it within the timeout.
            if (m_pLog)
                m_pLog->LogMessage(u"Lock Failed, calling thread (%lx) != locking thread (%lx)", thread,
                                   m_dwOwnerThread);
        } else if (lockType == SCANNER_LOCK_PROCESS && m_bProcessAttempt) {
            // Another thread of this process is taking the semaphore for a PROCESS lock: join
            // its attempt rather than wait for the semaphore this process is about to hold.
            m_section.Leave();
            // The thread waits for the other thread's attempt and then loops to check again. A
            // successful attempt lets it re-enter, and a failed one lets it try the semaphore
            // itself. A timed-out or failed wait ends with false.
            DWORD wait = WaitForSingleObject(m_hAttemptDone, Remaining(start, timeoutMs));
            if (wait != WAIT_OBJECT_0) break;
            continue;
        }
        // Only a PROCESS request on a free lock marks an attempt for others to join. THREAD
        // requests always wait on their own.
        bool attempt = lockType == SCANNER_LOCK_PROCESS && m_lLockCount == 0;
        if (attempt) {
            m_bProcessAttempt = true;
            ResetEvent(m_hAttemptDone);
        }
        m_section.Leave();

        // The wait happens outside the section, so other calls on this lock go on while it blocks.
        // A null semaphore, when creation failed, counts as a failed wait.
        DWORD wait = m_hSemaphore ? WaitForSingleObject(m_hSemaphore, Remaining(start, timeoutMs)) : WAIT_FAILED;

        CAutoCriticalSection guard(&m_section);
        // The attempt ends under the section whatever the wait returned, which wakes the threads
        // that joined it.
        if (attempt) {
            m_bProcessAttempt = false;
            SetEvent(m_hAttemptDone);
        }
        if (wait != WAIT_OBJECT_0) break;
        // Only one holder can return from the semaphore wait, so the count goes from 0 to 1 and
        // the owner ids are this caller's.
        m_dwOwnerProcess = process;
        m_dwOwnerThread = thread;
        ++m_lLockCount;
        m_lLockType = lockType;
        if (m_pLog)
            m_pLog->LogMessage(u"Lock obtained, PID (%lx), TID (%lx), new lockcount = %d", process, thread,
                               m_lLockCount);
        return true;
    }
    // This is reached when a wait times out or fails, either for the semaphore or for another
    // thread's attempt.
    if (m_pLog) m_pLog->LogText(LOG2_CLASS_ERROR | LOG2_AREA_MESSAGE, u"Error:  Lock wait failed");
    trace = E_FAIL;
    return false;
}

bool CScannerLock2::Unlock() {
    CHRESULT2 trace(m_pLog.get(), u"CScannerLock2::Unlock", 0, nullptr, kTraceFlags);
    CAutoCriticalSection guard(&m_section);
    bool released = UnlockLocked();
    if (!released) trace = E_FAIL;
    return released;
}

bool CScannerLock2::UnlockLocked() {
    if (m_lLockCount == 0) {
        if (m_pLog) m_pLog->LogText(u"Unlock called and LockCount is already 0");
        return false;
    }
    // A PROCESS lock may be taken down by any thread of its process, a THREAD lock only by its own
    // thread.
    if (m_lLockType == SCANNER_LOCK_PROCESS && m_dwOwnerProcess != GetCurrentProcessId()) {
        if (m_pLog)
            m_pLog->LogMessage(u"Error - current PID (%lx) doesn't match lock PID (%lx)", GetCurrentProcessId(),
                               m_dwOwnerProcess);
        return false;
    }
    if (m_lLockType == SCANNER_LOCK_THREAD && m_dwOwnerThread != GetCurrentThreadId()) {
        if (m_pLog)
            m_pLog->LogMessage(u"Error - current TID (%lx) doesn't match lock TID (%lx)", GetCurrentThreadId(),
                               m_dwOwnerThread);
        return false;
    }
    // Until the last level the semaphore stays held. For example, a count of 2 becomes 1 and the
    // call returns true.
    if (--m_lLockCount > 0) {
        if (m_pLog) m_pLog->LogMessage(u"Unlock succeeded, lockcount is %d", m_lLockCount);
        return true;
    }
    return ReleaseLocked();
}

bool CScannerLock2::ReleaseLocked() {
    if (m_pLog) m_pLog->LogText(u"Unlock - Releasing Lock Semaphores");
    // Without a handle nothing is released. The owner, count and type are reset even when the
    // release fails, so the lock is no longer marked held.
    bool released = m_hSemaphore && ReleaseSemaphore(m_hSemaphore, 1, nullptr);
    if (!released && m_pLog) m_pLog->LogMessage(u"Unlock - release failed 0x%08X", HRESULT_FROM_WIN32(GetLastError()));
    m_dwOwnerProcess = 0;
    m_dwOwnerThread = 0;
    m_lLockCount = 0;
    m_lLockType = SCANNER_LOCK_NONE;
    return released;
}

bool CScannerLock2::ReleaseAll() {
    CHRESULT2 trace(m_pLog.get(), u"CScannerLock2::Unlock", 0, nullptr, kTraceFlags);
    CAutoCriticalSection guard(&m_section);
    // The session table is per process, so a held lock of this session is this process's.
    if (m_lLockCount == 0 || m_dwOwnerProcess != GetCurrentProcessId()) return false;
    return ReleaseLocked();
}

bool CScannerLock2::IsLocked() {
    CAutoCriticalSection guard(&m_section);
    return m_lLockCount != 0;
}

bool CScannerLock2::IsLockedByCaller() {
    CAutoCriticalSection guard(&m_section);
    if (m_lLockCount == 0) return false;
    // For a THREAD lock the owning thread must be the caller. For a PROCESS lock the owning
    // process must be the caller's.
    if (m_lLockType == SCANNER_LOCK_THREAD) return m_dwOwnerThread == GetCurrentThreadId();
    return m_dwOwnerProcess == GetCurrentProcessId();
}

LONG CScannerLock2::GetLockCount() {
    CAutoCriticalSection guard(&m_section);
    return m_lLockCount;
}

LONG CScannerLock2::GetLockType() {
    CAutoCriticalSection guard(&m_section);
    return m_lLockType;
}
