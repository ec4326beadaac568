// The print command run as a program: what its own code decides about its command line, and a
// killed command (SIGTERM, SIGKILL), before its status interface starts and while it runs: its
// keeper ends the command's process group and its emulator, and removes the private root after the
// last of them ended, so that nothing is left, neither a root nor a process.
#include "tests/support/ProgramRun.h"
#include "tools/commandkit/EmulatorChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The processes (but this one) whose environment holds the text, and the programs they run.
std::vector<std::string> ProcessesWith(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::stoi(name) == ::getpid()) continue;
        if (qvkit::ReadWholeFile((entry.path() / "environ").string()).find(text) == std::string::npos) continue;
        std::error_code linkError;
        found.push_back(name + " " + fs::read_symlink(entry.path() / "exe", linkError).string());
    }
    return found;
}

using PrintCommand = qvtest::ProgramTest;

TEST_F(PrintCommand, OptionsAreReadTheStandardWay) {
    const std::vector<qvtest::CommandRow> rows = {
        {{"--herald", "never"}, 1, "print: option --herald: 'never' is not continue, without-status, cancel or return"},
        {{"--her=x"}, 1, "option --herald: 'x' is not continue"},
        {{"a.prn", "b.prn"}, 1, "print: unexpected argument 'b.prn' (one file at a time)\nTry 'print --help'."},
        {{"--offline"}, 1, "--offline needs --tcp"},
        {{"--document"}, 1, "option --document needs a value"},
        {{"--bogus"}, 1, "unknown option --bogus"},
        // --help anywhere (not only first), whatever else the line says but an option getopt
        // refuses, and the defaults it shows.
        {{"report.prn", "--tcp", "--help"}, 0, "Usage: print", true},
        {{"--offline", "--help"}, 0, "Usage: print", true},
        {{"a.prn", "b.prn", "--help"}, 0, "Usage: print", true},
        {{"--help", "--document"}, 1, "option --document needs a value"},
        {{"--help"}, 0, "--document NAME  the document's name (default \"Test page\")", true},
        {{"--help"}, 0, "continue (the default)", true},
        // Grouped flags and "--" reach the command: "-hh" is help; a file named like an option.
        {{"-hh"}, 0, "Usage: print", true},
        {{"--", "-missing.prn"}, 1, "print: cannot read -missing.prn"},
    };
    qvtest::CheckCommandRows(QVTEST_PRINT_PROGRAM, rows, m_dir, {TmpSetting()});
    EXPECT_TRUE(fs::is_empty(m_tmp));
}

// A print killed before its status interface starts (as soon as its root is there) and while the
// interface runs (rundll32 on the command's root): the command's root and every process on it go.
TEST_F(PrintCommand, AKilledPrintLeavesNoRootAndNoProcess) {
    struct Row {
        bool statusInterfaceRuns;
        int signal;
    } rows[] = {{false, SIGTERM}, {false, SIGKILL}, {true, SIGTERM}, {true, SIGKILL}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.statusInterfaceRuns ? "while the status interface runs, " : "before it starts, ") +
                     strsignal(row.signal));
        const std::string tmp = TmpSetting();
        const std::string out = m_dir + "/print.out";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (::chdir(m_dir.c_str()) != 0 || outFd < 0) ::_exit(127);
            ::dup2(outFd, 1);
            ::dup2(outFd, 2);
            ::putenv(const_cast<char*>(tmp.c_str()));
            ::execl(QVTEST_PRINT_PROGRAM, QVTEST_PRINT_PROGRAM, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        // The stage: the command's root is there; and, for the second, rundll32 runs on it.
        std::string root;
        bool reached = false;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!reached && Clock::now() < deadline) {
            // The root is made in the command's temporary folder, in its TMPDIR.
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(m_tmp, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                if (it.depth() > 0) it.disable_recursion_pending();
                if (it->path().filename().string().rfind("qvroot-", 0) == 0) root = it->path().string();
            }
            if (!root.empty() && !row.statusInterfaceRuns) reached = true;
            if (!root.empty() && row.statusInterfaceRuns)
                for (const std::string& process : ProcessesWith("QV_PLATFORM_ROOT=" + root))
                    reached |= process.size() > 9 && process.compare(process.size() - 9, 9, "/rundll32") == 0;
            if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(reached) << qvkit::ReadWholeFile(out);
        if (!row.statusInterfaceRuns) {
            for (const std::string& process : ProcessesWith("QV_PLATFORM_ROOT=" + root))
                EXPECT_EQ(process.find("rundll32"), std::string::npos) << "the status interface already runs";
        }
        ::kill(pid, row.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal);
        // The keeper, which acts after the command's end: nothing is left, neither in the command's
        // TMPDIR (root, emulator folder) nor as a process whose environment names it.
        const auto end = Clock::now() + std::chrono::seconds(30);
        std::vector<std::string> left;
        bool empty = false;
        while (Clock::now() < end) {
            left = ProcessesWith(m_tmp);
            empty = fs::is_empty(m_tmp);
            if (left.empty() && empty) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(left.empty()) << left.front();
        EXPECT_TRUE(empty);
        // Something written back after the removal would show a while later.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(fs::is_empty(m_tmp));
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_tmp, ec)) fs::remove_all(entry.path(), ec);
    }
}

}  // namespace
