// The commands' run with cleanup and interrupts, and their message lines.
#include "tools/commandkit/CommandRun.h"

#include <signal.h>

#include <cstdarg>
#include <cstdio>

namespace qvkit {

namespace {

bool g_progressOpen = false;

}  // namespace

int RunWithCleanup(unsigned graceMs, Interrupts::EndNow endNow, const char* command, const char* what,
                   const std::function<int(Interrupts&, CleanupKeeper&)>& work) {
    ::signal(SIGXFSZ, SIG_IGN);
    CleanupKeeper keeper;
    keeper.Start();
    int status = kExitError;
    {
        Interrupts interrupts(graceMs, endNow, command, what);
        status = work(interrupts, keeper);
        if (Interrupts::Requested() && status == kExitError) status = kExitCancelled;
        interrupts.Stopped();
    }
    keeper.Done();
    std::fflush(stdout);
    return status;
}

void Line(const char* format, ...) {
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
