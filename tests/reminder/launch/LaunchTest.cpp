// The URL launcher on the platform's shell, desktop and Task Scheduler stand-ins: the XP route, the
// browser path from the registry, the desktop route and its failures, the task route for the
// "user" account, and the shell's open as the last resort (never for an elevated process).
#include "tests/reminder/launch/LaunchFixture.h"

#include "foundation/winapi/ShellApi.h"
#include "foundation/winapi/UserApi.h"
#include "reminder/launch/UrlLauncher.h"

#include <gtest/gtest.h>

namespace {

using QVSetupUtils::CUrlLauncher;
using plat::shell::DesktopStep;
using plat::shell::Request;

const char16_t kUrl[] = u"https://www.example.test/drivers?model=QV 1";

class Launcher : public qvtest::LaunchFixture {};

// Windows XP and Server 2003 ask the shell to open the address; the 64-bit XP (5.2, a
// workstation) and later versions take the post-XP route, which without a browser in the
// registry also ends at the shell's open.
TEST_F(Launcher, VersionsChooseTheRoute) {
    plat::machine::WindowsVersion xp64 = plat::machine::WindowsXp();
    xp64.minor = 2;
    struct Case {
        const char* name;
        plat::machine::WindowsVersion version;
        const char16_t* url;
        DWORD shellError;
        const char* call;
        int result;
    } const cases[] = {
        {"XP", plat::machine::WindowsXp(), kUrl, 0, "ShellExecuteExW", 0},
        {"XP, empty address", plat::machine::WindowsXp(), u"", 0, nullptr, 87},
        {"XP, no association", plat::machine::WindowsXp(), kUrl, ERROR_NO_ASSOCIATION, "ShellExecuteExW", 1155},
        {"Server 2003", plat::machine::WindowsServer2003(), kUrl, 0, "ShellExecuteExW", 0},
        {"Server 2003, empty address", plat::machine::WindowsServer2003(), u"", 0, nullptr, 87},
        {"XP x64", xp64, kUrl, 0, "ShellExecuteW", 0},
        {"Vista", plat::machine::WindowsVista(), kUrl, 0, "ShellExecuteW", 0},
        {"Windows 10", plat::machine::Windows10(), kUrl, 0, "ShellExecuteW", 0},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::machine::SetVersion(c.version);
        plat::shell::SetAnswers({c.shellError, 42});
        EXPECT_EQ(c.result, CUrlLauncher::LaunchURL(c.url));
        std::vector<Request> requests = plat::shell::Requests();
        if (!c.call) {
            EXPECT_EQ(seen, requests.size());
            continue;
        }
        ASSERT_EQ(seen + 1, requests.size());
        const Request& r = requests[seen++];
        EXPECT_EQ(c.call, r.call);
        EXPECT_EQ(u"open", r.verb);
        EXPECT_EQ(c.url, r.file);
        EXPECT_EQ(u"", r.parameters);
        EXPECT_EQ(u"", r.directory);
        EXPECT_EQ(SW_SHOWNORMAL, r.show);
        EXPECT_FALSE(r.window);
        if (r.call == "ShellExecuteExW") {
            EXPECT_EQ(DWORD(sizeof(SHELLEXECUTEINFOW)), r.size);
            EXPECT_EQ(ULONG(SEE_MASK_NOCLOSEPROCESS), r.mask);
        }
    }
    std::string log = Log();
    EXPECT_NE(log.find("Invalid URL"), std::string::npos);
    EXPECT_NE(log.find("ShellExecuteEX failed with error code: 1155"), std::string::npos);
}

// When the shell hands back the started process, the launcher lets it take the foreground and
// closes the handle. (The platform's shell starts nothing: a shell facade plays one that does.)
TEST_F(Launcher, XpRouteReleasesTheStartedProcess) {
    struct StartingShell : QVWinApi::CShellApi {
        BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) override {
            if (!QVWinApi::CShellApi::ShellExecuteExW(info)) return FALSE;
            info->hProcess = process = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            return TRUE;
        }
        HANDLE process = nullptr;
    } shell;
    struct ForegroundUser : QVWinApi::CUserApi {
        BOOL AllowSetForegroundWindow(DWORD processId) override {
            allowed.push_back(processId);
            return TRUE;
        }
        std::vector<DWORD> allowed;
    } user;
    QVWinApi::IShellApi* savedShell = QVWinApi::g_pShellApi;
    QVWinApi::IUserApi* savedUser = QVWinApi::g_pUserApi;
    QVWinApi::g_pShellApi = &shell;
    QVWinApi::g_pUserApi = &user;
    plat::machine::SetVersion(plat::machine::WindowsXp());
    EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
    QVWinApi::g_pShellApi = savedShell;
    QVWinApi::g_pUserApi = savedUser;
    ASSERT_NE(nullptr, shell.process);
    EXPECT_EQ(1u, user.allowed.size());
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(shell.process));  // closed by the launcher
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
}

