// The stand-in Task Scheduler's state under the platform root: the root folder's tasks (one file
// each), the folder's log and the script; the per-process step counts. Reentrant.
#pragma once

#include "platform/taskseed.h"

namespace plat::tasks {

// True when the step fails at this call (its failure in `hr`); counts the call.
bool StepFails(Step step, HRESULT& hr);
RunScript CurrentRunScript();

// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or ERROR_FILENAME_EXCED_RANGE (a name too long to keep).
DWORD LoadTask(const std::u16string& name, Task& task);
DWORD SaveTask(const Task& task);
DWORD RemoveTask(const std::u16string& name);
void LogFolder(const std::u16string& entry);

}  // namespace plat::tasks
