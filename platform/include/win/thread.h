// Threads and the process: last error, ids, pseudo handles, CloseHandle/DuplicateHandle and
// CreateThread with waitable thread handles.
#pragma once

#include "win/types.h"

#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFFu)
#define THREAD_QUERY_INFORMATION 0x0040u
#define THREAD_SUSPEND_RESUME 0x0002u

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

// Per thread.
DWORD GetLastError();
void SetLastError(DWORD error);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Pseudo handles: GetCurrentProcess() is (HANDLE)-1, GetCurrentThread() is (HANDLE)-2. They need no
// closing; DuplicateHandle turns the thread one into a real, waitable handle.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

// Removes the handle from the table (every kind); an unknown handle fails with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE object);
// Within this process only: another process handle fails with ERROR_CALL_NOT_IMPLEMENTED. Access
// masks are not kept, so the new handle always has the source's access.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);

// The security attributes are accepted and ignored; the stack size is a minimum.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// Starts a thread made with CREATE_SUSPENDED; returns the previous suspend count (0 or 1). Suspending
// a running thread is not possible here: SuspendThread fails with ERROR_CALL_NOT_IMPLEMENTED.
DWORD ResumeThread(HANDLE thread);
DWORD SuspendThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then the value its routine returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);
// The id of a process: of GetCurrentProcess's pseudo handle or of a child's handle
// (CreateProcessW); anything else fails with ERROR_INVALID_HANDLE (0).
DWORD GetProcessId(HANDLE process);

// The C runtime's thread start: the same thread as CreateThread, the handle as an integer (0 on
// failure).
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*), void* parameter,
                         unsigned initFlag, unsigned* threadId);
