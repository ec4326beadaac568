// The stand-in Task Scheduler 2.0: a task defined, registered for an account, run, watched and
// deleted; tasks kept in the root; the run script; refusals as Windows gives them; failing steps.
#include <windows.h>

#include "platform/taskseed.h"
#include "platform/text.h"
#include "tests/support/ScopedRoot.h"
#include "win/atlcomptr.h"
#include "win/taskschd.h"

#include <gtest/gtest.h>

namespace {

using plat::tasks::Step;

// Gives a VARIANT that VariantInit has set to VT_EMPTY, which these tests pass for every optional
// argument; it owns nothing, so callers never clear it.
VARIANT Empty() {
    VARIANT v;
    VariantInit(&v);
    return v;
}

class Tasks : public ::testing::Test {
protected:
    void SetUp() override {
        // SUCCEEDED also accepts S_FALSE, so a thread that already has COM initialized in this
        // mode passes too.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // The server path comes from the UTF-8 build constant, converted to UTF-16.
        // CoCreateInstance of CLSID_TaskScheduler in Prepare depends on this registration.
        ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::tasks::RegisterServer(plat::Utf8ToUtf16(QV_TEST_TASK_SERVER)));
    }
    void TearDown() override {
        task.Release();
        definition.Release();
        folder.Release();
        service.Release();
        EXPECT_EQ(0, plat::tasks::LiveObjects());
        CoUninitialize();
    }

    // The service connected, the root folder and a definition with one exec action.
    HRESULT Prepare(const char16_t* path, const char16_t* arguments) {
        // Each step returns the first failing HRESULT at once and leaves the later fields null.
        // StepsFailAsScripted relies on this, because it fails one step per pass and expects
        // exactly that HRESULT back.
        HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                      reinterpret_cast<void**>(&service));
        if (FAILED(hr)) return hr;
        // Four empty VARIANTs connect to the local machine as the current user.
        // RefusalsAsWindowsGivesThem shows that a remote server name is refused.
        if (FAILED(hr = service->Connect(Empty(), Empty(), Empty(), Empty()))) return hr;
        // The caller owns BSTR arguments, so this one is freed right after the call on success and
        // on failure alike.
        BSTR root = SysAllocString(u"\\");
        hr = service->GetFolder(root, &folder);
        SysFreeString(root);
        if (FAILED(hr)) return hr;
        if (FAILED(hr = service->NewTask(0, &definition))) return hr;
        CComPtr<ITaskSettings> settings;
        if (FAILED(hr = definition->get_Settings(&settings))) return hr;
        // The first test reads both settings back from the registered record: starting on
        // batteries is allowed, and the run level is TASK_RUNLEVEL_LUA.
        if (FAILED(hr = settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE))) return hr;
        CComPtr<IPrincipal> principal;
        if (FAILED(hr = definition->get_Principal(&principal))) return hr;
        if (FAILED(hr = principal->put_RunLevel(TASK_RUNLEVEL_LUA))) return hr;
        CComPtr<IActionCollection> actions;
        if (FAILED(hr = definition->get_Actions(&actions))) return hr;
        CComPtr<IAction> action;
        // Create gives a generic IAction. The query for IExecAction is a separate scripted step
        // (Step::ExecAction), and Path and Arguments can only be set after it.
        if (FAILED(hr = actions->Create(TASK_ACTION_EXEC, &action))) return hr;
        CComPtr<IExecAction> exec;
        if (FAILED(hr = action.QueryInterface(IID_IExecAction, &exec))) return hr;
        BSTR text = SysAllocString(path);
        hr = exec->put_Path(text);
        SysFreeString(text);
        if (FAILED(hr)) return hr;
        // Arguments are set last, and their HRESULT is what Prepare returns, so a failing
        // PutArguments shows up as the result.
        text = SysAllocString(arguments);
        hr = exec->put_Arguments(text);
        SysFreeString(text);
        return hr;
    }

    // Dropping the earlier task first means the out pointer is passed empty, and the previous
    // registration's reference is not leaked.
    HRESULT Register(const char16_t* name, const char16_t* user, LONG flags = TASK_CREATE_OR_UPDATE) {
        task.Release();
        BSTR text = SysAllocString(name);
        VARIANT account = Empty();
        // With a null user the account stays VT_EMPTY, and the record then shows userType
        // VT_EMPTY. A given user becomes a VT_BSTR, and VariantClear frees it after the call.
        if (user) {
            account.vt = VT_BSTR;
            account.bstrVal = SysAllocString(user);
        }
        // The password and SDDL are left empty, and the logon type is always an interactive token.
        // The first test checks all three in the record.
        HRESULT hr = folder->RegisterTaskDefinition(text, definition, flags, account, Empty(),
                                                    TASK_LOGON_INTERACTIVE_TOKEN, Empty(), &task);
        VariantClear(&account);
        SysFreeString(text);
        return hr;
    }

    // Calls get_State count times and returns the states in the order they were read. A failed
    // read is reported through EXPECT_EQ but does not stop the loop.
    std::vector<TASK_STATE> Reads(int count) {
        std::vector<TASK_STATE> states;
        for (int i = 0; i < count; ++i) {
            TASK_STATE state = TASK_STATE_UNKNOWN;
            EXPECT_EQ(S_OK, task->get_State(&state));
            states.push_back(state);
        }
        return states;
    }

    // The root is declared first, so it is destroyed after the COM pointers declared below it.
    qvtest::ScopedRoot m_root;
    CComPtr<ITaskService> service;
    CComPtr<ITaskFolder> folder;
    CComPtr<ITaskDefinition> definition;
    CComPtr<IRegisteredTask> task;
};

