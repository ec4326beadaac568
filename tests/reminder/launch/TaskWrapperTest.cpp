// The one-shot task on the stand-in Task Scheduler: its name, the account from the command line,
// the start wait on the virtual clock, the wait for the end, and every failing step's message and
// result.
#include "tests/reminder/launch/LaunchFixture.h"

#include "reminder/launch/TaskSchedulerWrapper.h"

#include <gtest/gtest.h>

namespace {

using plat::tasks::Step;
using QVSetupUtils::g_TaskSchedulerWrapper;

// Each test gets its own COM apartment, opened after the base fixture's SetUp. The command line is
// set to name the account "bob", so tests that are not about the account never take the
// missing-user path. TearDown checks the live object count while COM is still initialised.
class TaskWrapper : public qvtest::LaunchFixture {
protected:
    void SetUp() override {
        LaunchFixture::SetUp();
        // An ASSERT here ends the test before any wrapper call runs on a thread without COM.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        SetCommandLine(u"discprompt.exe /user bob");
    }
    void TearDown() override {
        // Zero live objects means every task object the wrapper obtained was released, on success
        // and on every failure path.
        EXPECT_EQ(0, plat::tasks::LiveObjects());
        CoUninitialize();
        LaunchFixture::TearDown();
    }
    // The name of the last task registered on this root.
    std::u16string LastRegistered() {
        // Walks the whole folder log in order and keeps the last "Register " entry. The 9
        // characters of that prefix are cut off, so "Register b.exe_{…}" yields "b.exe_{…}". It
        // returns empty if nothing was registered.
        std::u16string name;
        for (const std::u16string& entry : plat::tasks::FolderLog())
            if (entry.rfind(u"Register ", 0) == 0) name = entry.substr(9);
        return name;
    }
};

// The program's file name as the path gives it, "_" and a new GUID each run.
TEST_F(TaskWrapper, TaskNameFromThePathAndANewGuid) {
    // Each path is paired with the start the task name must have, up to and including the GUID's
    // opening brace. A quoted path keeps its closing quote in the name, and "C:browser.exe" loses
    // its drive prefix.
    struct Case {
        const char16_t* path;
        const char16_t* prefix;
    } const cases[] = {
        {u"C:\\Program Files\\Browser\\browser.exe", u"browser.exe_{"},
        {u"\"C:\\Program Files\\Browser\\browser.exe\"", u"browser.exe\"_{"},
        {u"browser", u"browser_{"},
        {u"C:browser.exe", u"browser.exe_{"},
    };
    std::u16string previous;
    for (const Case& c : cases) {
        EXPECT_EQ(0, g_TaskSchedulerWrapper.RunExecActionImmediately(c.path, u"https://example.test/", false));
        std::u16string name = LastRegistered();
        std::u16string prefix = c.prefix;
        EXPECT_EQ(prefix, name.substr(0, prefix.size())) << plat::Utf16ToUtf8(name);
        // The prefix already holds the "{" of the 38-character braced GUID. For "browser_{" (9
        // characters) the name must therefore be 8 + 38 = 46 characters.
        EXPECT_EQ(prefix.size() - 1 + 38, name.size());
        EXPECT_EQ(u'}', name.back());
        // The first case compares against an empty string. Every later case must differ from the
        // one before it, which shows that a new GUID is made on each call.
        EXPECT_NE(previous, name);
        previous = name;
    }
    // After all four calls nothing remains registered, so each task was deleted once its run
    // finished.
    EXPECT_TRUE(plat::tasks::RegisteredTasks().empty());
}

// A task that never starts is left registered after about 5 s and the result is 0; one that
// starts is deleted at once; with the wait flag the wrapper also waits for its end.
TEST_F(TaskWrapper, WaitsForTheStartOnTheClock) {
    // Each case has a run script for the task, the wait flag, bounds on the virtual-clock
    // milliseconds spent, and whether the task is expected to stay registered.
    struct Case {
        const char* name;
        plat::tasks::RunScript script;
        bool wait;
        uint64_t minMs, maxMs;
        bool left;
    } const cases[] = {
        {"starts at once", {1, 0}, false, 0, 0, false},
        {"starts at the fourth read", {4, 0}, false, 300, 300, false},
        {"never starts", {0, 0}, false, 5000, 5100, true},
        {"runs for five reads, waited for", {2, 5}, true, 105, 105, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root per case keeps the previous case's registrations and log out of this case's
        // counts.
        ASSERT_NO_FATAL_FAILURE(NewRoot());
        plat::tasks::SetRunScript(c.script);
        uint64_t start = plat::clock::Now();
        EXPECT_EQ(0, g_TaskSchedulerWrapper.RunExecActionImmediately(u"C:\\B\\b.exe", u"https://example.test/", c.wait));
        // Elapsed time is read on the virtual clock, so the 5 s case costs no real time. A start
        // at the first read costs 0 ms and one at the fourth costs 300 ms, which is 100 ms for
        // each later read.
        uint64_t elapsed = plat::clock::Now() - start;
        EXPECT_GE(elapsed, c.minMs);
        EXPECT_LE(elapsed, c.maxMs);
        EXPECT_EQ(c.left ? 1u : 0u, plat::tasks::RegisteredTasks().size());
        // The timeout message must appear exactly in the cases where the task is left registered.
        bool timedOut = Log().find("Timed out waiting for task to start. Will not wait for app to return") !=
                        std::string::npos;
        EXPECT_EQ(c.left, timedOut);
    }
}

// Without the switch the account is empty (and said so); the task is registered all the same.
TEST_F(TaskWrapper, AccountFromTheCommandLine) {
    // With the script {0, 0} both tasks stay registered, so their stored settings can be read back
    // afterwards.
    plat::tasks::SetRunScript({0, 0});  // left behind, to be looked at
    SetCommandLine(u"discprompt.exe /langid 1042");
    EXPECT_EQ(0, g_TaskSchedulerWrapper.RunExecActionImmediately(u"b.exe", u"", false)) << Log();
    // The switch is matched in this mixed case with a "-" prefix, and the quoted value is kept
    // whole, space included.
    SetCommandLine(u"discprompt.exe -USER \"Carol Smith\" /langid 1042");
    EXPECT_EQ(0, g_TaskSchedulerWrapper.RunExecActionImmediately(u"c.exe", u"x", false));
    std::vector<plat::tasks::Task> tasks = plat::tasks::RegisteredTasks();
    ASSERT_EQ(2u, tasks.size());
    // An empty account is still passed as a BSTR variant, not as an empty variant.
    EXPECT_EQ(VT_BSTR, tasks[0].userType);
    EXPECT_EQ(u"", tasks[0].user);
    EXPECT_EQ(u"", tasks[0].arguments);
    EXPECT_EQ(u"Carol Smith", tasks[1].user);
    EXPECT_EQ(u"x", tasks[1].arguments);
    for (const plat::tasks::Task& t : tasks) {
        // These settings are the same whether or not an account was found.
        EXPECT_EQ(LONG(TASK_CREATE_OR_UPDATE), t.flags);
        EXPECT_EQ(VT_EMPTY, t.passwordType);
        EXPECT_EQ(VT_EMPTY, t.sddlType);
        EXPECT_EQ(TASK_LOGON_INTERACTIVE_TOKEN, t.logonType);
        EXPECT_EQ(TASK_RUNLEVEL_LUA, t.runLevel);
        EXPECT_FALSE(t.disallowStartIfOnBatteries);
        EXPECT_EQ(1u, t.runs);
    }
    std::string log = Log();
    // The missing-user message is logged once, only for the first call. The second call, which has
    // the switch, adds no second copy.
    size_t first = log.find("Could not get \"user\" from command line. Task might not start properly.");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Could not get \"user\"", first + 1), std::string::npos);
}

