// The print command run as a program: what its own code decides about its command line; a print
// started with SIGCHLD ignored, ending as its job did; a killed
// command (SIGTERM, SIGKILL), before its status interface starts and while it runs: its keeper
// ends the worker's process group and its emulator, and removes the private root after the last
// of them ended, so that nothing is left, neither a root nor a process; and the command among its
// caller's processes on a terminal: Ctrl-C reaches it wherever it stands in a pipeline, Ctrl-Z
// stops it with its job, and a killed command ends nothing of its caller's.
#include "tests/support/ProgramRun.h"
#include "tools/commandkit/EmulatorChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qvtest::ProcessesWith;

// How far the command has come when WaitForRoot returns: its root is there; rundll32 (the status
// interface) runs on it; or rundll32 has started on it, whether or not it still runs (printwatch's
// log is in the root). An offline printer's job runs for seconds, its status interface for a few
// tenths of one (its message box answered at once): a look that comes late misses the process.
enum class Stage { Root, StatusInterfaceRuns, StatusInterfaceStarted };

// Whether a file of that name is in the folder or below it.
bool HoldsFile(const std::string& folder, const std::string& name) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == name) return true;
    return false;
}

// The command's root, made in the command's temporary folder in `tmp` (its TMPDIR), once the
// command has come to `stage`; empty when that does not come within 60 s. `meanwhile` is called
// between the looks.
std::string WaitForRoot(const std::string& tmp, Stage stage, const std::function<void()>& meanwhile = {}) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        std::string root;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it.depth() > 0) it.disable_recursion_pending();
            if (it->path().filename().string().rfind("qvroot-", 0) == 0) root = it->path().string();
        }
        if (!root.empty() && stage == Stage::Root) return root;
        if (!root.empty() && stage == Stage::StatusInterfaceStarted && HoldsFile(root, "printwatch.log")) return root;
        if (!root.empty())
            for (const std::string& process : ProcessesWith("QV_PLATFORM_ROOT=" + root))
                if (process.size() > 9 && process.compare(process.size() - 9, 9, "/rundll32") == 0) return root;
        if (meanwhile) meanwhile();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