// A single task goes through its whole life: every recorded field is checked, it runs through a
// scripted state trace, it is deleted, and the folder log is checked.
TEST_F(Tasks, RegisteredRunWatchedAndDeleted) {
    ASSERT_EQ(S_OK, Prepare(u"\"C:\\Program Files\\Browser\\browser.exe\"", u"https://example.test/"));
    const char16_t* name = u"browser.exe\"_{00000000-0000-0000-0000-000000000001}";
    ASSERT_EQ(S_OK, Register(name, u"alice"));
    std::vector<plat::tasks::Task> tasks = plat::tasks::RegisteredTasks();
    ASSERT_EQ(1u, tasks.size());
    const plat::tasks::Task& t = tasks[0];
    EXPECT_EQ(name, t.name);
    EXPECT_EQ(u"\"C:\\Program Files\\Browser\\browser.exe\"", t.path);
    EXPECT_EQ(u"https://example.test/", t.arguments);
    EXPECT_EQ(1u, t.actions);
    // The stored flags are the ones passed to RegisterTaskDefinition, here the default
    // TASK_CREATE_OR_UPDATE.
    EXPECT_EQ(LONG(TASK_CREATE_OR_UPDATE), t.flags);
    EXPECT_EQ(VT_BSTR, t.userType);
    EXPECT_EQ(u"alice", t.user);
    EXPECT_EQ(VT_EMPTY, t.passwordType);
    EXPECT_EQ(VT_EMPTY, t.sddlType);
    EXPECT_EQ(TASK_LOGON_INTERACTIVE_TOKEN, t.logonType);
    EXPECT_EQ(TASK_RUNLEVEL_LUA, t.runLevel);
    EXPECT_FALSE(t.disallowStartIfOnBatteries);
    EXPECT_EQ(0u, t.runs);

    // queued for two reads, running for two, then done
    plat::tasks::SetRunScript({3, 2});
    // Before Run, the one read shows READY: the script only shapes the states read after the task
    // has been run.
    EXPECT_EQ(std::vector<TASK_STATE>{TASK_STATE_READY}, Reads(1));
    ASSERT_EQ(S_OK, task->Run(Empty(), nullptr));
    EXPECT_EQ((std::vector<TASK_STATE>{TASK_STATE_QUEUED, TASK_STATE_QUEUED, TASK_STATE_RUNNING, TASK_STATE_RUNNING,
                                       TASK_STATE_READY, TASK_STATE_READY}),
              Reads(6));
    // One successful Run raises the run count from 0 to 1, no matter how many states are read
    // afterwards.
    EXPECT_EQ(1u, plat::tasks::RegisteredTasks()[0].runs);

    BSTR text = SysAllocString(name);
    EXPECT_EQ(S_OK, folder->DeleteTask(text, 0));
    // Deleting the same name a second time reports ERROR_FILE_NOT_FOUND as a Win32 HRESULT, and
    // GetTask does the same.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), folder->DeleteTask(text, 0));
    CComPtr<IRegisteredTask> gone;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), folder->GetTask(text, &gone));
    SysFreeString(text);
    TASK_STATE state;
    // The task object fetched before the delete still answers calls, but it now reports the task
    // as missing.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), task->get_State(&state));
    EXPECT_TRUE(plat::tasks::RegisteredTasks().empty());
    // The log holds one "verb name" entry for each successful Register, Run and Delete, in order.
    // The failed second Delete and the failed GetTask add nothing.
    EXPECT_EQ((std::vector<std::u16string>{std::u16string(u"Register ") + name, std::u16string(u"Run ") + name,
                                           std::u16string(u"Delete ") + name}),
              plat::tasks::FolderLog());
}

