// The stand-in Task Scheduler 2.0: the task service, its root folder, task definitions with
// settings, principal and exec actions, and registered tasks whose state follows the root's script
// (platform/taskseed.h). Each call named by taskseed.h's steps may be scripted to fail.
#include <windows.h>

#include "../com/StandInServer.h"
#include "../shell/ShellScript.h"
#include "TaskStore.h"
#include "win/taskschd.h"

#include <atomic>
#include <new>
#include <vector>

#ifndef SCHED_E_MISSINGNODE
// This value is used only when the SDK headers lack the name; RegisterTaskDefinition returns it
// when the first action has no path.
#define SCHED_E_MISSINGNODE ((HRESULT)0x80041319u)
#endif
#ifndef ERROR_ONLY_IF_CONNECTED
// Wrapped in an HRESULT by GetFolder and NewTask when Connect has not succeeded.
#define ERROR_ONLY_IF_CONNECTED 1251u
#endif

namespace plat::tasks {
namespace {

// The live-object count shared by every Counted object here and by the class factory built in
// GetClassObject; LiveObjects reads it.
std::atomic<LONG> g_live{0};

// A null BSTR becomes an empty string. The length comes from SysStringLen, so embedded zero units
// are kept.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// The caller owns the new BSTR. A null out gives E_POINTER, and a failed allocation gives
// E_OUTOFMEMORY with *out left null.
HRESULT CopyOut(const std::u16string& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), UINT(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The objects below count themselves among the service's live objects.
class Counted : public com::Counted {
public:
    // Ties each object below to g_live.
    Counted() : com::Counted(g_live) {}
};

using com::HandOut;

// QueryInterface answers IUnknown, IDispatch and the named interface, all through the one IFACE
// pointer; any other IID gets E_NOTIMPL-free E_NOINTERFACE with *object null.
#define QV_TASK_OBJECT(IFACE)                                                             \
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {                    \
        if (!object) return E_POINTER;                                                    \
        *object = nullptr;                                                                \
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_##IFACE)         \
            return HandOut(static_cast<IFACE*>(this), object);                            \
        return E_NOINTERFACE;                                                             \
    }                                                                                     \
    QV_STANDIN_COUNTING                                                                   \
    QV_STANDIN_DISPATCH

class Settings : public ITaskSettings, Counted {
public:
    // Only DisallowStartIfOnBatteries is kept; every other setting returns E_NOTIMPL. The value
    // starts as VARIANT_TRUE, and RegisterTaskDefinition copies it into the stored task.
    QV_TASK_OBJECT(ITaskSettings)
    VARIANT_BOOL disallowStartIfOnBatteries = VARIANT_TRUE;

    STDMETHODIMP get_DisallowStartIfOnBatteries(VARIANT_BOOL* value) override {
        if (!value) return E_POINTER;
        *value = disallowStartIfOnBatteries;
        return S_OK;
    }
    STDMETHODIMP put_DisallowStartIfOnBatteries(VARIANT_BOOL value) override {
        HRESULT hr = S_OK;
        // When the script fails this step, its HRESULT is returned and the setting keeps its
        // previous value.
        if (StepFails(Step::PutDisallowStartIfOnBatteries, hr)) return hr;
        // Any nonzero value is stored as VARIANT_TRUE, so RegisterTaskDefinition's comparison with
        // VARIANT_FALSE sees only two values.
        disallowStartIfOnBatteries = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP get_AllowDemandStart(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_AllowDemandStart(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_RestartInterval(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_RestartInterval(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_RestartCount(int*) override { return E_NOTIMPL; }
    STDMETHODIMP put_RestartCount(int) override { return E_NOTIMPL; }
    STDMETHODIMP get_MultipleInstances(TASK_INSTANCES_POLICY*) override { return E_NOTIMPL; }
    STDMETHODIMP put_MultipleInstances(TASK_INSTANCES_POLICY) override { return E_NOTIMPL; }
    STDMETHODIMP get_StopIfGoingOnBatteries(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_StopIfGoingOnBatteries(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_AllowHardTerminate(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_AllowHardTerminate(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_StartWhenAvailable(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_StartWhenAvailable(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_XmlText(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_XmlText(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_RunOnlyIfNetworkAvailable(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_RunOnlyIfNetworkAvailable(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_ExecutionTimeLimit(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_ExecutionTimeLimit(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_Enabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_DeleteExpiredTaskAfter(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_DeleteExpiredTaskAfter(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_Priority(int*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Priority(int) override { return E_NOTIMPL; }
    STDMETHODIMP get_Compatibility(TASK_COMPATIBILITY*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Compatibility(TASK_COMPATIBILITY) override { return E_NOTIMPL; }
    STDMETHODIMP get_Hidden(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Hidden(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_IdleSettings(IIdleSettings**) override { return E_NOTIMPL; }
    STDMETHODIMP put_IdleSettings(IIdleSettings*) override { return E_NOTIMPL; }
    STDMETHODIMP get_RunOnlyIfIdle(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_RunOnlyIfIdle(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_WakeToRun(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_WakeToRun(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP get_NetworkSettings(INetworkSettings**) override { return E_NOTIMPL; }
    STDMETHODIMP put_NetworkSettings(INetworkSettings*) override { return E_NOTIMPL; }
};

class Principal : public IPrincipal, Counted {
public:
    // Only the run level is kept; it starts as TASK_RUNLEVEL_LUA and is copied into the stored
    // task at registration.
    QV_TASK_OBJECT(IPrincipal)
    TASK_RUNLEVEL_TYPE runLevel = TASK_RUNLEVEL_LUA;

    STDMETHODIMP get_RunLevel(TASK_RUNLEVEL_TYPE* value) override {
        if (!value) return E_POINTER;
        *value = runLevel;
        return S_OK;
    }
    STDMETHODIMP put_RunLevel(TASK_RUNLEVEL_TYPE value) override {
        HRESULT hr = S_OK;
        // The scripted failure is checked before the value, so it wins even for an out-of-range
        // level.
        if (StepFails(Step::PutRunLevel, hr)) return hr;
        // Only the two run levels the store records are accepted; any other value gives
        // E_INVALIDARG and leaves runLevel as it was.
        if (value != TASK_RUNLEVEL_LUA && value != TASK_RUNLEVEL_HIGHEST) return E_INVALIDARG;
        runLevel = value;
        return S_OK;
    }
    STDMETHODIMP get_Id(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Id(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_DisplayName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_DisplayName(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_UserId(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_UserId(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_LogonType(TASK_LOGON_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP put_LogonType(TASK_LOGON_TYPE) override { return E_NOTIMPL; }
    STDMETHODIMP get_GroupId(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_GroupId(BSTR) override { return E_NOTIMPL; }
};

class ExecAction : public IExecAction, Counted {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Only a request for IExecAction passes through the ExecAction step. IAction, IUnknown and
        // IDispatch bypass it, so a caller that first gets IAction from Create can still be failed
        // here when it asks for IExecAction.
        if (riid == IID_IExecAction) {
            HRESULT hr = S_OK;
            if (StepFails(Step::ExecAction, hr)) return hr;
            return HandOut(static_cast<IExecAction*>(this), object);
        }
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAction)
            return HandOut(static_cast<IExecAction*>(this), object);
        return E_NOINTERFACE;
    }
    QV_STANDIN_COUNTING
    QV_STANDIN_DISPATCH

    std::u16string path, arguments, workingDirectory;

    STDMETHODIMP get_Type(TASK_ACTION_TYPE* type) override {
        if (!type) return E_POINTER;
        *type = TASK_ACTION_EXEC;
        return S_OK;
    }
    STDMETHODIMP get_Path(BSTR* value) override { return CopyOut(path, value); }
    // A scripted failure leaves path unchanged. RegisterTaskDefinition needs the first action's
    // path to be non-empty.
    STDMETHODIMP put_Path(BSTR value) override {
        HRESULT hr = S_OK;
        if (StepFails(Step::PutPath, hr)) return hr;
        path = Text(value);
        return S_OK;
    }
    STDMETHODIMP get_Arguments(BSTR* value) override { return CopyOut(arguments, value); }
    // Only the first action's arguments are stored, and Run passes them to the shell.
    STDMETHODIMP put_Arguments(BSTR value) override {
        HRESULT hr = S_OK;
        if (StepFails(Step::PutArguments, hr)) return hr;
        arguments = Text(value);
        return S_OK;
    }
    STDMETHODIMP get_WorkingDirectory(BSTR* value) override { return CopyOut(workingDirectory, value); }
    STDMETHODIMP put_WorkingDirectory(BSTR value) override {
        // Unlike the path and arguments, there is no scripted step here, and the directory is
        // never copied into the stored task.
        workingDirectory = Text(value);
        return S_OK;
    }
    STDMETHODIMP get_Id(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Id(BSTR) override { return E_NOTIMPL; }
};

class Actions : public IActionCollection, Counted {
public:
    // Holds the exec actions created through Create, in creation order; the first one is what
    // RegisterTaskDefinition stores.
    QV_TASK_OBJECT(IActionCollection)
    ~Actions() override {
        // Releases the reference that items keeps on each action.
        for (ExecAction* action : items) action->Release();
    }
    std::vector<ExecAction*> items;

    STDMETHODIMP get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = LONG(items.size());
        return S_OK;
    }
    STDMETHODIMP Create(TASK_ACTION_TYPE type, IAction** action) override {
        if (!action) return E_POINTER;
        *action = nullptr;
        HRESULT hr = S_OK;
        // The scripted failure comes before the type check, so it is reported for any action type.
        if (StepFails(Step::CreateAction, hr)) return hr;
        if (type != TASK_ACTION_EXEC) return E_NOTIMPL;  // only exec actions are stood in
        auto* exec = new (std::nothrow) ExecAction;
        if (!exec) return E_OUTOFMEMORY;
        // items keeps one reference, which Clear and the destructor release; the AddRef before the
        // action is handed out covers the caller's reference.
        items.push_back(exec);
        exec->AddRef();
        *action = exec;
        return S_OK;
    }
    STDMETHODIMP Clear() override {
        // Drops the collection's references; actions the caller still holds stay alive but are no
        // longer registered.
        for (ExecAction* item : items) item->Release();
        items.clear();
        return S_OK;
    }
    STDMETHODIMP get_Item(LONG, IAction**) override { return E_NOTIMPL; }
    STDMETHODIMP get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP get_XmlText(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_XmlText(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP Remove(VARIANT) override { return E_NOTIMPL; }
    STDMETHODIMP get_Context(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Context(BSTR) override { return E_NOTIMPL; }
};

class Definition : public ITaskDefinition, Counted {
public:
    // Owns one settings, principal and actions object for its whole life. The getters hand out
    // these same objects, so changes made through them are what RegisterTaskDefinition reads
    // directly from the fields.
    QV_TASK_OBJECT(ITaskDefinition)
    Definition() : settings(new Settings), principal(new Principal), actions(new Actions) {}
    ~Definition() override {
        // Releases the references taken by the constructor; objects the caller still holds outlive
        // the definition.
        settings->Release();
        principal->Release();
        actions->Release();
    }
    Settings* settings;
    Principal* principal;
    Actions* actions;

    STDMETHODIMP get_Settings(ITaskSettings** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = S_OK;
        // A scripted failure leaves *out null, so callers can tell it apart from success.
        if (StepFails(Step::GetSettings, hr)) return hr;
        return HandOut(static_cast<ITaskSettings*>(settings), reinterpret_cast<void**>(out));
    }
    STDMETHODIMP get_Principal(IPrincipal** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = S_OK;
        if (StepFails(Step::GetPrincipal, hr)) return hr;
        return HandOut(static_cast<IPrincipal*>(principal), reinterpret_cast<void**>(out));
    }
    STDMETHODIMP get_Actions(IActionCollection** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = S_OK;
        if (StepFails(Step::GetActions, hr)) return hr;
        return HandOut(static_cast<IActionCollection*>(actions), reinterpret_cast<void**>(out));
    }
    STDMETHODIMP get_RegistrationInfo(IRegistrationInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP put_RegistrationInfo(IRegistrationInfo*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Triggers(ITriggerCollection**) override { return E_NOTIMPL; }
    STDMETHODIMP put_Triggers(ITriggerCollection*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Settings(ITaskSettings*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Data(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Data(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP put_Principal(IPrincipal*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Actions(IActionCollection*) override { return E_NOTIMPL; }
    STDMETHODIMP get_XmlText(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_XmlText(BSTR) override { return E_NOTIMPL; }
};

// A task of the root folder; its state after Run follows the run script taken at Run.
class RegisteredTask : public IRegisteredTask, Counted {
public:
    // A registered task named without the leading backslash. Each object tracks its own run
    // separately; the store keeps the task's saved data and run count.
    QV_TASK_OBJECT(IRegisteredTask)
    explicit RegisteredTask(std::u16string name) : m_name(std::move(name)) {}

    STDMETHODIMP get_Name(BSTR* value) override { return CopyOut(m_name, value); }
    STDMETHODIMP get_Path(BSTR* value) override { return CopyOut(u"\\" + m_name, value); }
    STDMETHODIMP Run(VARIANT, IRunningTask** running) override {
        HRESULT hr = S_OK;
        // The scripted failure is checked before anything else, so a failed Run neither counts the
        // run nor changes the state.
        if (StepFails(Step::Run, hr)) return hr;
        // A non-null running pointer ends the call with E_NOTIMPL before the task is loaded, so
        // only callers that pass null actually run the task.
        if (running) {
            *running = nullptr;
            return E_NOTIMPL;  // running-task objects are not stood in
        }
        Task task;
        // Reloads from the store, so a task deleted since GetTask or registration fails here with
        // its Win32 error.
        if (DWORD error = LoadTask(m_name, task); error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
        ++task.runs;
        SaveTask(task);
        LogFolder(u"Run " + m_name);
        // The run script is taken now, and later changes to it do not affect this run; m_reads
        // restarts so get_State counts reads from this Run.
        m_script = CurrentRunScript();
        m_started = true;
        m_reads = 0;
        // The task's stored arguments go to plat::shell::OpenForPerson only when at least one
        // action was registered.
        if (task.actions) plat::shell::OpenForPerson(task.arguments);
        return S_OK;
    }
    STDMETHODIMP get_State(TASK_STATE* state) override {
        if (!state) return E_POINTER;
        HRESULT hr = S_OK;
        if (StepFails(Step::GetState, hr)) return hr;
        Task task;
        // Every read reloads the task, so a deleted task reports its error instead of a state.
        if (DWORD error = LoadTask(m_name, task); error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
        if (!m_started) {
            *state = TASK_STATE_READY;
            return S_OK;
        }
        ++m_reads;
        // Example with startsAtRead 2 and runsForReads 3: read 1 is QUEUED, reads 2, 3 and 4 are
        // RUNNING, and read 5 is READY. A startsAtRead of 0 keeps the task QUEUED forever, and a
        // runsForReads of 0 keeps it RUNNING once it has started.
        if (m_script.startsAtRead == 0 || m_reads < m_script.startsAtRead) *state = TASK_STATE_QUEUED;
        else if (m_script.runsForReads && m_reads - m_script.startsAtRead >= m_script.runsForReads)
            *state = TASK_STATE_READY;
        else
            *state = TASK_STATE_RUNNING;
        return S_OK;
    }
    STDMETHODIMP get_Enabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP RunEx(VARIANT, LONG, LONG, BSTR, IRunningTask**) override { return E_NOTIMPL; }
    STDMETHODIMP GetInstances(LONG, IRunningTaskCollection**) override { return E_NOTIMPL; }
    STDMETHODIMP get_LastRunTime(DATE*) override { return E_NOTIMPL; }
    STDMETHODIMP get_LastTaskResult(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_NumberOfMissedRuns(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_NextRunTime(DATE*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Definition(ITaskDefinition**) override { return E_NOTIMPL; }
    STDMETHODIMP get_Xml(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSecurityDescriptor(LONG, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSecurityDescriptor(BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Stop(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetRunTimes(const LPSYSTEMTIME, const LPSYSTEMTIME, DWORD*, LPSYSTEMTIME*) override {
        return E_NOTIMPL;
    }

private:
    std::u16string m_name;
    RunScript m_script{};
    // Stays false until Run succeeds; until then get_State reports READY.
    bool m_started = false;
    // The number of get_State calls since the last Run, compared against the script's read
    // thresholds.
    DWORD m_reads = 0;
};

// The root folder "\": the only folder of the stand-in.
class TaskFolder : public ITaskFolder, Counted {
public:
    QV_TASK_OBJECT(ITaskFolder)

    STDMETHODIMP get_Name(BSTR* value) override { return CopyOut(u"\\", value); }
    // The name and the path are both "\", since this is the only folder.
    STDMETHODIMP get_Path(BSTR* value) override { return CopyOut(u"\\", value); }
    STDMETHODIMP GetTask(BSTR path, IRegisteredTask** task) override {
        if (!task) return E_POINTER;
        *task = nullptr;
        // Accepts "name" or "\name". GetTask has no scripted step, so only the store's errors can
        // fail it.
        std::u16string name = Name(Text(path));
        Task stored;
        if (DWORD error = LoadTask(name, stored); error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
        *task = new (std::nothrow) RegisteredTask(stored.name);
        return *task ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP DeleteTask(BSTR name, LONG flags) override {
        HRESULT hr = S_OK;
        if (StepFails(Step::DeleteTask, hr)) return hr;
        // Any flags value other than 0 gives E_INVALIDARG before the store is touched.
        if (flags != 0) return E_INVALIDARG;
        std::u16string taskName = Name(Text(name));
        if (DWORD error = RemoveTask(taskName); error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
        LogFolder(u"Delete " + taskName);
        return S_OK;
    }
    STDMETHODIMP RegisterTaskDefinition(BSTR path, ITaskDefinition* pDefinition, LONG flags, VARIANT userId,
                                        VARIANT password, TASK_LOGON_TYPE logonType, VARIANT sddl,
                                        IRegisteredTask** ppTask) override {
        // Cleared first, so every failure leaves *ppTask null.
        if (ppTask) *ppTask = nullptr;
        HRESULT hr = S_OK;
        if (StepFails(Step::Register, hr)) return hr;
        // Only definitions made by NewTask here are accepted; any other ITaskDefinition gives
        // E_INVALIDARG.
        auto* definition = dynamic_cast<Definition*>(pDefinition);
        if (!definition) return E_INVALIDARG;
        std::u16string name = Name(Text(path));
        if (name.empty()) {
            // An empty path makes a new name from a fresh GUID; StringFromGUID2 writes the braced
            // text in the 39 units given.
            GUID guid{};
            WCHAR text[39];
            CoCreateGuid(&guid);
            StringFromGUID2(guid, text, 39);
            name = text;
        }
        // After one leading backslash is removed, any remaining backslash means a subfolder, which
        // does not exist: "\\x" gives "\x" and fails here.
        if (name.find(u'\\') != std::u16string::npos) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        const std::vector<ExecAction*>& actions = definition->actions->items;
        // At least one action with a path is required; the other actions only add to the stored
        // count.
        if (actions.empty() || actions.front()->path.empty()) return SCHED_E_MISSINGNODE;
        Task existing;
        DWORD found = LoadTask(name, existing);
        // ERROR_FILENAME_EXCED_RANGE is passed through, while any other load failure is taken to
        // mean the task does not exist yet.
        if (found == ERROR_FILENAME_EXCED_RANGE) return HRESULT_FROM_WIN32(found);
        bool exists = found == ERROR_SUCCESS;
        // TASK_UPDATE is needed to replace an existing task and TASK_CREATE to add a new one;
        // TASK_CREATE_OR_UPDATE sets both.
        if (exists && !(flags & TASK_UPDATE)) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        if (!exists && !(flags & TASK_CREATE)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        // Validation stops after the checks, before anything is saved or logged.
        if (flags & TASK_VALIDATE_ONLY) return S_OK;
        Task task;
        task.name = name;
        task.path = actions.front()->path;
        task.arguments = actions.front()->arguments;
        task.actions = DWORD(actions.size());
        task.flags = flags;
        // Only the variant types of the user, password and SDDL are recorded; the user's text is
        // kept when it is a BSTR, and the password and SDDL values are never stored.
        task.userType = userId.vt;
        if (userId.vt == VT_BSTR) task.user = Text(userId.bstrVal);
        task.passwordType = password.vt;
        task.sddlType = sddl.vt;
        task.logonType = logonType;
        // The run level and the battery setting are copied at this point; later changes to the
        // definition do not reach the stored task.
        task.runLevel = definition->principal->runLevel;
        task.disallowStartIfOnBatteries = definition->settings->disallowStartIfOnBatteries != VARIANT_FALSE;
        if (DWORD error = SaveTask(task); error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
        LogFolder(u"Register " + name);
        if (ppTask) {
            *ppTask = new (std::nothrow) RegisteredTask(name);
            if (!*ppTask) return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    STDMETHODIMP GetFolder(BSTR, ITaskFolder**) override { return E_NOTIMPL; }
    STDMETHODIMP GetFolders(LONG, ITaskFolderCollection**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateFolder(BSTR, VARIANT, ITaskFolder**) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteFolder(BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetTasks(LONG, IRegisteredTaskCollection**) override { return E_NOTIMPL; }
    STDMETHODIMP RegisterTask(BSTR, BSTR, LONG, VARIANT, VARIANT, TASK_LOGON_TYPE, VARIANT,
                              IRegisteredTask**) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetSecurityDescriptor(LONG, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSecurityDescriptor(BSTR, LONG) override { return E_NOTIMPL; }

private:
    // A task path relative to the root folder, or absolute ("\name").
    static std::u16string Name(const std::u16string& path) {
        // Removes one leading backslash: "\Foo" and "Foo" both give "Foo", and "" stays empty.
        return !path.empty() && path.front() == u'\\' ? path.substr(1) : path;
    }
};

// The service: Connect to this computer, then the root folder and new definitions.
class Service : public ITaskService, Counted {
public:
    QV_TASK_OBJECT(ITaskService)

    STDMETHODIMP Connect(VARIANT serverName, VARIANT, VARIANT, VARIANT) override {
        HRESULT hr = S_OK;
        // The scripted failure is checked before the server name, and m_connected is then left as
        // it was.
        if (StepFails(Step::Connect, hr)) return hr;
        // only this computer: an empty server name
        bool local = serverName.vt == VT_EMPTY || serverName.vt == VT_NULL ||
                     (serverName.vt == VT_BSTR && SysStringLen(serverName.bstrVal) == 0);
        if (!local) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
        // Once set, m_connected stays true for the life of this service object; GetFolder and
        // NewTask require it.
        m_connected = true;
        return S_OK;
    }
    STDMETHODIMP get_Connected(VARIANT_BOOL* connected) override {
        if (!connected) return E_POINTER;
        *connected = m_connected ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP GetFolder(BSTR path, ITaskFolder** folder) override {
        if (!folder) return E_POINTER;
        *folder = nullptr;
        HRESULT hr = S_OK;
        // The scripted step is checked before the connection, so a scripted failure hides
        // ERROR_ONLY_IF_CONNECTED.
        if (StepFails(Step::GetFolder, hr)) return hr;
        if (!m_connected) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
        std::u16string text = Text(path);
        // Only "" or "\" names the root; any other path gives ERROR_FILE_NOT_FOUND. Each
        // successful call returns a new TaskFolder.
        if (!text.empty() && text != u"\\") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        *folder = new (std::nothrow) TaskFolder;
        return *folder ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP NewTask(DWORD flags, ITaskDefinition** definition) override {
        if (!definition) return E_POINTER;
        *definition = nullptr;
        HRESULT hr = S_OK;
        if (StepFails(Step::NewTask, hr)) return hr;
        if (!m_connected) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
        // flags must be 0, or the call fails with E_INVALIDARG.
        if (flags != 0) return E_INVALIDARG;
        *definition = new (std::nothrow) Definition;
        return *definition ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP get_HighestVersion(DWORD* version) override {
        if (!version) return E_POINTER;
        *version = 0x00010002;  // 1.2, as Windows 7 reports
        return S_OK;
    }
    STDMETHODIMP GetRunningTasks(LONG, IRunningTaskCollection**) override { return E_NOTIMPL; }
    STDMETHODIMP get_TargetServer(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_ConnectedUser(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_ConnectedDomain(BSTR*) override { return E_NOTIMPL; }

private:
    // Set only by a successful Connect.
    bool m_connected = false;
};

// Creating the service: unless the script fails it.
HRESULT MakeService(bool&) {
    // The bool argument is not used; the service is created unless the Create step is scripted to
    // fail.
    HRESULT hr = S_OK;
    return StepFails(Step::Create, hr) ? hr : S_OK;
}

}  // namespace

// Counts every object here that is still alive, including the class factory tied to g_live.
LONG LiveObjects() { return g_live.load(); }

DWORD RegisterServer(const std::u16string& libraryPath) {
    // Records libraryPath as the in-process server for CLSID_TaskScheduler.
    return com::RegisterServerLibrary(CLSID_TaskScheduler, u"InprocServer32", libraryPath);
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    // Serves only CLSID_TaskScheduler, through a factory that makes Service objects once
    // MakeService succeeds; the factory itself counts in g_live.
    return com::GetClassObject<com::Factory<Service, MakeService>>(clsid, CLSID_TaskScheduler, g_live, iid, object);
}

}  // namespace plat::tasks
