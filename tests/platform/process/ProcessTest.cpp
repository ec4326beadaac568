// Child processes: the program search, the exact command line, the root and environment a child
// gets, its folder, exit codes, waits and termination, a child's SIGCHLD at its default whatever
// its parent ignores, and the start for a user's token.
#include <windows.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Windows\\System32\\QvChild.exe", QV_PROCESS_CHILD),
                  ERROR_SUCCESS);
    }

    // Starts the command line and waits for the child; its exit code (or ~0 when it did not start).
    DWORD Run(std::u16string commandLine, LPVOID environment = nullptr, DWORD flags = 0,
              LPCWSTR folder = nullptr) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, environment, folder, &startup,
                            &info))
            return ~0u;
        return Finish(info);
    }

    static DWORD Finish(const PROCESS_INFORMATION& info) {
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return code;
    }

    // The lines the child's "report" mode wrote to C:\report.txt.
    std::vector<std::string> Report() {
        std::ifstream in(m_root.Path() + "/drives/c/report.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    qvtest::ScopedRoot m_root;
};

TEST_F(ProcessTest, TheChildIsFoundAsWindowsFindsItAndReadsItsCommandLineExactly) {
    ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Program Files\\Qv Tools\\Child.exe", QV_PROCESS_CHILD),
              ERROR_SUCCESS);
    const char16_t* lines[] = {
        // a bare name without ".exe", in another letter case, found in the system folder
        u"qvchild report C:\\report.txt",
        // blanks, quotes and backslashes of the arguments kept as written
        u"QvChild.exe  report   C:\\report.txt  \"a  b\" tail\\\"q c:\\x\\\\  ",
        // a quoted path with blanks
        u"\"C:\\Program Files\\Qv Tools\\Child.exe\" report C:\\report.txt",
        // an unquoted path with blanks: "C:\Program" and "C:\Program Files\Qv" are tried first
        u"C:\\Program Files\\Qv Tools\\Child report C:\\report.txt ;JOBID=7;",
    };
    for (const char16_t* line : lines) {
        SCOPED_TRACE(plat::Utf16ToUtf8(line));
        EXPECT_EQ(Run(line), 7u);
        auto report = Report();
        ASSERT_GE(report.size(), 4u);
        EXPECT_EQ(report[0], plat::Utf16ToUtf8(line));
        EXPECT_EQ(report[1], m_root.Path());
        EXPECT_EQ(report[2], "10.0");
        EXPECT_EQ(report[3], "C:\\");
    }
}

TEST_F(ProcessTest, AChildKeepsTheRootWhateverBlockItGets) {
    // A block naming another root and a variable of its own, as UTF-16 and as code page 1252.
    std::u16string block = u"QVTEST_VAR=from the block \u00e9";
    block += u'\0';
    block += u"QV_PLATFORM_ROOT=/elsewhere";
    block += std::u16string(2, u'\0');
    EXPECT_EQ(Run(u"QvChild report C:\\report.txt", block.data(), CREATE_UNICODE_ENVIRONMENT), 7u);
    auto report = Report();
    ASSERT_GE(report.size(), 5u);
    EXPECT_EQ(report[1], m_root.Path());
    EXPECT_EQ(report[4], "from the block \xc3\xa9");

    std::string narrow = std::string("QVTEST_VAR=narrow \xe9") + '\0' + "QV_PLATFORM_ROOT=/elsewhere" + '\0' + '\0';
    EXPECT_EQ(Run(u"QvChild report C:\\report.txt", narrow.data()), 7u);
    report = Report();
    ASSERT_GE(report.size(), 5u);
    EXPECT_EQ(report[1], m_root.Path());
    EXPECT_EQ(report[4], "narrow \xc3\xa9");
}

TEST_F(ProcessTest, AChildSeesTheRootsVersionAndStartsInTheFolderNamed) {
    plat::machine::SetVersion(plat::machine::WindowsXp());
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
    EXPECT_EQ(Run(u"QvChild report C:\\report.txt", nullptr, 0, u"c:\\work"), 7u);
    auto report = Report();
    ASSERT_GE(report.size(), 4u);
    EXPECT_EQ(report[2], "5.1");
    EXPECT_EQ(report[3], "c:\\work");  // the folder as named
}

