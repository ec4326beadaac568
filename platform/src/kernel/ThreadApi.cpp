// Threads and handles: last error, ids, pseudo handles, CloseHandle, DuplicateHandle, CreateThread.
#include <windows.h>

#include "WaitHub.h"
#include "../process/ProcessObject.h"
#include "platform/handles.h"

#include <new>
#include <pthread.h>
#include <unistd.h>

namespace {

// Each thread keeps its own last error, starting at 0, so SetLastError on one thread never changes
// another thread's GetLastError.
thread_local DWORD t_lastError = 0;

// The pseudo handles -1 and -2 are never put in the handle table, so each function that takes a
// handle tests for them before any lookup.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// What a new thread gets from CreateThread; the thread frees it.
struct StartBlock {
    std::shared_ptr<plat::ThreadRecord> record;
    std::shared_ptr<plat::ThreadObject> object;
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
};

// Takes ownership of the block, so it is freed when this function returns. It publishes the tid
// under the wait lock, which releases CreateThread's wait, then holds while suspended until
// ResumeThread clears the flag.
void* ThreadMain(void* argument) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(argument));
    plat::ThreadRecord* record = block->record.get();
    plat::AdoptThreadRecord(block->record);
    {
        auto lock = plat::LockWaits();
        // CreateThread waits on the same condition until tid is non-zero; a suspended thread still
        // gets this far, so its id is known at creation.
        block->object->tid = record->tid;
        block->object->resumed.notify_all();
        while (block->object->suspended) block->object->resumed.wait(lock);
    }
    // The start routine runs without the wait lock.
    DWORD code = block->start(block->parameter);
    auto lock = plat::LockWaits();
    // The exit code is stored before FinishThreadLocked sets ended, so a reader holding the lock
    // never sees ended with STILL_ACTIVE. The thread-exit call to FinishThreadLocked later finds
    // the record finished and returns early.
    block->object->exitCode = code;
    plat::FinishThreadLocked(*record);
    return nullptr;
}

std::shared_ptr<plat::ThreadObject> LookupThread(HANDLE handle) {
    if (handle == kCurrentThread) return plat::CurrentThreadObject();
    return plat::LookupHandleAs<plat::ThreadObject>(handle);
}

struct BeginThreadBlock {
    unsigned(WINAPI* start)(void*);
    void* parameter;
};

DWORD WINAPI BeginThreadRoutine(LPVOID argument) {
    // The block is copied and freed before the routine runs, and the routine's unsigned result is
    // returned as the thread's DWORD exit code.
    BeginThreadBlock block = *static_cast<BeginThreadBlock*>(argument);
    delete static_cast<BeginThreadBlock*>(argument);
    return block.start(block.parameter);
}

}  // namespace

namespace plat {

// The record holds the object only weakly: once every holder drops it, the next call makes a fresh
// object with ended false.
std::shared_ptr<ThreadObject> CurrentThreadObject() {
    ThreadRecord& record = CurrentThreadRecord();
    auto lock = LockWaits();
    auto object = record.object.lock();
    if (!object) {
        object = std::make_shared<ThreadObject>();
        object->tid = record.tid;
        record.object = object;
    }
    return object;
}

std::shared_ptr<Waitable> LookupWaitable(HANDLE handle) {
    if (handle == kCurrentThread) return CurrentThreadObject();
    return LookupHandleAs<Waitable>(handle);
}

}  // namespace plat

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

