// The commands' run with cleanup and interrupts, and their message lines.
#include "tools/commandkit/CommandRun.h"

#include <signal.h>

#include <cstdarg>
#include <cstdio>

namespace qvkit {

namespace {

// Set by Progress and cleared by EndProgress, so EndProgress adds a newline only when a "\r"
// progress line is still open and would otherwise be overwritten.
bool g_progressOpen = false;

}  // namespace

int RunWithCleanup(Interrupts& interrupts, const std::function<int(Interrupts&, CleanupKeeper&)>& work) {
    ::signal(SIGXFSZ, SIG_IGN);
    CleanupKeeper keeper;
    keeper.Start();
    interrupts.StartWatching();
    // A SIGPIPE noted before the work begins yields kExitCancelled and the work never runs;
    // otherwise the work's own status is returned.
    const int status = Interrupts::Requested() ? kExitCancelled : work(interrupts, keeper);
    interrupts.Stopped();
    keeper.Done();
    std::fflush(stdout);
    return status;
}

// For example, 1 after a signal becomes 2, while 0, 2 and 7 stand as they are.
int AfterSignals(int status) { return Interrupts::Requested() && status == kExitError ? kExitCancelled : status; }

void Line(const char* format, ...) {
    // An open progress line is closed first, so the message starts on a fresh line rather than
    // over the progress text.
    EndProgress();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void Progress(double percent) {
    std::fprintf(stderr, "\rProgress: %5.1f%%", percent);
    g_progressOpen = true;
}

void EndProgress() {
    if (g_progressOpen) std::fputc('\n', stderr);
    g_progressOpen = false;
}

}  // namespace qvkit
