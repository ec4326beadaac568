// The programs of tools/ run as a person runs them, for their tests: one run with its arguments,
// environment and folder, ending with its status and what it wrote; and a table of command lines
// checked against what the program's own code decides (its status and a text it writes).
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvtest {

struct ProgramEnd {
    int status = -1;  // the exit status; 128 + the signal that ended it; -1 when it did not start
    std::string out;  // standard output
    std::string err;  // standard error
};

// In a child forked to run a program, before its exec: the signals the tests send (SIGINT, SIGQUIT,
// SIGHUP, SIGTERM, SIGTSTP) at their default and unblocked, whatever this process was started with
// (ctest resets them; a test program run in a script's background or under `nohup` ignores some),
// but for the `ignored` ones, ignored (as a parent that ignores them passes them on through exec).
// Async-signal-safe.
void SetChildSignals(const std::vector<int>& ignored);

// Waits, without reaping it, until the child `pid` has ended; false when it has not within `ms`
// (a hang guard, real time).
bool EndsWithin(pid_t pid, int ms);

// Runs argv[0] with the arguments in `folder`, standard input /dev/null, this process's environment
// changed by `environment` ("NAME=value" sets, "-NAME" removes), and its signals as
// SetChildSignals(ignored) sets them. A run that has not ended after
// `hangMs` (a hang guard, real time) is killed.
ProgramEnd RunProgram(const std::vector<std::string>& argv, const std::string& folder,
                      const std::vector<std::string>& environment = {}, int hangMs = 120000,
                      const std::vector<int>& ignored = {});

// Starts argv[0] as RunProgram does, without waiting for it: standard output and standard error
// both to the file `output`. The child (the caller waits for it), or -1.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& folder, const std::string& output,
                   const std::vector<std::string>& environment = {}, const std::vector<int>& ignored = {});

// A pipe for a program's standard output or error that is full before the program starts: the
// program's first write to it waits until the test reads, so that the test acts while the program
// stands at that write, a step of the test's own (WaitsWriting), not a time. With `socket`, one end
// of a connected pair of Unix stream sockets in place of the pipe (standard error a socket: no path
// opens it anew), as full.
class FullPipe {
public:
    explicit FullPipe(bool socket = false);
    ~FullPipe();
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    // The end the program writes to (blocking), for its dup2; Started closes the test's copy once
    // the program has it.
    int WriteEnd() const { return m_write; }
    void Started();
    // Waits (a hang guard of 60 s) until the process waits in a write to its descriptor `fd`.
    static bool WaitsWriting(pid_t pid, int fd);
    // What the program wrote, up to the end of the pipe (every writer gone).
    std::string Drain();
    // Reads what the pipe holds, without waiting, so that a write held at it goes on (a test that
    // found one held, which it then fails, lets it end). Not while Drain reads.
    void Release();

private:
    int m_read = -1, m_write = -1;
    size_t m_filled = 0;
};

// One command line and what the program answers: its status and a text on standard error (or on
// standard output with `onStdout`); an empty text: anything.
struct CommandRow {
    std::vector<std::string> args;
    int status;
    std::string text;
    bool onStdout = false;
};
// Runs every row (EXPECTs, each row traced by its arguments).
void CheckCommandRows(const std::string& program, const std::vector<CommandRow>& rows, const std::string& folder,
                      const std::vector<std::string>& environment = {});

// The processes (but this one) whose environment, as they were started with it, holds the text:
// "<pid> <the program it runs>" each. A zombie's environment is gone: it is not among them.
std::vector<std::string> ProcessesWith(const std::string& text);
// A process's state letter ('T' stopped, 'Z' a zombie...), parent and process group, from
// /proc/<pid>/stat; state 0 when it is gone. And whether it runs (a zombie does not).
struct ProcessStat {
    char state = 0;
    int parent = -1;
    int group = -1;
};
ProcessStat StatOf(int pid);
bool Runs(int pid);

// The threads of a running process as /proc/<pid>/task shows them, each by the system call it
// waits in. A command's signal watch (tools/commandkit's Interrupts) waits reading a pipe of its
// own, the only thread of the tools' commands that reads a pipe: ThreadReadingAPipe finds it (its
// id; 0 when no thread waits so within a hang guard of 60 s). Woken by a signal, it says the
// signal's line (or drops it) and then waits on its condition, a futex: ThreadWaitsIn(pid, tid,
// SYS_futex) waits (a hang guard of 60 s) until the thread waits in that call.
int ThreadReadingAPipe(pid_t pid);
bool ThreadWaitsIn(pid_t pid, int tid, long call);

// A test that runs programs in a folder of its own, with a TMPDIR of its own below it (where a
// command's private root and emulator folder go, and nothing else), both removed afterwards.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // "TMPDIR=<the test's>", for RunProgram's environment.
    std::string TmpSetting() const { return "TMPDIR=" + m_tmp; }

    std::string m_dir, m_tmp;
};

}  // namespace qvtest
