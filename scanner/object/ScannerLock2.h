// CScannerLock2: the cross-process scanner lock of one device: a named global semaphore of count
// 1, held by one process (PROCESS lock) or one thread (THREAD lock) at a time, re-entered by its
// holder and counted.
//
// Thread-safe: the owner ids, count and type are guarded by the lock's critical section; waits
// for the semaphore happen outside it. Threads of one process asking for a PROCESS lock together
// share one wait for the semaphore: while a thread of the process is taking it, the others wait
// for that attempt and then join the lock (or take their own turn at the semaphore when the
// attempt failed), so no thread of a process waits for a semaphore its own process holds.
#pragma once

#include <windows.h>

#include "scanner/log2/Log2.h"
#include "scanner/log2/LockPrimitives.h"

#include <memory>
#include <string>

constexpr LONG SCANNER_LOCK_NONE = -1;
constexpr LONG SCANNER_LOCK_PROCESS = 0;
constexpr LONG SCANNER_LOCK_THREAD = 1;

class CScannerLock2 {
public:
    // `logName`: the name of the scanner object's log settings (the lock logs through a CLog2
    // of its own with that name; null or empty: no log). `deviceName`: the device index (the
    // semaphore is named by the text after its last backslash, in the Global namespace).
    CScannerLock2(const WCHAR* logName, const WCHAR* deviceName);
    virtual ~CScannerLock2();
    CScannerLock2(const CScannerLock2&) = delete;
    CScannerLock2& operator=(const CScannerLock2&) = delete;

    // Takes (or re-enters) the lock: type SCANNER_LOCK_PROCESS or SCANNER_LOCK_THREAD, waiting
    // up to `timeoutMs` (INFINITE allowed) for the semaphore.
    bool Lock(LONG lockType, DWORD timeoutMs);
    // One level down; the last level releases the semaphore. False when the lock is free, held
    // by another process, or a THREAD lock of another thread; else the release's result.
    bool Unlock();
    // Releases the lock whatever its count and, for a THREAD lock, whichever thread of this
    // process holds it: the session that owns the lock is being closed. False when it was free.
    bool ReleaseAll();
    bool IsLocked();
    // Held and, for a THREAD lock, by the calling thread (a PROCESS lock is every thread's).
    bool IsLockedByCaller();

    const std::u16string& GetSemaphoreName() const { return m_semaphoreName; }
    LONG GetLockCount();
    LONG GetLockType();

private:
    bool UnlockLocked();
    bool ReleaseLocked();

    std::u16string m_semaphoreName;
    HANDLE m_hSemaphore = nullptr;
    DWORD m_dwOwnerProcess = 0;
    DWORD m_dwOwnerThread = 0;
    LONG m_lLockCount = 0;
    LONG m_lLockType = SCANNER_LOCK_NONE;
    CCriticalSection2 m_section;
    std::unique_ptr<CLog2> m_pLog;
    // A thread of this process is waiting for the semaphore for a PROCESS lock; other threads
    // asking for one wait for m_hAttemptDone instead (manual reset, set when no attempt runs).
    bool m_bProcessAttempt = false;
    HANDLE m_hAttemptDone = nullptr;
};