// Waits until `done` (called between the looks with `meanwhile`); false when it is not within 30 s
// (a hang guard).
bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& meanwhile = {}) {
    for (const auto deadline = Clock::now() + std::chrono::seconds(30); Clock::now() < deadline;) {
        if (done()) return true;
        if (meanwhile) meanwhile();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The lock of a root's spooler state: the file that each transaction over the state locks (flock)
// before it changes the state. Held by the test, it holds up every change of the state, a job's end
// among them, for as long as the test wants.
class SpoolStateLock {
public:
    explicit SpoolStateLock(const std::string& root) : m_root(root) {}
    ~SpoolStateLock() { LetGo(); }
    SpoolStateLock(const SpoolStateLock&) = delete;
    SpoolStateLock& operator=(const SpoolStateLock&) = delete;

    // Takes the lock once a job's spool file is there and, under the lock, still there: the job has
    // not ended (its end removes the file under the lock). False when that does not come within 60 s.
    bool TakeOnceAJobIsSpooled(const std::function<void()>& meanwhile) {
        for (const auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
            if (JobSpooled()) {
                m_fd = ::open((m_root + "/spooler/lock").c_str(), O_RDWR | O_CLOEXEC);
                int taken = -1;
                while (m_fd >= 0 && (taken = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
                }
                if (taken == 0 && JobSpooled()) return true;
                LetGo();
            }
            meanwhile();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void LetGo() {
        if (m_fd >= 0) ::close(m_fd);  // closing the description drops the lock
        m_fd = -1;
    }
    // The processes waiting for the lock the test holds, from the kernel's table of locks: the
    // test's own entry names the lock's file ("<major>:<minor>:<inode>"), and a waiter's entry
    // ("->") for the same file follows it.
    std::vector<int> Waiting() const {
        struct stat lockFile {};
        if (m_fd < 0 || ::fstat(m_fd, &lockFile) != 0) return {};
        struct Entry {
            bool waits;
            int pid;
            std::string file;
        };
        std::vector<Entry> entries;
        std::istringstream table(qvkit::ReadWholeFile("/proc/locks"));
        for (std::string line; std::getline(table, line);) {
            std::istringstream in(line);
            std::string number, arrow, kind, advisory, access;
            Entry entry{};
            in >> number >> arrow;
            entry.waits = arrow == "->";
            if (entry.waits) in >> kind;
            if (in >> advisory >> access >> entry.pid >> entry.file) entries.push_back(entry);
        }
        std::string held;
        const std::string inode = ":" + std::to_string(lockFile.st_ino);
        for (const Entry& entry : entries)
            if (!entry.waits && entry.pid == ::getpid() && entry.file.size() > inode.size() &&
                entry.file.compare(entry.file.size() - inode.size(), inode.size(), inode) == 0)
                held = entry.file;
        std::vector<int> waiting;
        for (const Entry& entry : entries)
            if (entry.waits && !held.empty() && entry.file == held) waiting.push_back(entry.pid);
        return waiting;
    }

private:
    bool JobSpooled() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_root + "/spooler/jobs", ec))
            if (entry.path().extension() == ".spl") return true;
        return false;
    }

    const std::string m_root;
    int m_fd = -1;
};

// A shell on a pseudo-terminal of its own, whose controlling process it is, running a script with
// this process's environment; what the terminal shows is read as it comes.
class TerminalShell {
public:
    explicit TerminalShell(const std::string& script) {
        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (m_master >= 0) ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~TerminalShell() {
        // A shell left running: its end hangs the terminal up, which ends its jobs.
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) ::close(m_master);
    }
    TerminalShell(const TerminalShell&) = delete;
    TerminalShell& operator=(const TerminalShell&) = delete;

    pid_t Pid() const { return m_pid; }
    void Type(const std::string& text) { ASSERT_EQ(::write(m_master, text.data(), text.size()), ssize_t(text.size())); }
    // What the terminal showed so far.
    const std::string& Shown() {
        char buffer[4096];
        for (ssize_t n; m_master >= 0 && (n = ::read(m_master, buffer, sizeof buffer)) > 0;)
            m_shown.append(buffer, size_t(n));
        return m_shown;
    }
    // Waits at most `seconds` for the shell's end; false when it has not ended.
    bool WaitEnd(int seconds, int& status) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (!m_ended && Clock::now() < deadline) {
            m_ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
            Shown();
            if (!m_ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Shown();
        return m_ended;
    }

private:
    pid_t m_pid = -1;
    int m_master = -1;
    bool m_ended = false;
    std::string m_shown;
};

// Whether the test's TMPDIR is empty and no process names it: what a command leaves once it is gone.
void ExpectNothingLeft(const std::string& tmp) {
    const std::vector<std::string> left = ProcessesWith(tmp);
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(fs::is_empty(tmp));
}

void EmptyFolder(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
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

// A print started with SIGCHLD ignored (a supervisor or a script that ignores it passes that on
// through exec): the job runs, the printer takes every byte, and the command ends as the job did,
// with 0, leaving nothing.
TEST_F(PrintCommand, StartedWithSigchldIgnoredItEndsAsItsJobDid) {
    const qvtest::ProgramEnd end = qvtest::RunProgram({QVTEST_PRINT_PROGRAM}, m_dir, {TmpSetting()}, 120000, {SIGCHLD});
    EXPECT_EQ(end.status, 0) << end.out << end.err;
    for (const char* text : {"125 bytes taken by the port, job printed", "[printer]     received 125 bytes over usb"})
        EXPECT_NE(end.out.find(text), std::string::npos) << text << "\n" << end.out;
    ExpectNothingLeft(m_tmp);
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
        const std::string out = m_dir + "/print.out";
        const pid_t pid = qvtest::StartProgram({QVTEST_PRINT_PROGRAM}, m_dir, out, {TmpSetting()});
        ASSERT_GT(pid, 0);
        // The stage: the command's root is there; and, for the second, rundll32 runs on it.
        const std::string root = WaitForRoot(m_tmp, row.statusInterfaceRuns ? Stage::StatusInterfaceRuns : Stage::Root);
        ASSERT_FALSE(root.empty()) << qvkit::ReadWholeFile(out);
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
        EmptyFolder(m_tmp);
    }
}

// Ctrl-C typed at a terminal while print, second in a pipeline, runs its job (its status
// interface started on its root): with job control (the pipeline's group is led by `true`) and
// without (the shell's group), and with `stty tostop`, print ends by SIGINT (130 in the shell)
// and, once it has ended, nothing of its job is left. And a print that runs to its end with
// `stty tostop`: the worker writes to the terminal from its own group without being stopped.
TEST_F(PrintCommand, CtrlCReachesPrintWhereverItStandsInAPipeline) {
    const std::string print = "TMPDIR='" + m_tmp + "' " QVTEST_PRINT_PROGRAM;
    const struct {
        std::string script;
        bool interrupt;
        std::vector<std::string> shown;
    } rows[] = {
        {"trap : INT; set -m; true | " + print + " --tcp --offline; echo \"status $?\"", true, {"status 130"}},
        {"trap : INT; true | " + print + " --tcp --offline; echo \"status $?\"", true, {"status 130"}},
        {"stty tostop; trap : INT; set -m; true | " + print + " --tcp --offline; echo \"status $?\"", true,
         {"status 130"}},
        {"stty tostop; set -m; true | " + print + "; echo \"status $?\"", false,
         {"[printer]     received 125 bytes over usb", "status 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        TerminalShell shell(row.script);
        ASSERT_GT(shell.Pid(), 0);
        if (row.interrupt) {
            const std::string root = WaitForRoot(m_tmp, Stage::StatusInterfaceStarted, [&] { shell.Shown(); });
            ASSERT_FALSE(root.empty()) << shell.Shown();
            shell.Type("\x03");
        }
        int status = -1;
        ASSERT_TRUE(shell.WaitEnd(60, status)) << shell.Shown();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (const std::string& text : row.shown) EXPECT_NE(shell.Shown().find(text), std::string::npos) << shell.Shown();
        // print waits for its keeper: nothing is left once it has ended.
        ExpectNothingLeft(m_tmp);
        EmptyFolder(m_tmp);
    }
}

// print first in a pipeline of a job-control shell (`print | sleep 60`: the pipeline's group is
// led by print), killed while its job runs: its keeper ends what print started and removes its
// root, and `sleep`, of print's caller, still runs after that.
TEST_F(PrintCommand, AKilledPrintEndsNothingOfItsCallers) {
    const std::string program = fs::canonical(QVTEST_PRINT_PROGRAM).string();
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        TerminalShell shell("set -m; TMPDIR='" + m_tmp + "' " + program + " --tcp --offline | sleep 60");
        ASSERT_GT(shell.Pid(), 0);
        const std::string root = WaitForRoot(m_tmp, Stage::StatusInterfaceStarted, [&] { shell.Shown(); });
        ASSERT_FALSE(root.empty()) << shell.Shown();
        // The shell's two children: print and sleep.
        int print = -1, sleep = -1;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const int pid = std::stoi(name);
            if (qvtest::StatOf(pid).parent != shell.Pid()) continue;
            std::error_code linkError;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
            if (exe == program) print = pid;
            if (exe.filename() == "sleep") sleep = pid;
        }
        ASSERT_GT(print, 0);
        ASSERT_GT(sleep, 0);
        ::kill(print, signal);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while ((!ProcessesWith(m_tmp).empty() || !fs::is_empty(m_tmp)) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ExpectNothingLeft(m_tmp);
        EXPECT_TRUE(qvtest::Runs(sleep)) << "the caller's sleep was ended with print";
        ::kill(sleep, SIGKILL);
        int status = -1;
        EXPECT_TRUE(shell.WaitEnd(30, status)) << shell.Shown();
        EmptyFolder(m_tmp);
    }
}

// Ctrl-Z typed while print, second in a job-control shell's pipeline, runs its job: print and its
// worker's group stop, the shell takes the terminal back (148), and `fg` continues them all: the
// job runs to its end (the offline printer's job deleted, 0) and leaves nothing. The job is held
// by the test through it: the root's spooler state is locked once the job's spool file is there,
// so that the job cannot end (its end changes the state) until the lock is let go after `fg`.
TEST_F(PrintCommand, CtrlZStopsPrintWithItsJobAndFgContinuesThem) {
    const std::string program = fs::canonical(QVTEST_PRINT_PROGRAM).string();
    TerminalShell shell("set -m; true | TMPDIR='" + m_tmp + "' " + program +
                        " --tcp --offline; echo \"status $?\"; read line; fg; echo \"fg $?\"");
    ASSERT_GT(shell.Pid(), 0);
    const std::string root = WaitForRoot(m_tmp, Stage::Root, [&] { shell.Shown(); });
    ASSERT_FALSE(root.empty()) << shell.Shown();
    SpoolStateLock lock(root);
    ASSERT_TRUE(lock.TakeOnceAJobIsSpooled([&] { shell.Shown(); })) << shell.Shown();
    // The worker's group: that of the process the lock holds up (the worker, spooling the job).
    std::vector<int> waiting;
    ASSERT_TRUE(WaitUntil([&] { return !(waiting = lock.Waiting()).empty(); }, [&] { shell.Shown(); }))
        << shell.Shown();
    const int workerGroup = qvtest::StatOf(waiting.front()).group;
    ASSERT_GT(workerGroup, 0);
    // print and the processes of the worker's group (the worker among them).
    const auto job = [&] {
        std::vector<int> pids;
        for (const std::string& process : ProcessesWith(m_tmp)) {
            const qvtest::ProcessStat stat = qvtest::StatOf(std::stoi(process));
            if (stat.group == workerGroup || stat.parent == shell.Pid()) pids.push_back(std::stoi(process));
        }
        return pids;
    };
    shell.Type("\x1a");
    ASSERT_TRUE(WaitUntil([&] { return shell.Shown().find("status 148") != std::string::npos; }))
        << shell.Shown();
    // The command stops, and so does every process of its worker's group, the worker among them; a
    // stop signal is taken as each is next scheduled.
    std::vector<int> stopped;
    std::vector<std::string> running;
    WaitUntil([&] {
        stopped.clear();
        running.clear();
        for (int pid : job()) {
            // ('t': stopped while traced, as a sanitizer's leak check at a process's exit does)
            const char state = qvtest::StatOf(pid).state;
            if (state == 'T' || state == 't')
                stopped.push_back(pid);
            else
                running.push_back(std::to_string(pid) + " " + state);
        }
        return running.empty();
    });
    EXPECT_TRUE(running.empty()) << running.front();
    EXPECT_TRUE(std::find(stopped.begin(), stopped.end(), workerGroup) != stopped.end())
        << "the worker " << workerGroup << " was not stopped";
    EXPECT_GE(stopped.size(), 2u);
    // `fg`: print goes on, and its worker waits for the lock again.
    shell.Type("\n");
    EXPECT_TRUE(WaitUntil([&] {
        for (int pid : job())
            if (qvtest::StatOf(pid).state == 'T') return false;
        for (int pid : lock.Waiting())
            if (qvtest::StatOf(pid).group == workerGroup) return true;
        return false;
    }, [&] { shell.Shown(); })) << shell.Shown();
    lock.LetGo();
    int status = -1;
    ASSERT_TRUE(shell.WaitEnd(60, status)) << shell.Shown();
    EXPECT_NE(shell.Shown().find("job deleted"), std::string::npos) << shell.Shown();
    EXPECT_NE(shell.Shown().find("fg 0"), std::string::npos) << shell.Shown();
    ExpectNothingLeft(m_tmp);
}

}  // namespace