TEST_F(ProcessTest, StartsThatCannotHappenFailWithTheirWindowsErrors) {
    std::string plain = m_root.Path() + "/drives/c/Windows/System32/Plain.exe";
    std::ofstream(plain) << "not a program";
    struct Case {
        const char16_t* line;
        DWORD flags;
        LPCWSTR folder;
        DWORD error;
    } cases[] = {
        {u"NoSuchProgram report C:\\report.txt", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {u"C:\\Missing\\QvChild.exe exit 0", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {u"Plain.exe", 0, nullptr, ERROR_BAD_EXE_FORMAT},
        {u"QvChild exit 0", CREATE_SUSPENDED, nullptr, ERROR_CALL_NOT_IMPLEMENTED},
        {u"QvChild exit 0", 0, u"C:\\NoSuchFolder", ERROR_DIRECTORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.line));
        SetLastError(0);
        EXPECT_EQ(Run(c.line, nullptr, c.flags, c.folder), ~0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, TheHandleWaitsForTheEndAndGivesTheExitCode) {
    EXPECT_EQ(Run(u"QvChild exit 42"), 42u);

    // A child that runs until it is terminated.
    std::u16string line = u"QvChild hold qv-child-holds";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    HANDLE holds = CreateEventW(nullptr, TRUE, FALSE, u"qv-child-holds");
    ASSERT_EQ(WaitForSingleObject(holds, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(GetProcessId(info.hProcess), info.dwProcessId);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(TerminateProcess(info.hProcess, 0x1234));
    EXPECT_EQ(Finish(info), 0x1234u);
    CloseHandle(holds);
}

// A process that ignores SIGCHLD (passed on to it through exec) starts a child that relays the exit
// code of a child of its own: the child starts with SIGCHLD's default action, so it reads 42 (with
// SIGCHLD ignored it would read 1 for every child). This process's own disposition is left as it
// is: its wait still ends at the child's end.
TEST_F(ProcessTest, AChildSeesItsChildrenEndAlsoWhenItsParentIgnoresSigchld) {
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    std::u16string line = u"QvChild relay C:\\report.txt";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    if (started) {
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    struct sigaction now {};
    ::sigaction(SIGCHLD, &previous, &now);
    ASSERT_TRUE(started);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    const auto report = Report();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], "42");
}

TEST_F(ProcessTest, AChildStartsForTheTokenOfAnImpersonatedClient) {
    // The older systems' start of the status interface: the impersonated client's token made
    // primary, the user's environment block, the interactive desktop.
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    HANDLE threadToken = nullptr, primary = nullptr;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE, TRUE, &threadToken));
    ASSERT_TRUE(DuplicateTokenEx(threadToken, 0x2000F, nullptr, SecurityImpersonation, TokenPrimary, &primary));
    LPVOID environment = nullptr;
    ASSERT_TRUE(CreateEnvironmentBlock(&environment, primary, FALSE));
    std::u16string line = u"QvChild report C:\\report.txt";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    WCHAR desktop[] = u"Winsta0\\Default";
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessAsUserW(primary, nullptr, line.data(), nullptr, nullptr, FALSE, 0x430, environment, nullptr,
                                     &startup, &info));
    EXPECT_EQ(Finish(info), 7u);
    auto report = Report();
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(report[0], plat::Utf16ToUtf8(line));
    EXPECT_EQ(report[1], m_root.Path());

    // The thread's own token is not a primary one; a token opened without the rights is refused.
    EXPECT_FALSE(CreateProcessAsUserW(threadToken, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_BAD_TOKEN_TYPE);
    HANDLE queryOnly = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
    EXPECT_FALSE(CreateProcessAsUserW(queryOnly, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DestroyEnvironmentBlock(environment));
    CloseHandle(queryOnly);
    CloseHandle(primary);
    CloseHandle(threadToken);
    EXPECT_TRUE(RevertToSelf());
}

}  // namespace