// The browser path cut from the registry's command, and the desktop shell's ShellExecute with the
// address as its argument and the browser's folder as its working folder.
TEST_F(Launcher, BrowserFromTheRegistryStartedByTheDesktop) {
    struct Case {
        const char* name;
        const char* userChoice;   // the ProgId's command on the machine, or none
        const char* classesRoot;  // the http command of the classes root, or none
        plat::machine::WindowsVersion version;
        const char16_t* file;
        const char16_t* folder;
    } const cases[] = {
        {"user choice, quoted path and options", "\"C:\\Program Files\\Browser\\browser.exe\" -osint -url \"%1\"",
         nullptr, plat::machine::Windows10(), u"\"C:\\Program Files\\Browser\\browser.exe\"",
         u"C:\\Program Files\\Browser"},
        {"user choice over the classes root", "\"C:\\Chosen\\chosen.exe\" %1", "C:\\Other\\other.exe %1",
         plat::machine::WindowsVista(), u"\"C:\\Chosen\\chosen.exe\"", u"C:\\Chosen"},
        {"classes root, path and placeholder", nullptr, "C:\\Browser\\browser.exe %1", plat::machine::Windows10(),
         u"C:\\Browser\\browser.exe", u"C:\\Browser"},
        {"classes root, bare quoted path", nullptr, "\"C:\\b.exe\"", plat::machine::Windows10(), u"\"C:\\b.exe\"",
         u"C:\\"},
        {"a \"-\" inside the path cuts there", nullptr, "\"C:\\Web-Browser\\b.exe\" \"%1\"",
         plat::machine::Windows10(), u"\"C:\\We", u"C:\\"},
        {"before Vista the user choice is not asked", "C:\\Chosen\\chosen.exe", "C:\\Other\\other.exe",
         [] {
             plat::machine::WindowsVersion xp64 = plat::machine::WindowsXp();
             xp64.minor = 2;
             return xp64;
         }(),
         u"C:\\Other\\other.exe", u"C:\\Other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewRoot());
        plat::machine::SetVersion(c.version);
        if (c.userChoice) SeedUserChoice("BrowserURL", c.userChoice);
        if (c.classesRoot) SeedClassesRoot(c.classesRoot);
        EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
        std::vector<Request> requests = plat::shell::Requests();
        ASSERT_EQ(1u, requests.size());
        const Request& r = requests[0];
        EXPECT_EQ("IShellDispatch2::ShellExecute", r.call);
        EXPECT_EQ(c.file, r.file);
        EXPECT_EQ(kUrl, r.parameters);
        EXPECT_EQ(c.folder, r.directory);
        EXPECT_EQ(u"open", r.verb);
        EXPECT_EQ(1, r.show);
        EXPECT_EQ(VT_BSTR, r.parametersType);
        EXPECT_EQ(VT_BSTR, r.directoryType);
        EXPECT_EQ(VT_BSTR, r.verbType);
        EXPECT_EQ(VT_I4, r.showType);
        EXPECT_EQ(0, plat::shell::LiveDesktopObjects());
    }
}

// Registry commands that give no browser: the shell's open runs at once; its outcome is the result.
TEST_F(Launcher, NoBrowserInTheRegistry) {
    struct Case {
        const char* name;
        const char* progId;
        const char* machineCommand;
        const char* classesRoot;
        const char* warning;
    } const cases[] = {
        {"nothing registered", nullptr, nullptr, nullptr, "Failed to open http open command registry key."},
        {"a ProgId without a command", "Gone", nullptr, nullptr, "Failed to open command registery key."},
        {"a command that starts with an option", nullptr, nullptr, "-url %1", nullptr},
        {"an empty command", "Empty", "", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewRoot());
        if (c.progId) SeedUserChoice(c.progId, c.machineCommand);
        if (c.classesRoot) SeedClassesRoot(c.classesRoot);
        EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
        plat::shell::SetAnswers({0, SE_ERR_ACCESSDENIED});
        EXPECT_EQ(-1, CUrlLauncher::LaunchURL(kUrl));
        std::vector<Request> requests = plat::shell::Requests();
        ASSERT_EQ(2u, requests.size());
        for (const Request& r : requests) {
            EXPECT_EQ("ShellExecuteW", r.call);
            EXPECT_EQ(u"open", r.verb);
            EXPECT_EQ(kUrl, r.file);
            EXPECT_EQ(u"", r.parameters);
            EXPECT_EQ(u"", r.directory);
            EXPECT_EQ(1, r.show);
        }
        std::string log = Log();
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        }
        EXPECT_NE(log.find("Windows successfully launched the url."), std::string::npos);
        EXPECT_NE(log.find("Windows failed to launch the url."), std::string::npos);
    }
}

