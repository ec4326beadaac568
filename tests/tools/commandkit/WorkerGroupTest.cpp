// A command split into a worker (tools/commandkit/WorkerGroup.h), run as a program of its own
// (worker_group_command): once its worker has ended and been reaped, its handlers signal neither
// the worker's pid nor its group. Not run under ThreadSanitizer, which holds back a handler while
// its thread waits in a call the kernel restarts (here the command's wait for its keeper).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Waits (a hang guard, real time) until `done` holds.
template <typename Done>
bool WaitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A process's state letter ('S' sleeping, 'T' stopped) and whether the signal is pending or
// blocked for it (blocked: as while its handler runs).
struct SignalState {
    char state = 0;
    bool held = false;
};
SignalState StateOf(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ull << (signal - 1);
    SignalState seen;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0 && line.size() > 7) seen.state = line[7];
        for (const char* mask : {"SigPnd:", "ShdPnd:", "SigBlk:"})
            if (line.rfind(mask, 0) == 0)
                seen.held |= (std::strtoull(line.c_str() + std::strlen(mask), nullptr, 16) & bit) != 0;
    }
    return seen;
}

// The command's worker has ended and been reaped while the command still waits for its keeper (a
// process of the worker's group holds the keeper's socket): Ctrl-Z's SIGTSTP stops the command and
// SIGCONT continues it, and neither reaches the worker's group, where that process stands (it finds
// no SIGCONT pending); nor does a forwarded signal reach the worker's pid, which may be another's
// once reaped. The command ends as its worker did.
TEST(WorkerGroup, NothingIsSignalledOnceTheWorkerIsReaped) {
    std::string pattern = (fs::temp_directory_path() / "qvworker-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    int report[2], go[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t command = ::fork();
    if (command == 0) {
        // A group of its own, whose parent (the test) stands in another group of the session: its
        // SIGTSTP stops it however the test was started (in an orphaned group, as a session of its
        // own is, the kernel would drop it).
        ::setpgid(0, 0);
        ::setenv("TMPDIR", pattern.c_str(), 1);
        ::close(report[0]);
        ::close(go[1]);
        const std::string reportFd = std::to_string(report[1]), goFd = std::to_string(go[0]);
        ::execl(QVTEST_WORKER_GROUP_COMMAND, QVTEST_WORKER_GROUP_COMMAND, reportFd.c_str(), goFd.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(go[0]);
    // What a failed step leaves is ended: the worker's group, the command (and with them the keeper).
    struct Left {
        pid_t command = -1, worker = -1;
        ~Left() {
            if (worker > 0) ::kill(-worker, SIGKILL);
            if (command > 0 && ::kill(command, SIGKILL) == 0) ::waitpid(command, nullptr, 0);
        }
    } left{command};
    std::string line;
    char byte = 0;
    while (::read(report[0], &byte, 1) == 1 && byte != '\n') line += byte;
    const pid_t worker = left.worker = static_cast<pid_t>(std::atol(line.c_str()));
    ASSERT_GT(worker, 0);
    // Reaped by the command, which then waits for its keeper.
    ASSERT_TRUE(WaitFor([&] { return !fs::exists("/proc/" + std::to_string(worker)); }));
    ASSERT_EQ(::kill(command, SIGTSTP), 0);
    ASSERT_TRUE(WaitFor([&] { return StateOf(command, SIGTSTP).state == 'T'; }));
    ASSERT_EQ(::kill(command, SIGCONT), 0);
    // Its handler has run to its end: asleep again, SIGTSTP neither pending nor blocked.
    ASSERT_TRUE(WaitFor([&] {
        const SignalState now = StateOf(command, SIGTSTP);
        return now.state == 'S' && !now.held;
    }));
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    char answer = 0;
    EXPECT_EQ(::read(report[0], &answer, 1), 1);
    EXPECT_EQ(answer, '-') << "the worker's group was signalled after the worker's reap";
    ::close(go[1]);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(command, &status, 0), command);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    left.command = left.worker = -1;
    fs::remove_all(pattern);
}

}  // namespace
