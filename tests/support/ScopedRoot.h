// A fresh, empty platform root for one test, removed again afterwards: the commands' private root
// (tools/commandkit), which a test cannot do without. Before it is removed, the processes started
// on it (the hosts a spooler or a status interface starts, and theirs) are given time to end by
// themselves; those still running then are killed, and the test fails.
#pragma once

#include "tools/commandkit/PrivateRoot.h"

#include <string>
#include <vector>

namespace qvtest {

class ScopedRoot : public qvkit::PrivateRoot {
public:
    // How long the root's processes are given to end, real time.
    static constexpr int kProcessEndMs = 30000;

    // Throws std::runtime_error when no root can be made.
    explicit ScopedRoot(int processEndMs = kProcessEndMs);
    ~ScopedRoot();

private:
    int m_processEndMs;
};

// The running processes, other than this one, whose environment names the root as theirs.
std::vector<int> ProcessesOnRoot(const std::string& root);

}  // namespace qvtest