// A failure at any step of the desktop route falls back to the shell's open: 0 or -1.
TEST_F(Launcher, DesktopFailuresFallBackToTheShell) {
    struct Case {
        DesktopStep step;
        HRESULT hr;
        bool noObject;
        const char* warning;
    } const cases[] = {
        {DesktopStep::Create, REGDB_E_CLASSNOTREG, false, "Unable to get IShellWindows interface"},
        {DesktopStep::FindWindowSW, S_FALSE, false, "Unable to get IDispatch interface for Desktop"},
        {DesktopStep::FindWindowSW, S_OK, true, "Unable to get IDispatch interface for Desktop"},
        {DesktopStep::ServiceProvider, E_NOINTERFACE, false,
         "Unable to cast IDispatch as IServiceProvider to get IShellBrowser interface"},
        {DesktopStep::QueryService, E_NOINTERFACE, false, "Unable to get IShellBrowser interface"},
        {DesktopStep::QueryActiveShellView, E_FAIL, false, "Unable to get IShellView interface"},
        {DesktopStep::QueryActiveShellView, S_OK, true, "Unable to get IShellView interface"},
        {DesktopStep::GetItemObject, E_NOINTERFACE, false, "Unable to get IDispatch background"},
        {DesktopStep::FolderViewDual, E_NOINTERFACE, false, "Unable to get ShellFolderViewDual interface"},
        {DesktopStep::Application, E_FAIL, false, "Unable to get IDispatch interface from IShellFolderViewDual"},
        {DesktopStep::ShellDispatch2, E_NOINTERFACE, false, "Unable to get IShellDispatch2 interface"},
        {DesktopStep::ShellExecute, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false,
         "IShellDispatch2::ShellExecute failed to launched the URL with error: -2147024894"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        ASSERT_NO_FATAL_FAILURE(NewRoot());
        SeedClassesRoot("\"C:\\Browser\\browser.exe\" %1");
        plat::shell::ScriptDesktopStep(c.step, c.hr, c.noObject);
        EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
        plat::shell::SetAnswers({0, SE_ERR_FNF});
        EXPECT_EQ(-1, CUrlLauncher::LaunchURL(kUrl));
        std::vector<Request> requests = plat::shell::Requests();
        size_t desktop = c.step == DesktopStep::ShellExecute ? 1 : 0;
        ASSERT_EQ(2 + 2 * desktop, requests.size());
        EXPECT_EQ("ShellExecuteW", requests[desktop].call);
        EXPECT_EQ(kUrl, requests[desktop].file);
        EXPECT_EQ(0, plat::shell::LiveDesktopObjects());
        std::string log = Log();
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        EXPECT_NE(log.find("Getting default browser and launching failed, trying to let Windows take care of it."),
                  std::string::npos);
    }
}

// An elevated process never lets the shell open the address (the browser would run elevated); the
// desktop route, which starts the browser as the logged-on user, still works.
TEST_F(Launcher, ElevatedProcessDoesNotFallBackToTheShell) {
    plat::machine::SetElevated(true);
    EXPECT_EQ(-1, CUrlLauncher::LaunchURL(kUrl));
    EXPECT_TRUE(plat::shell::Requests().empty());
    EXPECT_NE(Log().find("Not letting Windows launch the url: the process is elevated"), std::string::npos);

    SeedClassesRoot("C:\\Browser\\browser.exe %1");
    plat::shell::ScriptDesktopStep(DesktopStep::QueryService, E_NOINTERFACE);
    EXPECT_EQ(-1, CUrlLauncher::LaunchURL(kUrl));
    EXPECT_TRUE(plat::shell::Requests().empty());

    plat::shell::ResetScript();
    EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
    std::vector<Request> requests = plat::shell::Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("IShellDispatch2::ShellExecute", requests[0].call);

    // the XP route is the shell's own (no elevation there)
    plat::machine::SetVersion(plat::machine::WindowsXp());
    EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
    EXPECT_EQ("ShellExecuteExW", plat::shell::Requests().back().call);
}

// The launcher initialises COM on its thread and leaves it as it found it.
TEST_F(Launcher, ComInitialisationIsBalanced) {
    SeedClassesRoot("C:\\Browser\\browser.exe %1");
    EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));  // the thread's first
    EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
    EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    CoUninitialize();
}

