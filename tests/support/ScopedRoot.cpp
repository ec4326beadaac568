// A fresh, empty platform root for one test, its processes ended before it is removed.
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qvtest {

namespace {

constexpr int kPollMs = 20;

// The process's state letter and start time from /proc/<pid>/stat ("pid (name) state ppid ...":
// the name may hold blanks and parentheses, the start time is the 22nd field); false when it
// cannot be read.
bool ReadStat(int pid, char& state, unsigned long long& started) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 1));
    std::string skipped;
    fields >> state;
    for (int field = 4; field < 22; ++field) fields >> skipped;
    return static_cast<bool>(fields >> started);
}

std::string CommandLineOf(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs)); }

// Whether the process seen still runs: its id names a running process that started when it did.
bool StillRuns(const SeenProcess& process) { return StartTimeOf(process.pid) == process.started; }

// SIGKILL to the process seen, when it still runs. Through a descriptor of the process that has
// the id when it is opened: once the id is found still the seen process's after the open, the
// signal reaches that process or none, whoever is given the id meanwhile.
void KillIfStillRuns(const SeenProcess& process) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
    if (fd < 0) {
        if (errno == ENOSYS && StillRuns(process)) ::kill(process.pid, SIGKILL);  // a kernel before 5.3
        return;
    }
    if (StillRuns(process)) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ::close(fd);
}

// The running processes on the root, each with its start time. The start time is read before
// and after the environment, so that an id given to another process in between is not taken.
std::vector<SeenProcess> SeenOnRoot(const std::string& root) {
    std::vector<SeenProcess> found;
    if (root.empty()) return found;
    const std::string setting = "QV_PLATFORM_ROOT=" + root;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const int self = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const int pid = std::atoi(entry->d_name);
        if (pid == self) continue;
        const unsigned long long started = StartTimeOf(pid);
        if (started == 0) continue;  // a zombie has ended
        // The environment the process was started with (another user's cannot be read).
        std::ifstream environment(std::string("/proc/") + entry->d_name + "/environ", std::ios::binary);
        bool onRoot = false;
        for (std::string variable; !onRoot && std::getline(environment, variable, '\0');) onRoot = variable == setting;
        if (onRoot && StartTimeOf(pid) == started) found.push_back({pid, started});
    }
    ::closedir(proc);
    return found;
}

}  // namespace

unsigned long long StartTimeOf(int pid) {
    char state = 0;
    unsigned long long started = 0;
    if (!ReadStat(pid, state, started) || state == 'Z' || state == 'X') return 0;
    return started;
}

// A process's environment cannot be read for a moment twice: while it execs (its new memory has
// no environment yet) and while it ends (it gives up its memory before it becomes a zombie). Those
// seen before are followed through such a moment.
std::vector<SeenProcess> RootProcesses::Running() {
    for (const SeenProcess& process : SeenOnRoot(m_root)) m_seen.insert(process);
    std::vector<SeenProcess> running;
    for (const SeenProcess& process : m_seen)
        if (StillRuns(process)) running.push_back(process);
    return running;
}

std::vector<int> ProcessesOnRoot(const std::string& root) {
    std::vector<int> pids;
    for (const SeenProcess& process : SeenOnRoot(root)) pids.push_back(process.pid);
    return pids;
}

ScopedRoot::ScopedRoot(int processEndMs) : m_processEndMs(processEndMs), m_processes(Path()) {
    if (Path().empty()) throw std::runtime_error("no platform root can be made in the temporary folder");
}

ScopedRoot::~ScopedRoot() {
    std::vector<SeenProcess> left = m_processes.Running();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_processEndMs);
    // None left in two looks a poll apart: one that was execing in the first is seen in the second.
    for (bool again = true; (again || !left.empty()) && std::chrono::steady_clock::now() < deadline;) {
        again = !left.empty();
        Pause();
        left = m_processes.Running();
    }
    if (left.empty()) return;
    std::string named;
    for (const SeenProcess& process : left)
        named += "\n  " + std::to_string(process.pid) + ": " + CommandLineOf(process.pid);
    ADD_FAILURE() << "processes on the platform root " << Path() << " still ran " << m_processEndMs
                  << " ms after its test ended; killed:" << named;
    // Again while one is left (a process that was starting another).
    for (int round = 0; !left.empty() && round < 10000 / kPollMs; ++round) {
        for (const SeenProcess& process : left) KillIfStillRuns(process);
        Pause();
        left = m_processes.Running();
    }
}

}  // namespace qvtest
