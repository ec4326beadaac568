// The kernel object behind a process handle (inside the platform layer): a child process started
// by CreateProcessW, signalled when it has ended. Thread-safe through the wait lock.
#pragma once

#include "../kernel/WaitHub.h"

#include <sys/types.h>

namespace plat {

class ProcessObject : public Waitable {
public:
    const char* Kind() const override { return "process"; }
    bool IsSignaledFor(const ThreadRecord&) override { return ended; }
    AcquireResult TryAcquire(ThreadRecord&) override {
        return ended ? AcquireResult::Acquired : AcquireResult::NotSignaled;
    }
    void Undo(ThreadRecord&, AcquireResult) override {}

    pid_t pid = 0;  // set before the handle is published, then constant
    // Under the wait lock.
    bool ended = false;
    DWORD exitCode = 259;  // STILL_ACTIVE
    bool terminated = false;
    DWORD terminateCode = 0;  // the code TerminateProcess asked for
};

}  // namespace plat