// A {0, 0} script keeps the task queued for all 60 reads. After every interface is released the
// task is still listed, so the registered store outlives the COM objects.
TEST_F(Tasks, NeverStartingTaskStaysBehindInTheRoot) {
    ASSERT_EQ(S_OK, Prepare(u"browser.exe", u""));
    ASSERT_EQ(S_OK, Register(u"left", nullptr));
    plat::tasks::SetRunScript({0, 0});
    ASSERT_EQ(S_OK, task->Run(Empty(), nullptr));
    EXPECT_EQ(std::vector<TASK_STATE>(60, TASK_STATE_QUEUED), Reads(60));
    task.Release();
    definition.Release();
    folder.Release();
    service.Release();
    std::vector<plat::tasks::Task> tasks = plat::tasks::RegisteredTasks();
    ASSERT_EQ(1u, tasks.size());
    EXPECT_EQ(u"left", tasks[0].name);
    EXPECT_EQ(VT_EMPTY, tasks[0].userType);
    // Empty arguments are kept as an empty string, not dropped.
    EXPECT_EQ(u"", tasks[0].arguments);
    EXPECT_EQ(1u, tasks[0].runs);
}

TEST_F(Tasks, RefusalsAsWindowsGivesThem) {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                     reinterpret_cast<void**>(&service)));
    BSTR root = SysAllocString(u"\\");
    // Asking for a folder before Connect is refused.
    EXPECT_EQ(HRESULT_FROM_WIN32(1251), service->GetFolder(root, &folder));  // ERROR_ONLY_IF_CONNECTED
    VARIANT server;
    server.vt = VT_BSTR;
    server.bstrVal = SysAllocString(u"\\\\elsewhere");
    // After the refused remote connect the service is still usable: the local Connect below
    // succeeds.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BAD_NETPATH), service->Connect(server, Empty(), Empty(), Empty()));
    VariantClear(&server);
    ASSERT_EQ(S_OK, service->Connect(Empty(), Empty(), Empty(), Empty()));
    BSTR sub = SysAllocString(u"\\Sub");
    // Only the root folder exists, so any subfolder path is not found.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), service->GetFolder(sub, &folder));
    SysFreeString(sub);
    ASSERT_EQ(S_OK, service->GetFolder(root, &folder));
    SysFreeString(root);
    ASSERT_EQ(S_OK, service->NewTask(0, &definition));
    // no action yet
    EXPECT_EQ(HRESULT(0x80041319u), Register(u"t", u"bob"));
    // The fields are released so that Prepare can write fresh pointers into them.
    service.Release();
    folder.Release();
    definition.Release();

    ASSERT_EQ(S_OK, Prepare(u"browser.exe", u"x"));
    ASSERT_EQ(S_OK, Register(u"t", u"bob", TASK_CREATE));
    // TASK_CREATE refuses a name that is already taken, and TASK_UPDATE refuses a name that does
    // not exist yet.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), Register(u"t", u"bob", TASK_CREATE));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Register(u"u", u"bob", TASK_UPDATE));
    // A backslash inside the name points into a subfolder, which does not exist, so the path is
    // not found.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), Register(u"a\\b", u"bob"));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), Register(std::u16string(200, u'"').c_str(), u"bob"));
    // a name from the service when none is given; names are kept as given ("." and ".." too)
    ASSERT_EQ(S_OK, Register(u"", u"bob"));
    ASSERT_EQ(S_OK, Register(u"..", u"bob"));
    // The leading backslash is dropped: the task is stored as ".x".
    ASSERT_EQ(S_OK, Register(u"\\.x", u"bob"));
    // These four show the list in code-unit order: '.' sorts before 'x' in the first two names,
    // and 't' sorts before '{'. The generated name is 38 units long, the length of a braced GUID
    // string.
    std::vector<plat::tasks::Task> tasks = plat::tasks::RegisteredTasks();
    ASSERT_EQ(4u, tasks.size());
    EXPECT_EQ(u"..", tasks[0].name);
    EXPECT_EQ(u".x", tasks[1].name);
    EXPECT_EQ(u"t", tasks[2].name);
    EXPECT_EQ(38u, tasks[3].name.size());
    EXPECT_EQ(u'{', tasks[3].name[0]);
    // a running-task object is not stood in: asking for one runs nothing
    IRunningTask* running = reinterpret_cast<IRunningTask*>(1);
    EXPECT_EQ(E_NOTIMPL, task->Run(Empty(), &running));
    EXPECT_EQ(nullptr, running);
}

