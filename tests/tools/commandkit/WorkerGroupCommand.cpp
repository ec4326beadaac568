// A command split into a worker (tools/commandkit/WorkerGroup.h) for the worker group's test, as a
// program of its own: a process forked from a test's runs no signal handler of its own under
// ThreadSanitizer. `worker_group_command REPORT GO` (inherited descriptors): the worker writes its
// pid and a line's end to REPORT, leaves a process of its group that holds the keeper's socket and
// SIGCONT blocked, and ends with 5; that process waits for a byte on GO, then writes 'C' to REPORT
// when a SIGCONT is pending for it, '-' when none is, and ends. The command ends as its worker did,
// once that process has ended and with it the keeper.
#include "tools/commandkit/CleanupKeeper.h"
#include "tools/commandkit/WorkerGroup.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int report = std::atoi(argv[1]), go = std::atoi(argv[2]);
    qvkit::CleanupKeeper keeper;
    if (!keeper.Start() || !qvkit::SplitOffWorker(keeper)) return 3;
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::write(report, text.data(), text.size()) != ssize_t(text.size())) return 4;
    if (::fork() == 0) {
        sigset_t held;
        ::sigemptyset(&held);
        ::sigaddset(&held, SIGCONT);
        ::sigprocmask(SIG_BLOCK, &held, nullptr);
        char byte = 0;
        while (::read(go, &byte, 1) < 0 && errno == EINTR) {
        }
        sigset_t pending;
        ::sigpending(&pending);
        byte = ::sigismember(&pending, SIGCONT) ? 'C' : '-';
        ::_exit(::write(report, &byte, 1) == 1 ? 0 : 7);
    }
    ::_exit(5);
}
