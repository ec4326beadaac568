// A fresh, empty platform root for one test, removed again afterwards: the commands' private root
// (tools/commandkit), which a test cannot do without. Before it is removed, the processes started
// on it (the hosts a spooler or a status interface starts, and theirs) are given time to end by
// themselves; those still running then are killed, and the test fails. A process is followed by
// its id and its start time: an id that names another process by then (the one seen ended, and
// the id was given again) is neither waited for nor killed.
#pragma once

#include "tools/commandkit/PrivateRoot.h"

#include <compare>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// A process as seen: its id, and its start time (clock ticks after the boot, the 22nd field of
// /proc/<pid>/stat), which tells it from a later process given the same id.
struct SeenProcess {
    int pid = 0;
    unsigned long long started = 0;
    auto operator<=>(const SeenProcess&) const = default;
};

// The processes seen on a root, and followed until they end.
class RootProcesses {
public:
    explicit RootProcesses(std::string root) : m_root(std::move(root)) {}
    // Those on the root now, and those seen on it before that are still the same process and run.
    std::vector<SeenProcess> Running();
    // Follows a process as if it had been seen on the root (a test hands one whose id is reused).
    void Follow(const SeenProcess& process) { m_seen.insert(process); }

private:
    std::string m_root;
    std::set<SeenProcess> m_seen;
};

class ScopedRoot : public qvkit::PrivateRoot {
public:
    // How long the root's processes are given to end, real time.
    static constexpr int kProcessEndMs = 30000;

    // Throws std::runtime_error when no root can be made.
    explicit ScopedRoot(int processEndMs = kProcessEndMs);
    ~ScopedRoot();

    // The processes followed until the root is removed.
    RootProcesses& Processes() { return m_processes; }

private:
    int m_processEndMs;
    RootProcesses m_processes;
};

// The running processes, other than this one, whose environment names the root as theirs.
std::vector<int> ProcessesOnRoot(const std::string& root);

// The start time of the running process `pid` (see SeenProcess); 0 when none runs with that id (a
// zombie has ended).
unsigned long long StartTimeOf(int pid);

}  // namespace qvtest