// With "/user" the browser starts through a one-shot task for that account; the desktop is never
// asked. A task that fails falls back to the shell's open.
TEST_F(Launcher, UserSwitchRunsTheBrowserAsATask) {
    SetCommandLine(u"\"C:\\Program Files\\Reminder\\discprompt.exe\" /user alice");
    SeedUserChoice("BrowserURL", "\"C:\\Program Files\\Browser\\browser.exe\" -osint -url \"%1\"");
    plat::shell::ScriptDesktopStep(DesktopStep::Create, E_FAIL);  // would be seen in the log

    EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
    EXPECT_TRUE(plat::shell::Requests().empty());
    EXPECT_TRUE(plat::tasks::RegisteredTasks().empty());  // run and deleted
    std::vector<std::u16string> folder = plat::tasks::FolderLog();
    ASSERT_EQ(3u, folder.size());
    std::u16string name = folder[0].substr(9);
    EXPECT_EQ(u"Register " + name, folder[0]);
    EXPECT_EQ(u"Run " + name, folder[1]);
    EXPECT_EQ(u"Delete " + name, folder[2]);
    std::string log = Log();
    EXPECT_NE(log.find("Command line has \"user\". Use Task Scheduler to launch browser."), std::string::npos);
    EXPECT_EQ(log.find("Unable to get IShellWindows interface"), std::string::npos);

    // registered for the account, least privilege, interactive token: seen on a task that stays
    plat::tasks::SetRunScript({0, 0});
    EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
    std::vector<plat::tasks::Task> tasks = plat::tasks::RegisteredTasks();
    ASSERT_EQ(1u, tasks.size());
    EXPECT_EQ(u"\"C:\\Program Files\\Browser\\browser.exe\"", tasks[0].path);
    EXPECT_EQ(kUrl, tasks[0].arguments);
    EXPECT_EQ(VT_BSTR, tasks[0].userType);
    EXPECT_EQ(u"alice", tasks[0].user);
    EXPECT_EQ(TASK_LOGON_INTERACTIVE_TOKEN, tasks[0].logonType);
    EXPECT_EQ(TASK_RUNLEVEL_LUA, tasks[0].runLevel);
    EXPECT_NE(name, tasks[0].name);  // a new GUID each run
    EXPECT_TRUE(plat::shell::Requests().empty());

    // a task that cannot be registered: the shell's open, whose failure keeps the task's result
    plat::tasks::FailStep(plat::tasks::Step::Register, E_ACCESSDENIED);
    EXPECT_EQ(0, CUrlLauncher::LaunchURL(kUrl));
    plat::shell::SetAnswers({0, SE_ERR_ACCESSDENIED});
    EXPECT_EQ(5, CUrlLauncher::LaunchURL(kUrl));
    std::vector<Request> requests = plat::shell::Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("ShellExecuteW", requests[0].call);
    EXPECT_NE(Log().find("Failed to Run the task scheduler exec action."), std::string::npos);
}

}  // namespace
