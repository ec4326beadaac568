// Scripting and watching the stand-in Task Scheduler 2.0 (win/taskschd.h), for tests and the host
// programs. The service is the in-process server library winplat_taskschd, registered under
// CLSID_TaskScheduler like any COM server (RegisterServer). It keeps one root folder "\" of
// registered tasks under the platform root (<root>/tasks/, one file per task), so a task left
// behind is visible to every process on the root. A task runs nothing: its runs are counted and
// its state follows the script (with QV_SHELL_OPEN=xdg-open, exec arguments that are one http or
// https address also go to the person's xdg-open). Thread-safe.
#pragma once

#include <windows.h>

#include "win/taskschd.h"

#include <string>
#include <vector>

namespace plat::tasks {

// How a task that is run goes on, for every process on the root: its state reads (get_State)
// after Run see TASK_STATE_QUEUED until the `startsAtRead`-th read, which is the first to see
// TASK_STATE_RUNNING (1: at once; 0: it never starts), and TASK_STATE_READY again after
// `runsForReads` reads that saw it running (0: it runs on).
struct RunScript {
    DWORD startsAtRead = 1;
    DWORD runsForReads = 0;
};
void SetRunScript(const RunScript& script);

// The calls a program makes to define, register, run, watch and delete a task.
enum class Step {
    Create,                        // the class factory's CreateInstance
    Connect,                       // ITaskService::Connect
    GetFolder,                     // ITaskService::GetFolder
    NewTask,                       // ITaskService::NewTask
    GetSettings,                   // ITaskDefinition::get_Settings
    PutDisallowStartIfOnBatteries, // ITaskSettings::put_DisallowStartIfOnBatteries
    GetPrincipal,                  // ITaskDefinition::get_Principal
    PutRunLevel,                   // IPrincipal::put_RunLevel
    GetActions,                    // ITaskDefinition::get_Actions
    CreateAction,                  // IActionCollection::Create
    ExecAction,                    // an action asked for IExecAction
    PutPath,                       // IExecAction::put_Path
    PutArguments,                  // IExecAction::put_Arguments
    Register,                      // ITaskFolder::RegisterTaskDefinition
    Run,                           // IRegisteredTask::Run
    GetState,                      // IRegisteredTask::get_State
    DeleteTask,                    // ITaskFolder::DeleteTask
};
// From its `fromCall`-th call in a process on (1: every call) the step fails with `hr` (a failure
// code) and does nothing else. Kept in the root for every process; the counting is per process.
void FailStep(Step step, HRESULT hr, DWORD fromCall = 1);

// Forgets the run script and the failing steps (the registered tasks stay).
void ResetScript();

// A registered task as the folder keeps it.
struct Task {
    std::u16string name{};
    std::u16string path{}, arguments{};  // its exec action (the first, when there are several)
    DWORD actions = 0;                   // exec actions in its definition
    LONG flags = 0;                      // of the registration (TASK_CREATE_OR_UPDATE...)
    VARTYPE userType = VT_EMPTY;         // the registration's user variant, its text below
    std::u16string user{};
    VARTYPE passwordType = VT_EMPTY, sddlType = VT_EMPTY;
    TASK_LOGON_TYPE logonType = TASK_LOGON_NONE;
    TASK_RUNLEVEL_TYPE runLevel = TASK_RUNLEVEL_LUA;
    bool disallowStartIfOnBatteries = true;  // the settings' default
    DWORD runs = 0;                          // IRegisteredTask::Run calls
};
// The tasks registered on this root now, ordered by name.
std::vector<Task> RegisteredTasks();
// What the folder was asked so far on this root, in order: "Register <name>", "Run <name>",
// "Delete <name>" (successful calls only).
std::vector<std::u16string> FolderLog();

// Stand-in objects alive in this process (services, folders, definitions, settings, principals,
// action collections, actions, registered tasks).
LONG LiveObjects();

// Registers the server library (a host path) under CLSID_TaskScheduler in the registry of the
// current platform root (InprocServer32). A Windows error.
DWORD RegisterServer(const std::u16string& libraryPath);

// The class object of CLSID_TaskScheduler (what the server library's DllGetClassObject hands out).
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace plat::tasks
