// What the scan and acquire commands share around their work: the run with the cleanup keeper and
// the interrupts, and messages on standard error, each on a line of its own also after a progress
// line that "\r" keeps open. Process-wide; used from the command's main thread.
#pragma once

#include "tools/commandkit/CleanupKeeper.h"
#include "tools/commandkit/Interrupts.h"

#include <functional>

namespace qvkit {

// Exit statuses of both commands, and the scan command's when its feeder ran out before the pages
// asked for (scanimage's).
enum ExitStatus { kExitDone = 0, kExitError = 1, kExitCancelled = 2, kExitNoDocs = 7 };

// Runs `work` with the cleanup keeper forked first (before any thread) and then the watching thread
// of the interrupts started, whose handlers the command installed first thing (so that a signal
// during its checks ends it with 2), their messages naming the command and its work (Interrupts).
// A work that a SIGPIPE came before is not started (status 2); otherwise the work's status is
// returned as it is, for the command to pass through AfterSignals with the rest of what it returns.
// A full disk or a file size limit is a write error, not the end of the process (SIGXFSZ ignored).
int RunWithCleanup(Interrupts& interrupts, const std::function<int(Interrupts&, CleanupKeeper&)>& work);

// A command's status once a signal may have come: an error after a signal is a cancel; any other
// status stands (a signal that came once the work was complete changes nothing).
int AfterSignals(int status);

// A message line on standard error.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "\rProgress: <percent>%", kept open until the next line.
void Progress(double percent);
// Closes an open progress line.
void EndProgress();

}  // namespace qvkit