// Each failing step: its message, the operation's message, the low word of the failure, and
// whether the task stays registered.
TEST_F(TaskWrapper, FailingStepsAndTheirMessages) {
    // The expected result 5 is the low word of this HRESULT, ERROR_ACCESS_DENIED.
    const HRESULT kDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    // fromCall is the call of the step from which it starts failing. GetState with 3 lets two
    // state reads succeed before the third one fails.
    struct Case {
        Step step;
        DWORD fromCall;
        const char* message;
        const char* operation;
        bool left;
    } const cases[] = {
        {Step::Create, 1, "Failed to create an instance of ITaskService", "Initialization Error", false},
        {Step::Connect, 1, "ITaskService::Connect failed", "Initialization Error", false},
        {Step::GetFolder, 1, "Cannot get Root Folder pointer", "Initialization Error", false},
        {Step::NewTask, 1, "Failed to create a task definition", "Initialization Error", false},
        {Step::GetSettings, 1, "Failed to get task settings", "Initialization Error", false},
        {Step::PutDisallowStartIfOnBatteries, 1, "Failed to change power settings for task", "Initialization Error",
         false},
        {Step::GetPrincipal, 1, "Cannot get principal pointer", "Initialization Error", false},
        {Step::PutRunLevel, 1, "Cannot put principal run level: TASK_RUNLEVEL_LUA", "Initialization Error", false},
        {Step::GetActions, 1, "Cannot get Task Action Collection pointer",
         "Error Creating Exec Action task in the system Task Scheduler", false},
        {Step::CreateAction, 1, "Cannot create exec action",
         "Error Creating Exec Action task in the system Task Scheduler", false},
        {Step::ExecAction, 1, "Could not query the IExecAction COM interface",
         "Error Creating Exec Action task in the system Task Scheduler", false},
        {Step::PutPath, 1, "Cannot put the action executable path",
         "Error Creating Exec Action task in the system Task Scheduler", false},
        {Step::PutArguments, 1, "Cannot put the action executable parameters",
         "Error Creating Exec Action task in the system Task Scheduler", false},
        {Step::Register, 1, "Could not register task", "Could not run the task", false},
        {Step::Run, 1, "Failed to Run the registered task", "Could not run the task", true},
        {Step::GetState, 1, "Failed to get the state. Will not wait for app to return", "Could not run the task", true},
        {Step::GetState, 3, "Failed to get the state. Will not wait for app to return", "Could not run the task", true},
        {Step::DeleteTask, 1, nullptr, "Could not run the task", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "DeleteTask");
        ASSERT_NO_FATAL_FAILURE(NewRoot());
        // The task would start only at the fifth read, so GetState is called often enough for a
        // failure from its third call to be reached.
        plat::tasks::SetRunScript({5, 0});
        plat::tasks::FailStep(c.step, kDenied, c.fromCall);
        EXPECT_EQ(5, g_TaskSchedulerWrapper.RunExecActionImmediately(u"C:\\B\\b.exe", u"https://example.test/", false));
        // Only failures after registration succeeded (Run, GetState, DeleteTask) leave the task
        // behind.
        EXPECT_EQ(c.left ? 1u : 0u, plat::tasks::RegisteredTasks().size());
        EXPECT_EQ(0, plat::tasks::LiveObjects());
        std::string log = Log();
        // The DeleteTask case has no message of its own to look for, only the operation's message.
        if (c.message) {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
        EXPECT_NE(log.find(c.operation), std::string::npos) << log;
    }
    // no arguments: they are not put at all
    ASSERT_NO_FATAL_FAILURE(NewRoot());
    // Empty arguments mean PutArguments is never called, so its planned failure has no effect and
    // the result is 0.
    plat::tasks::FailStep(Step::PutArguments, kDenied);
    EXPECT_EQ(0, g_TaskSchedulerWrapper.RunExecActionImmediately(u"C:\\B\\b.exe", u"", false));
}

}  // namespace
