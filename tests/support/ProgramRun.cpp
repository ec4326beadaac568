// Running the tools' programs for their tests.
#include "tests/support/ProgramRun.h"

#include "tools/commandkit/EmulatorChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

// Read directly so that the child's environment starts from this process's current one.
extern char** environ;

namespace qvtest {

namespace {

// This process's environment changed by `environment` ("NAME=value" sets, "-NAME" removes).
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& environment) {
    std::vector<std::string> env;
    // An entry is dropped when any change names it, as "-NAME" or "NAME=..."; with {"TMPDIR=/x",
    // "-HOME"}, TMPDIR and HOME are dropped and "TMPDIR=/x" is appended below.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const std::string& change : environment)
            changed |= change == "-" + name || change.rfind(name + "=", 0) == 0;
        if (!changed) env.push_back(entry);
    }
    // Only the "NAME=value" changes are added, in their given order; removals and empty strings
    // are not.
    for (const std::string& change : environment)
        if (change.empty() || change[0] != '-') env.push_back(change);
    return env;
}

// Forks and runs argv[0] in `folder`: standard input /dev/null, standard output to `out` and
// standard error to `err` (the same file when they name one). The child, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& folder,
            const std::vector<std::string>& environment, const std::string& out, const std::string& err,
            const std::vector<int>& ignored = {}) {
    if (argv.empty()) return -1;
    // Both arrays are built before the fork, so between fork and execve the child only makes
    // system calls.
    std::vector<std::string> args = argv, env = ChangedEnvironment(environment);
    std::vector<char*> argp, envp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // When fork fails it returns -1, which is passed on to the caller.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // When both names are the same path, the file is opened once, so both streams share one
        // offset instead of overwriting each other.
        const int errFd = err == out ? outFd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Any failure before the exec, and the exec itself failing, ends the child with 127, which
        // RunProgram reports as that status.
        if (in < 0 || outFd < 0 || errFd < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        // This runs after the redirections and before execve, so the program starts with these
        // signal settings whatever this process has.
        SetChildSignals(ignored);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Waits (a hang guard of 60 s) until a thread's /proc syscall file (`syscall`) begins with
// `expected`, "<number> <first argument> ...": the call the thread waits in, its arguments in hex.
bool WaitsIn(pid_t pid, const std::string& syscall, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 2 ms and gives up early once the process no longer runs (gone or a zombie).
    while (qvkit::ReadWholeFile(syscall).rfind(expected, 0) != 0) {
        if (std::chrono::steady_clock::now() > deadline || !Runs(pid)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

void SetChildSignals(const std::vector<int>& ignored) {
    sigset_t sent;
    ::sigemptyset(&sent);
    // The blocked mask survives exec, so each of these is both set back to its default and
    // unblocked.
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP}) {
        ::signal(signal, SIG_DFL);
        ::sigaddset(&sent, signal);
    }
    ::sigprocmask(SIG_UNBLOCK, &sent, nullptr);
    // Set after the defaults so that they win; an ignored disposition stays in place across
    // execve.
    for (int signal : ignored) ::signal(signal, SIG_IGN);
}

bool EndsWithin(pid_t pid, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        siginfo_t ended{};
        // WNOWAIT leaves the child waitable for the caller's later waitpid; with WNOHANG, waitid
        // returns 0 and leaves si_pid at 0 while the child still runs, so si_pid is what is
        // checked.
        if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid)
            return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

pid_t StartProgram(const std::vector<std::string>& argv, const std::string& folder, const std::string& output,
                   const std::vector<std::string>& environment, const std::vector<int>& ignored) {
    // Standard output and standard error share the one file.
    return Spawn(argv, folder, environment, output, output, ignored);
}

ProgramEnd RunProgram(const std::vector<std::string>& argv, const std::string& folder,
                      const std::vector<std::string>& environment, int hangMs, const std::vector<int>& ignored) {
    ProgramEnd end;
    // An empty argv, or a temporary folder that cannot be made, returns status -1 with empty
    // output.
    if (argv.empty()) return end;
    std::string outputs = (std::filesystem::temp_directory_path() / "qvrun-XXXXXX").string();
    if (!::mkdtemp(outputs.data())) return end;
    const std::string out = outputs + "/out", err = outputs + "/err";
    const pid_t pid = Spawn(argv, folder, environment, out, err, ignored);
    if (pid > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hangMs);
        int status = 0;
        pid_t waited = 0;
        // Polls every 5 ms until the child is reaped or the deadline passes.
        while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The hung child is killed and then reaped, so no zombie stays behind; the status stays -1
        // and the test records a failure.
        if (waited == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << argv[0] << " did not end within " << hangMs << " ms";
        } else {
            // exit(3) gives 3; a child killed by SIGTERM (15) gives 143.
            end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    // The files are read even when the child never started or was killed, so partial output still
    // reaches the caller.
    end.out = qvkit::ReadWholeFile(out);
    end.err = qvkit::ReadWholeFile(err);
    std::error_code ec;
    std::filesystem::remove_all(outputs, ec);
    return end;
}

FullPipe::FullPipe(bool socket) {
    int ends[2];
    // Close-on-exec keeps the test's ends out of other children; a program gets the write end
    // through its own dup2, whose copy does not carry the flag.
    if ((socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC)) != 0) {
        ADD_FAILURE() << (socket ? "no socket pair" : "no pipe");
        return;
    }
    m_read = ends[0];
    m_write = ends[1];
    // As small as the pipe (the socket's send buffer) may be, filled while the writes do not wait,
    // then waiting again.
    const int small = 4096;
    // The smallest buffer is requested so that filling it needs few bytes.
    if (socket)
        ::setsockopt(m_write, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    else
        ::fcntl(m_write, F_SETPIPE_SZ, small);
    ::fcntl(m_write, F_SETFL, O_NONBLOCK);
    const char block[4096] = {};
    // Nonblocking writes are repeated, halving the size each time one is refused (4096, 2048, ...
    // 1, then 0 ends the loop), so the pipe ends up full to its last byte; m_filled counts the
    // zero bytes written.
    for (size_t size = sizeof block; size > 0;) {
        const ssize_t n = ::write(m_write, block, size);
        if (n > 0)
            m_filled += size_t(n);
        else
            size /= 2;
    }
    ::fcntl(m_write, F_SETFL, 0);
}

FullPipe::~FullPipe() {
    // The write end is closed first, through Started, and then the read end.
    Started();
    if (m_read >= 0) ::close(m_read);
}

void FullPipe::Started() {
    // Setting -1 makes a second call do nothing; once the program's copy is gone too, Drain sees
    // end of file.
    if (m_write >= 0) ::close(m_write);
    m_write = -1;
}

bool FullPipe::WaitsWriting(pid_t pid, int fd) {
    char expected[32];
    // Where SYS_write is 1, a write to fd 2 gives "1 0x2 "; the trailing blank keeps fd 2 from
    // matching 0x20.
    std::snprintf(expected, sizeof expected, "%ld 0x%x ", static_cast<long>(SYS_write), static_cast<unsigned>(fd));
    return WaitsIn(pid, "/proc/" + std::to_string(pid) + "/syscall", expected);
}

std::string FullPipe::Drain() {
    std::string text;
    char buffer[4096];
    // Reads until end of file, so it returns only after every write end, the test's included, is
    // closed; interrupted reads are retried and any other error stops the loop.
    for (ssize_t n; m_read >= 0 && (n = ::read(m_read, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, size_t(n));
    }
    // Drops the leading filler bytes still counted, and min guards against fewer bytes coming back
    // than that.
    return text.substr(std::min(m_filled, text.size()));
}

void FullPipe::Release() {
    char buffer[4096];
    struct pollfd ready = {m_read, POLLIN, 0};
    // A zero timeout makes this return at once when nothing can be read.
    if (m_read < 0 || ::poll(&ready, 1, 0) != 1) return;
    const ssize_t n = ::read(m_read, buffer, sizeof buffer);
    // The counter is lowered by what was read and never goes below zero.
    if (n > 0) m_filled -= std::min(m_filled, size_t(n));
}

void CheckCommandRows(const std::string& program, const std::vector<CommandRow>& rows, const std::string& folder,
                      const std::vector<std::string>& environment) {
    for (const CommandRow& row : rows) {
        // For "/build/tool" with the arguments {"-x", ""}, the trace reads "tool [-x] []"; with no
        // slash, rfind gives npos, and npos + 1 is 0, so the whole name is kept.
        std::string line = program.substr(program.rfind('/') + 1);
        for (const std::string& arg : row.args) line += " [" + arg + "]";
        SCOPED_TRACE(line);
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const ProgramEnd end = RunProgram(argv, folder, environment);
        EXPECT_EQ(end.status, row.status) << end.err;
        const std::string& written = row.onStdout ? end.out : end.err;
        // find of an empty text returns 0, so a row with an empty text passes on any output.
        EXPECT_NE(written.find(row.text), std::string::npos) << "stdout: " << end.out << "\nstderr: " << end.err;
    }
}

std::vector<std::string> ProcessesWith(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // This process is skipped, since its own environment may hold the text it searches for.
        if (std::stoi(name) == ::getpid()) continue;
        if (qvkit::ReadWholeFile((entry.path() / "environ").string()).find(text) == std::string::npos) continue;
        std::error_code linkError;
        // When the exe link cannot be read, the path is empty and the entry is just "<pid> ".
        found.push_back(name + " " + std::filesystem::read_symlink(entry.path() / "exe", linkError).string());
    }
    return found;
}

ProcessStat StatOf(int pid) {
    ProcessStat stat;
    // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
    const std::string line = qvkit::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' is used because the name may itself contain ')': "42 (a) b) S 1 42" gives state
    // 'S', parent 1 and group 42.
    const size_t close = line.rfind(')');
    if (close == std::string::npos ||
        std::sscanf(line.c_str() + close + 1, " %c %d %d", &stat.state, &stat.parent, &stat.group) != 3)
        return {};
    return stat;
}

bool Runs(int pid) {
    const char state = StatOf(pid).state;
    // State 0 (gone), 'Z' (zombie) and 'X' (dead) all count as not running.
    return state != 0 && state != 'Z' && state != 'X';
}

int ThreadReadingAPipe(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && Runs(pid)) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
            // "<number> <first argument> ...": the call the thread waits in, its descriptor in hex.
            long call = -1;
            unsigned long fd = 0;
            const std::string line = qvkit::ReadWholeFile(task.path().string() + "/syscall");
            // Threads not in read, and lines that do not parse, are skipped; the descriptor is the
            // first argument.
            if (std::sscanf(line.c_str(), "%ld 0x%lx", &call, &fd) != 2 || call != SYS_read) continue;
            std::error_code unread;
            const std::string file = std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd), unread);
            // The thread's id is the name of its task folder.
            if (file.rfind("pipe:", 0) == 0) return std::atoi(task.path().filename().c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // 0 when the guard runs out or the process stops running first.
    return 0;
}

bool ThreadWaitsIn(pid_t pid, int tid, long call) {
    // The trailing blank keeps call 20 from matching a thread in call 202.
    return WaitsIn(pid, "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall",
                   std::to_string(call) + " ");
}

void ProgramTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvprogram-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_tmp = m_dir + "/tmp";
    // TMPDIR lies below the test's folder, so TearDown's single remove_all takes both.
    std::filesystem::create_directory(m_tmp);
}

void ProgramTest::TearDown() {
    std::error_code ec;
    // Errors are ignored so that cleanup never fails the test.
    std::filesystem::remove_all(m_dir, ec);
}

}  // namespace qvtest
