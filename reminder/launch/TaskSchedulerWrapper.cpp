// The one-shot scheduled task through Task Scheduler 2.0: define, register for the "user" account,
// run, wait for the start, delete.
#include "reminder/launch/TaskSchedulerWrapper.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/CommandLine.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/winapi/ComApi.h"
#include "foundation/winapi/KernelApi.h"
#include "platform/unique_bstr.h"
#include "reminder/launch/SetupUtilsLog.h"

namespace QVSetupUtils {

CTaskSchedulerWrapper g_TaskSchedulerWrapper;

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"TaskSchedulerWrapper");

// How long a run task may take to start, on the tick count.
constexpr DWORD kStartTimeoutMs = 5000;
// The poll interval for the start wait: 5000 / 100 gives about 50 state checks before the timeout.
constexpr DWORD kStartPollMs = 100;

// Only the low 16 bits of the HRESULT are returned. S_OK gives 0, E_ACCESSDENIED (0x80070005)
// gives 5, and E_POINTER gives 0x4003; the caller treats any nonzero value as failure.
int LowWord(HRESULT hr) { return int(DWORD(hr) & 0xFFFF); }

// A call that reported success without handing out its object counts as a failure of that call.
HRESULT Checked(HRESULT hr, const void* object) { return SUCCEEDED(hr) && !object ? E_POINTER : hr; }

// A VT_EMPTY variant for optional arguments, so each one takes the Task Scheduler default.
VARIANT EmptyVariant() {
    VARIANT v;
    VariantInit(&v);
    return v;
}

}  // namespace

int CTaskSchedulerWrapper::InitializeScheduler(const std::u16string& taskName) {
    QVLogging::CLogFunction log(SetupUtilsLogModule(), &g_sourceFile,
                                u"QVSetupUtils::CTaskSchedulerWrapper::InitializeScheduler", __LINE__);
    m_taskName = taskName;
    // The previous folder and definition are dropped first, so nothing from an earlier task
    // reaches this one.
    m_pFolder.Release();
    m_pDefinition.Release();
    const WCHAR* message = nullptr;
    HRESULT hr = S_OK;
    do {
        CComPtr<ITaskService> service;
        hr = QVWinApi::g_pComApi->CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                                   IID_ITaskService, reinterpret_cast<void**>(&service));
        if (FAILED(hr = Checked(hr, service))) {
            message = u"Failed to create an instance of ITaskService";
            break;
        }
        // Connecting with empty variants means the local machine and the current user.
        if (FAILED(hr = service->Connect(EmptyVariant(), EmptyVariant(), EmptyVariant(), EmptyVariant()))) {
            message = u"ITaskService::Connect failed";
            break;
        }
        // The task is registered in the root folder.
        plat::unique_bstr root(SysAllocString(u"\\"));
        hr = service->GetFolder(root.get(), &m_pFolder);
        if (FAILED(hr = Checked(hr, m_pFolder))) {
            message = u"Cannot get Root Folder pointer";
            break;
        }
        hr = service->NewTask(0, &m_pDefinition);
        if (FAILED(hr = Checked(hr, m_pDefinition))) {
            message = u"Failed to create a task definition";
            break;
        }
        CComPtr<ITaskSettings> settings;
        hr = m_pDefinition->get_Settings(&settings);
        if (FAILED(hr = Checked(hr, settings))) {
            message = u"Failed to get task settings";
            break;
        }
        // Lets the task start while the machine runs on battery.
        if (FAILED(hr = settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE))) {
            message = u"Failed to change power settings for task";
            break;
        }
        CComPtr<IPrincipal> principal;
        hr = m_pDefinition->get_Principal(&principal);
        if (FAILED(hr = Checked(hr, principal))) {
            message = u"Cannot get principal pointer";
            break;
        }
        // TASK_RUNLEVEL_LUA runs the task with least privileges rather than elevated.
        if (FAILED(hr = principal->put_RunLevel(TASK_RUNLEVEL_LUA))) {
            message = u"Cannot put principal run level: TASK_RUNLEVEL_LUA";
            break;
        }
    } while (false);
    if (message) log.Log(QVLogging::LOG_WARNING, __LINE__, u"%s", message);
    log.m_hr = hr;
    return LowWord(hr);
}

int CTaskSchedulerWrapper::CreateExecAction(const std::u16string& path, const std::u16string& arguments) {
    QVLogging::CLogFunction log(SetupUtilsLogModule(), &g_sourceFile,
                                u"QVSetupUtils::CTaskSchedulerWrapper::CreateExecAction", __LINE__);
    const WCHAR* message = nullptr;
    HRESULT hr = S_OK;
    do {
        CComPtr<IActionCollection> actions;
        // Needs a successful InitializeScheduler first; without a definition the result is
        // E_POINTER.
        hr = m_pDefinition ? m_pDefinition->get_Actions(&actions) : E_POINTER;
        if (FAILED(hr = Checked(hr, actions))) {
            message = u"Cannot get Task Action Collection pointer";
            break;
        }
        CComPtr<IAction> action;
        hr = actions->Create(TASK_ACTION_EXEC, &action);
        if (FAILED(hr = Checked(hr, action))) {
            message = u"Cannot create exec action";
            break;
        }
        CComPtr<IExecAction> exec;
        hr = action.QueryInterface(IID_IExecAction, &exec);
        if (FAILED(hr = Checked(hr, exec))) {
            message = u"Could not query the IExecAction COM interface";
            break;
        }
        plat::unique_bstr executable(path);
        if (FAILED(hr = exec->put_Path(executable.get()))) {
            message = u"Cannot put the action executable path";
            break;
        }
        // Empty arguments are simply not set on the action.
        if (!arguments.empty()) {
            plat::unique_bstr parameters(arguments);
            if (FAILED(hr = exec->put_Arguments(parameters.get()))) {
                message = u"Cannot put the action executable parameters";
                break;
            }
        }
    } while (false);
    if (message) log.Log(QVLogging::LOG_WARNING, __LINE__, u"%s", message);
    log.m_hr = hr;
    return LowWord(hr);
}