// Each step fails as scripted, from its n-th call on, and does nothing else.
TEST_F(Tasks, StepsFailAsScripted) {
    const HRESULT kFailure = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    // The steps are listed in the order Prepare performs them. Each pass fails one step and
    // expects Prepare to stop there with that failure.
    const Step preparing[] = {Step::Create,       Step::Connect,     Step::GetFolder,   Step::NewTask,
                              Step::GetSettings,  Step::PutDisallowStartIfOnBatteries, Step::GetPrincipal,
                              Step::PutRunLevel,  Step::GetActions,  Step::CreateAction, Step::ExecAction,
                              Step::PutPath,      Step::PutArguments};
    for (Step step : preparing) {
        plat::tasks::ResetScript();
        // With no count given, the step fails from its first call. ResetScript clears the failure
        // set in the previous pass.
        plat::tasks::FailStep(step, kFailure);
        EXPECT_EQ(kFailure, Prepare(u"b.exe", u"a")) << int(step);
        service.Release();
        folder.Release();
        definition.Release();
    }
    plat::tasks::ResetScript();
    plat::tasks::FailStep(Step::Register, kFailure);
    ASSERT_EQ(S_OK, Prepare(u"b.exe", u"a"));
    // The failing registration leaves no record behind.
    EXPECT_EQ(kFailure, Register(u"t", u"u"));
    EXPECT_TRUE(plat::tasks::RegisteredTasks().empty());

    plat::tasks::ResetScript();
    plat::tasks::FailStep(Step::Run, kFailure);
    // The count makes GetState fail from its third call on: the reads below show calls one and two
    // succeed, and calls three and four fail.
    plat::tasks::FailStep(Step::GetState, E_FAIL, 3);
    plat::tasks::FailStep(Step::DeleteTask, kFailure);
    // This registration reuses the folder and definition that Prepare left from the failed attempt
    // above.
    ASSERT_EQ(S_OK, Register(u"t", u"u"));
    EXPECT_EQ(kFailure, task->Run(Empty(), nullptr));
    // A failed Run is not counted.
    EXPECT_EQ(0u, plat::tasks::RegisteredTasks()[0].runs);
    TASK_STATE state;
    EXPECT_EQ(S_OK, task->get_State(&state));
    EXPECT_EQ(S_OK, task->get_State(&state));
    EXPECT_EQ(E_FAIL, task->get_State(&state));
    EXPECT_EQ(E_FAIL, task->get_State(&state));
    BSTR name = SysAllocString(u"t");
    EXPECT_EQ(kFailure, folder->DeleteTask(name, 0));
    SysFreeString(name);
    // A failed DeleteTask leaves the task registered.
    EXPECT_EQ(1u, plat::tasks::RegisteredTasks().size());
}

}  // namespace
