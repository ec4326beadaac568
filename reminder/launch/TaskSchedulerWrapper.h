// The one-shot scheduled task: one program run once, at once, as the account that the command
// line's "user" switch names, through Task Scheduler 2.0.
#pragma once

#include <windows.h>

#include "win/atlcomptr.h"
#include "win/taskschd.h"

#include <string>

namespace QVSetupUtils {

// Every operation returns the low 16 bits of the last COM result it saw: 0 on success.
class ITaskSchedulerWrapper {
public:
    // Connects to Task Scheduler and prepares an empty definition for the task of that name.
    virtual int InitializeScheduler(const std::u16string& taskName) = 0;
    // Adds the exec action to the prepared definition (arguments only when not empty).
    virtual int CreateExecAction(const std::u16string& path, const std::u16string& arguments) = 0;
    // Registers the task for the account, runs it, waits until it has started (at most about 5 s
    // with `startTimeout`) and, with `wait`, until it has ended, and deletes it. A task that does
    // not start in time stays registered: it may still start.
    virtual int Run(bool wait, bool startTimeout) = 0;
    // The whole cycle for a task named after the program and a new GUID; the definition and the
    // folder are released again whatever happened.
    virtual int RunExecActionImmediately(const std::u16string& path, const std::u16string& arguments,
                                         bool wait) = 0;

protected:
    ~ITaskSchedulerWrapper() = default;
};

// States: idle (no folder, no definition) -> prepared (InitializeScheduler) -> action added
// (CreateExecAction) -> registered and run (Run) -> deleted -> idle when RunExecActionImmediately
// releases the references. Blocks its caller while it waits. Thread-bound: the thread that uses
// it has COM initialised.
class CTaskSchedulerWrapper : public ITaskSchedulerWrapper {
public:
    CTaskSchedulerWrapper() = default;
    ~CTaskSchedulerWrapper() = default;
    CTaskSchedulerWrapper(const CTaskSchedulerWrapper&) = delete;
    CTaskSchedulerWrapper& operator=(const CTaskSchedulerWrapper&) = delete;

    int InitializeScheduler(const std::u16string& taskName) override;
    int CreateExecAction(const std::u16string& path, const std::u16string& arguments) override;
    int Run(bool wait, bool startTimeout) override;
    int RunExecActionImmediately(const std::u16string& path, const std::u16string& arguments, bool wait) override;

private:
    CComPtr<ITaskFolder> m_pFolder;
    CComPtr<ITaskDefinition> m_pDefinition;
    std::u16string m_taskName;
};

// The program's one task object (the URL launcher's), built at start and released at exit.
extern CTaskSchedulerWrapper g_TaskSchedulerWrapper;

}  // namespace QVSetupUtils