int CTaskSchedulerWrapper::Run(bool wait, bool startTimeout) {
    QVLogging::CLogFunction log(SetupUtilsLogModule(), &g_sourceFile, u"QVSetupUtils::CTaskSchedulerWrapper::Run",
                                __LINE__);
    QVUtils::CCommandLine commandLine;
    std::u16string account;
    // The account is the command line's user value. Without one an empty name is passed and
    // registration still goes ahead.
    if (!commandLine.GetValue(u"user", account)) {
        log.Log(QVLogging::LOG_WARNING, __LINE__,
                u"Could not get \"user\" from command line. Task might not start properly.");
        account.clear();
    }
    const WCHAR* message = nullptr;
    HRESULT hr = S_OK;
    CComPtr<IRegisteredTask> task;
    plat::unique_bstr name(m_taskName);
    do {
        VARIANT user;
        user.vt = VT_BSTR;
        user.bstrVal = SysAllocStringLen(account.data(), UINT(account.size()));
        // TASK_CREATE_OR_UPDATE replaces a task of the same name. The interactive token runs it
        // only in that user's interactive logon session.
        hr = m_pFolder ? m_pFolder->RegisterTaskDefinition(name.get(), m_pDefinition, TASK_CREATE_OR_UPDATE, user,
                                                           EmptyVariant(), TASK_LOGON_INTERACTIVE_TOKEN,
                                                           EmptyVariant(), &task)
                       : E_POINTER;
        // The BSTR in the variant is freed right after the registration call, whatever its
        // outcome.
        VariantClear(&user);
        if (FAILED(hr = Checked(hr, task))) {
            message = u"Could not register task";
            break;
        }
        if (FAILED(hr = task->Run(EmptyVariant(), nullptr))) {
            message = u"Failed to Run the registered task";
            break;
        }
        const WCHAR* const kStateFailed = u"Failed to get the state. Will not wait for app to return";
        // The clock starts before the first state read, so the timeout also covers that read.
        DWORD start = QVWinApi::g_pKernelApi->GetTickCount();
        TASK_STATE state = TASK_STATE_UNKNOWN;
        if (FAILED(hr = task->get_State(&state))) {
            message = kStateFailed;
            break;
        }
        while (state != TASK_STATE_RUNNING) {
            // Unsigned tick subtraction stays correct across the GetTickCount wrap. With
            // startTimeout false the wait has no limit.
            if (startTimeout && QVWinApi::g_pKernelApi->GetTickCount() - start > kStartTimeoutMs) {
                message = u"Timed out waiting for task to start. Will not wait for app to return";
                break;
            }
            QVWinApi::g_pKernelApi->Sleep(kStartPollMs);
            if (FAILED(hr = task->get_State(&state))) {
                message = kStateFailed;
                break;
            }
        }
        // The inner break only leaves the polling loop; this leaves the do block, so the task
        // stays registered. On a timeout hr still holds the last successful get_State, so the
        // result is 0.
        if (message) break;
        // When wait is set, the state is polled with 1 ms sleeps until the task stops running.
        while (wait && state == TASK_STATE_RUNNING) {
            QVWinApi::g_pKernelApi->Sleep(1);
            if (FAILED(hr = task->get_State(&state))) {
                message = kStateFailed;
                break;
            }
        }
        if (message) break;
        // The task is deleted only after it started and, when waiting, finished; the deletion's
        // HRESULT becomes the result.
        hr = m_pFolder->DeleteTask(name.get(), 0);
    } while (false);
    if (message) log.Log(QVLogging::LOG_WARNING, __LINE__, u"%s", message);
    log.m_hr = hr;
    return LowWord(hr);
}

int CTaskSchedulerWrapper::RunExecActionImmediately(const std::u16string& path, const std::u16string& arguments,
                                                    bool wait) {
    QVLogging::CLogFunction log(SetupUtilsLogModule(), &g_sourceFile,
                                u"QVSetupUtils::CTaskSchedulerWrapper::RunExecActionImmediately", __LINE__);
    // The name is the executable's file name, "_" and a fresh GUID in braces (38 characters plus
    // the null in the 39-character buffer). If CoCreateGuid fails, the bare file name is used.
    std::u16string taskName = QVUtils::CPathUtils::GetFileName(path);
    GUID guid{};
    if (SUCCEEDED(QVWinApi::g_pComApi->CoCreateGuid(&guid))) {
        WCHAR text[39] = {};
        StringFromGUID2(guid, text, 39);
        taskName += u"_";
        taskName += text;
    }
    const WCHAR* message = nullptr;
    // The three stages run in order and stop at the first nonzero code, which is returned.
    int result = InitializeScheduler(taskName);
    if (result != 0) {
        message = u"Initialization Error";
    } else if ((result = CreateExecAction(path, arguments)) != 0) {
        message = u"Error Creating Exec Action task in the system Task Scheduler";
    } else if ((result = Run(wait, true)) != 0) {
        message = u"Could not run the task";
    }
    if (message) log.Log(QVLogging::LOG_WARNING, __LINE__, u"%s", message);
    // Released whatever the outcome, so g_TaskSchedulerWrapper holds no COM objects between calls.
    m_pFolder.Release();
    m_pDefinition.Release();
    log.m_hr = result;
    return result;
}

}  // namespace QVSetupUtils