DWORD GetCurrentThreadId() { return plat::CurrentThreadRecord().tid; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

HANDLE GetCurrentProcess() { return kCurrentProcess; }

HANDLE GetCurrentThread() { return kCurrentThread; }

// Closing a pseudo handle always succeeds. Null or a handle that is not in the table fails with
// ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE object) {
    if (object == kCurrentProcess || object == kCurrentThread) return TRUE;
    if (object == nullptr || !plat::RemoveHandle(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, DWORD options) {
    if (sourceProcess != kCurrentProcess || targetProcess != kCurrentProcess) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    // A null target is allowed only with DUPLICATE_CLOSE_SOURCE, which then just closes the
    // source.
    if (!target && !(options & DUPLICATE_CLOSE_SOURCE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<plat::KernelObject> object =
        source == kCurrentThread ? plat::CurrentThreadObject() : plat::LookupHandle(source);
    if (!object) {
        // When nothing is found, the current-process pseudo handle reports
        // ERROR_CALL_NOT_IMPLEMENTED and anything else ERROR_INVALID_HANDLE.
        SetLastError(source == kCurrentProcess ? ERROR_CALL_NOT_IMPLEMENTED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The local shared_ptr keeps the object alive across the removal, so close-and-duplicate
    // yields a working new handle.
    if (options & DUPLICATE_CLOSE_SOURCE) plat::RemoveHandle(source);
    if (target) *target = plat::InsertHandle(std::move(object));
    return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES /*attributes*/, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto block = std::make_unique<StartBlock>();
    block->record = plat::MakeThreadRecord();
    block->object = std::make_shared<plat::ThreadObject>();
    block->start = start;
    block->parameter = parameter;
    block->object->suspended = (creationFlags & CREATE_SUSPENDED) != 0;
    // A suspended thread joins the clock only in ResumeThread, so pendingRecord keeps its record
    // until then.
    if (block->object->suspended) block->object->pendingRecord = block->record;
    block->record->object = block->object;
    std::shared_ptr<plat::ThreadObject> object = block->object;
    plat::ThreadRecord* record = block->record.get();
    {
        auto lock = plat::LockWaits();
        // A running thread joins the clock before pthread_create, so the clock counts it from its
        // first instruction.
        if (!object->suspended) plat::JoinClockLocked(*record);
    }

    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    constexpr SIZE_T kDefaultStack = 8u << 20;
    // Only sizes above 8 MiB are applied, rounded up to 64 KiB: 9,000,000 becomes 9,043,968.
    // Smaller requests keep the default stack.
    if (stackSize > kDefaultStack) ::pthread_attr_setstacksize(&attr, (stackSize + 0xFFFF) & ~SIZE_T(0xFFFF));
    pthread_t thread;
    // On success the new thread owns the block; on failure it is deleted below.
    StartBlock* raw = block.release();
    int rc = ::pthread_create(&thread, &attr, ThreadMain, raw);
    ::pthread_attr_destroy(&attr);
    auto lock = plat::LockWaits();
    if (rc != 0) {
        delete raw;
        // This undoes the join made above, and does nothing for a suspended thread, which never
        // joined.
        plat::LeaveClockLocked(*record);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    while (object->tid == 0) object->resumed.wait(lock);
    if (threadId) *threadId = object->tid;
    lock.unlock();
    // The handle is inserted after the wait lock is released.
    return plat::InsertHandle(object);
}

// Returns the earlier suspend count, which is only ever 1 or 0: a second ResumeThread returns 0.
DWORD ResumeThread(HANDLE thread) {
    auto object = LookupThread(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    auto lock = plat::LockWaits();
    if (!object->suspended) return 0;
    object->suspended = false;
    // It joins the clock here, under the same lock as its start, so time cannot move in between.
    if (object->pendingRecord) plat::JoinClockLocked(*object->pendingRecord);
    object->pendingRecord.reset();
    object->resumed.notify_all();
    return 1;
}

DWORD SuspendThread(HANDLE thread) {
    // Suspending is never done: a known handle gets ERROR_CALL_NOT_IMPLEMENTED, an unknown one
    // ERROR_INVALID_HANDLE.
    SetLastError(LookupThread(thread) ? ERROR_CALL_NOT_IMPLEMENTED : ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto object = LookupThread(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!exitCode) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    auto lock = plat::LockWaits();
    *exitCode = object->ended ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
    auto object = LookupThread(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto lock = plat::LockWaits();
    return object->tid;
}

DWORD GetProcessId(HANDLE process) {
    if (process == kCurrentProcess) return GetCurrentProcessId();
    if (auto object = plat::LookupHandleAs<plat::ProcessObject>(process)) return static_cast<DWORD>(object->pid);
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

uintptr_t _beginthreadex(void* /*security*/, unsigned stackSize, unsigned(WINAPI* start)(void*), void* parameter,
                         unsigned initFlag, unsigned* threadId) {
    if (!start) return 0;
    auto* block = new (std::nothrow) BeginThreadBlock{start, parameter};
    if (!block) return 0;
    DWORD id = 0;
    // Only the CREATE_SUSPENDED bit of initFlag is passed on. Once the thread runs,
    // BeginThreadRoutine frees the block; if creation fails it is freed here.
    HANDLE handle = CreateThread(nullptr, stackSize, BeginThreadRoutine, block, initFlag & CREATE_SUSPENDED, &id);
    if (!handle) {
        delete block;
        return 0;
    }
    if (threadId) *threadId = id;
    return reinterpret_cast<uintptr_t>(handle);
}
