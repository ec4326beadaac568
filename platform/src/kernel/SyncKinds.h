// The kinds behind event, mutex and semaphore handles (inside the platform layer): one interface
// each, implemented in-process (unnamed) and in shared memory (named).
#pragma once

#include "WaitHub.h"

namespace plat {

// Thread-safe through the wait lock: every member is called with it held.
class EventBase : public Waitable {
public:
    const char* Kind() const override { return "event"; }
    virtual void SetLocked() = 0;
    virtual void ResetLocked() = 0;
};

class MutexBase : public Waitable {
public:
    const char* Kind() const override { return "mutex"; }
    // ERROR_SUCCESS, or ERROR_NOT_OWNER when `thread` does not own it.
    virtual DWORD ReleaseLocked(ThreadRecord& thread) = 0;
};

class SemaphoreBase : public Waitable {
public:
    const char* Kind() const override { return "semaphore"; }
    // ERROR_SUCCESS, or ERROR_TOO_MANY_POSTS (count unchanged) past the maximum.
    virtual DWORD ReleaseLocked(LONG count, LONG* previous) = 0;
};

// Named objects (NamedObjects.cpp). Each returns the object, or null with *error set; *existed
// tells whether the name was already in use. `create` false: open only.
std::shared_ptr<EventBase> NamedEvent(const std::u16string& name, bool create, bool manualReset, bool initialState,
                                      bool* existed, DWORD* error);
std::shared_ptr<MutexBase> NamedMutex(const std::u16string& name, bool create, bool* existed, DWORD* error);
std::shared_ptr<SemaphoreBase> NamedSemaphore(const std::u16string& name, bool create, LONG initialCount,
                                              LONG maximumCount, bool* existed, DWORD* error);

}  // namespace plat
