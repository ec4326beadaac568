// The lock primitives of the driver log and the scanner object: a critical section, its scoped
// lock, and the cross-process lock of one log file.
#pragma once

#include <windows.h>

#include "scanner/log2/Log2Namespace.h"

#include <string>

QV_LOG2_BEGIN

// A critical section (recursive, as on Windows). Thread-safe.
class CCriticalSection2 {
public:
    CCriticalSection2();
    virtual ~CCriticalSection2();
    CCriticalSection2(const CCriticalSection2&) = delete;
    CCriticalSection2& operator=(const CCriticalSection2&) = delete;

    void Enter();
    void Leave();

private:
    CRITICAL_SECTION m_section;
};

// Holds a CCriticalSection2 for its own lifetime. Thread-bound.
class CAutoCriticalSection {
public:
    explicit CAutoCriticalSection(CCriticalSection2* section);
    virtual ~CAutoCriticalSection();
    CAutoCriticalSection(const CAutoCriticalSection&) = delete;
    CAutoCriticalSection& operator=(const CAutoCriticalSection&) = delete;

private:
    CCriticalSection2* m_pSection;
};

// The lock of one file across threads and processes: a named mutex whose name is the file path
// with every backslash and colon removed ("D:\Logs\scan.log" -> "DLogsscan.log"), in the caller's
// session namespace. A mutex rather than a semaphore, so that a holder that died without
// unlocking hands the lock on (abandoned) instead of stalling every later writer for ever.
// Lock and Unlock belong to one thread (the mutex is owned by the thread that took it);
// thread-bound.
class CLockableResource {
public:
    // A missing or empty path creates nothing, and every Lock fails.
    explicit CLockableResource(const WCHAR* path);
    virtual ~CLockableResource();
    CLockableResource(const CLockableResource&) = delete;
    CLockableResource& operator=(const CLockableResource&) = delete;

    // Waits up to `timeout` ms (INFINITE allowed); a lock left by a holder that died counts as
    // taken. False on a time-out or a failed wait.
    bool Lock(DWORD timeout);
    // Releases a lock this process took through this object; otherwise does nothing and returns
    // false.
    bool Unlock();

    // The mutex name for a path (backslashes and colons removed).
    static std::u16string NameForPath(const WCHAR* path);

private:
    HANDLE m_hMutex = nullptr;
    DWORD m_dwOwnerProcess = 0;
};

QV_LOG2_END
