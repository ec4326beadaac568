// What a command leaves behind when it is killed (SIGKILL, SIGTERM where it has no handler, or a
// second SIGINT that ends it at once): a small process, forked before any thread starts, that
// outlives the command only to end the process groups it was told of (its worker's, when the
// command does its work in a process group of its own (WorkerGroup.h), and its emulator's) and
// then, once the last of their processes has ended, to remove the command's temporary folder and
// the paths it was told of (a .part file). The keeper makes that folder itself, in $TMPDIR, before
// the command goes on, and the command makes it its TMPDIR (and its children's): the private
// platform root and the emulator's folder are made in it, so that nothing the command makes there
// is ever unknown to the keeper. The command tells it the rest over a socket; when the command ends
// without having said that it cleaned up itself, the keeper does so and ends. It runs in a process
// group of its own and ignores the terminal's signals, which the command handles. Process-wide;
// every call from one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>

namespace qvkit {

class CleanupKeeper {
public:
    // Forks the keeper and makes the folder it made the process's TMPDIR. False when it cannot
    // (the command then runs without one, in its TMPDIR as it was). Before it, SIGCHLD takes its
    // default action: the command's first fork, so that the command and what it starts see their
    // children end, also when the caller ignored SIGCHLD.
    bool Start();
    // A path to remove (a file or a whole folder) should the command end without Done().
    void Add(const std::string& path);
    // A path no longer to remove.
    void Forget(const std::string& path);
    // A process group to end (SIGKILL) should the command end without Done(), before any path is
    // removed: the keeper waits until none of its processes is left (at most kGroupWaitMs).
    void EndGroup(pid_t group);
    // A process group that has ended by itself, no longer to be ended.
    void ForgetGroup(pid_t group);
    // The command removed everything itself: the keeper removes the temporary folder and ends,
    // without ending or removing anything else.
    void Done();

    // A command split in two after Start (WorkerGroup.h): the process that does not do the work lets
    // go of the socket (the keeper then acts once the worker, which holds it too, has ended) and
    // waits for the keeper's end; the worker goes on with the keeper as its own.
    void LetGo();
    void WaitForEnd();

    // How long the keeper waits for the processes of the groups it ended.
    static constexpr int kGroupWaitMs = 10000;

private:
    void Send(char what, const std::string& text);

    int m_socket = -1;
    pid_t m_pid = -1;
};

}  // namespace qvkit
