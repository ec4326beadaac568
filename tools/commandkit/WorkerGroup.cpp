// A command's work in a process group of its own, the command waiting in its caller's.
#include "tools/commandkit/WorkerGroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace qvkit {

namespace {

constexpr int kForwarded[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// The worker, for the handlers (a pid_t is an int, as sig_atomic_t); 0 from just before its reap
// on, so that no signal reaches its pid or group id once either may be another's.
volatile sig_atomic_t g_worker = 0;

void Forward(int signal) {
    const int saved = errno;
    if (g_worker > 0) ::kill(g_worker, signal);
    errno = saved;
}

void Handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Raises the signal with it unblocked, so that its disposition acts now.
void RaiseUnblocked(int signal) {
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

// Ctrl-Z: the worker's group stops, and the command stops by SIGTSTP as any program does (the shell
// sees it so); when the command is continued, the group goes on with it.
void StopWithWorker(int) {
    const int saved = errno;
    if (g_worker > 0) ::kill(-g_worker, SIGSTOP);
    ::signal(SIGTSTP, SIG_DFL);
    RaiseUnblocked(SIGTSTP);
    // Back in the handler's mask, which holds SIGTSTP.
    sigset_t stop;
    ::sigemptyset(&stop);
    ::sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    Handle(SIGTSTP, StopWithWorker);
    if (g_worker > 0) ::kill(-g_worker, SIGCONT);
    errno = saved;
}

// Whether the signal's disposition is "ignore" (inherited so from the caller, as `nohup` does).
bool Ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Ends the command as the worker ended: its exit status, or the signal that ended it (without a
// core file of the command's own).
[[noreturn]] void EndAs(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    const int signal = WTERMSIG(status);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(signal, SIG_DFL);
    RaiseUnblocked(signal);
    ::_exit(128 + signal);
}

}  // namespace

bool SplitOffWorker(CleanupKeeper& keeper) {
    // Blocked across the fork: a signal that comes meanwhile is forwarded once the worker is known
    // (and, in the worker, acts once it has its own group).
    sigset_t blocked, previous;
    ::sigemptyset(&blocked);
    for (int signal : kForwarded) ::sigaddset(&blocked, signal);
    ::sigaddset(&blocked, SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    const pid_t command = ::getpid();
    const pid_t worker = ::fork();
    if (worker < 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    if (worker == 0) {
        // Dies with the command; a command that died before this was set is seen here.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != command) ::raise(SIGKILL);
        ::setpgid(0, 0);
        ::signal(SIGTTOU, SIG_IGN);
        if (::isatty(STDIN_FILENO)) {
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::close(null);
            }
        }
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        return true;
    }
    // Also here, so that the group exists before the keeper is told of it.
    ::setpgid(worker, worker);
    keeper.EndGroup(worker);
    keeper.LetGo();
    g_worker = worker;
    for (int signal : kForwarded)
        if (!Ignored(signal)) Handle(signal, Forward);
    if (!Ignored(SIGTSTP)) Handle(SIGTSTP, StopWithWorker);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    // Its end waited for without reaping it, so that its pid stays its own while a handler may still
    // signal it; then the handlers let it go, and it is reaped.
    siginfo_t ended {};
    while (::waitid(P_PID, static_cast<id_t>(worker), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    g_worker = 0;
    int status = 0;
    while (::waitpid(worker, &status, 0) < 0)
        if (errno != EINTR) {
            status = 1 << 8;  // exit status 1
            break;
        }
    // What the worker left, ended and removed.
    keeper.WaitForEnd();
    EndAs(status);
}

}  // namespace qvkit
