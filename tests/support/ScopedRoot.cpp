// A fresh, empty platform root for one test, its processes ended before it is removed.
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qvtest {

namespace {

constexpr int kPollMs = 20;

// The process's state letter from /proc/<pid>/stat ("pid (name) state ..."; the name may hold
// blanks and parentheses); 0 when it cannot be read.
char StateOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

std::string CommandLineOf(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs)); }

bool Running(int pid) {
    const char state = StateOf(std::to_string(pid));
    return state != 0 && state != 'Z' && state != 'X';
}

// The processes on the root, and those seen on it before that still run. A process's environment
// cannot be read for a moment twice: while it execs (its new memory has no environment yet) and
// while it ends (it gives up its memory before it becomes a zombie).
class RootProcesses {
public:
    explicit RootProcesses(std::string root) : m_root(std::move(root)) {}
    std::vector<int> Running() {
        for (int pid : ProcessesOnRoot(m_root)) m_seen.insert(pid);
        std::vector<int> running;
        for (int pid : m_seen)
            if (qvtest::Running(pid)) running.push_back(pid);
        return running;
    }

private:
    std::string m_root;
    std::set<int> m_seen;
};

}  // namespace

std::vector<int> ProcessesOnRoot(const std::string& root) {
    std::vector<int> found;
    if (root.empty()) return found;
    const std::string setting = "QV_PLATFORM_ROOT=" + root;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const int self = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const int pid = std::atoi(entry->d_name);
        if (pid == self) continue;
        // The environment the process was started with (another user's cannot be read).
        std::ifstream environment(std::string("/proc/") + entry->d_name + "/environ", std::ios::binary);
        bool onRoot = false;
        for (std::string variable; !onRoot && std::getline(environment, variable, '\0');) onRoot = variable == setting;
        if (onRoot && Running(pid)) found.push_back(pid);  // a zombie has ended
    }
    ::closedir(proc);
    return found;
}

ScopedRoot::ScopedRoot(int processEndMs) : m_processEndMs(processEndMs) {
    if (Path().empty()) throw std::runtime_error("no platform root can be made in the temporary folder");
}

ScopedRoot::~ScopedRoot() {
    RootProcesses processes(Path());
    std::vector<int> left = processes.Running();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_processEndMs);
    // None left in two looks a poll apart: one that was execing in the first is seen in the second.
    for (bool again = true; (again || !left.empty()) && std::chrono::steady_clock::now() < deadline;) {
        again = !left.empty();
        Pause();
        left = processes.Running();
    }
    if (left.empty()) return;
    std::string named;
    for (int pid : left) named += "\n  " + std::to_string(pid) + ": " + CommandLineOf(pid);
    ADD_FAILURE() << "processes on the platform root " << Path() << " still ran " << m_processEndMs
                  << " ms after its test ended; killed:" << named;
    // Again while one is left (a process that was starting another).
    for (int round = 0; !left.empty() && round < 10000 / kPollMs; ++round) {
        for (int pid : left) ::kill(pid, SIGKILL);
        Pause();
        left = processes.Running();
    }
}

}  // namespace qvtest
