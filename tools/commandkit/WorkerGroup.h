// A command whose work starts programs that start others (print: the spooler's hosts, rundll32
// and the user-session host; reminder: discprompt) runs that work in a process of its own, the
// worker, which leads a new process group: everything it starts inherits the group, which the
// cleanup keeper ends should the command be killed. The command itself stays in its caller's
// process group, so that a terminal's Ctrl-C reaches it wherever it stands in a pipeline and
// killing it ends nothing of its caller's.
//
// The command (the worker's parent) forwards SIGINT, SIGQUIT, SIGHUP and SIGTERM to the worker
// (each unless it was ignored when the command started: the worker ignores it too), stops the
// worker's group with itself on SIGTSTP (Ctrl-Z) and continues it with itself, waits for the
// worker and then for the keeper, and ends as the worker ended: with its exit status, or by the
// signal that ended it. Once the worker has ended nothing is forwarded: after its reap its pid and
// its group id may be another process's. The worker dies with its parent (a parent-death signal,
// SIGKILL); it reads nothing from a terminal (standard input becomes /dev/null when it is one) and
// ignores SIGTTOU, as what it starts does, so that writing to the terminal from its group never
// stops it (`stty tostop`).
#pragma once

#include "tools/commandkit/CleanupKeeper.h"

namespace qvkit {

// After keeper.Start() and before any thread: forks the worker and tells the keeper to end its
// group. Returns true in the worker; in the command it does not return. False when no worker can
// be forked: the command goes on as one process, in its caller's group.
bool SplitOffWorker(CleanupKeeper& keeper);

}  // namespace qvkit
