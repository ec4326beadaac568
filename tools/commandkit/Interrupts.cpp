// A command's interrupts: handlers, the host cancel and the grace period.
#include "tools/commandkit/Interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace qvkit {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
constexpr char kQuit = 0;  // written by the destructor to end the watching thread

// What the handlers share with the rest: atomics (lock-free) and a pipe to the watching thread.
std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
std::atomic<Interrupts::EndNow> g_endNow{nullptr};
// Whether the watching thread has been started (a first signal before it ends the command at once).
std::atomic<bool> g_watching{false};
int g_pipe[2] = {-1, -1};
// What the handler says on a second signal, made before the handlers are installed.
char g_again[96] = "";
struct sigaction g_previous[kCount];
// Where the lines about a signal go: standard error, or from the watch's start on a description of
// its own that does not wait (a pipe, a terminal; see StartWatching). -1: nowhere.
std::atomic<int> g_say{-1};
int g_own = -1;  // that description, closed by the destructor

// A line about a signal, never waiting for the output: a full one (a pipe nobody reads, a terminal
// held with Ctrl-S) drops it, so that neither the cancel nor the end of the grace period waits for
// a reader. A look that does not wait first (a pipe is writable while a page of it, PIPE_BUF bytes,
// is free); a pipe's own non-blocking description then takes the line (under PIPE_BUF bytes) whole
// or not at all, also should another writer fill the pipe meanwhile. Standard error itself is never
// made non-blocking: the command's other lines and its caller share it. Async-signal-safe.
void Say(const char* text) {
    const int fd = g_say.load();
    struct pollfd output = {fd, POLLOUT, 0};
    if (fd < 0 || ::poll(&output, 1, 0) != 1 || !(output.revents & POLLOUT)) return;
    const ssize_t written = ::write(fd, text, std::strlen(text));
    (void)written;
}

void OnSignal(int signal) {
    const int saved = errno;
    // A broken output breaks again with every write: only a first SIGPIPE counts.
    if (signal == SIGPIPE && g_count.load() > 0) {
        errno = saved;
        return;
    }
    int none = 0;
    g_first.compare_exchange_strong(none, signal);
    const int before = g_count.fetch_add(1);
    if (before > 0 && signal != SIGPIPE) {
        Say(g_again);
        if (Interrupts::EndNow end = g_endNow.load()) end(2);
    }
    // Before the watching thread the command has made nothing to clean up, and no grace period
    // would bound a command held meanwhile (a write of its refusal to a full pipe): it ends at once,
    // without a message, which could wait at that same output. A first SIGPIPE is a write that
    // failed: the command goes on to its end and acts on it there.
    if (before == 0 && signal != SIGPIPE && !g_watching.load())
        if (Interrupts::EndNow end = g_endNow.load()) end(2);
    const char byte = static_cast<char>(signal);
    const ssize_t written = ::write(g_pipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGPIPE:
        return "SIGPIPE";
    }
    return "a signal";
}

}  // namespace

Interrupts::Interrupts(unsigned graceMs, EndNow endNow, const char* command, const char* work)
    : m_graceMs(graceMs), m_command(std::string(command).substr(0, 32)), m_work(std::string(work).substr(0, 32)) {
    std::snprintf(g_again, sizeof g_again, "\n%s: interrupted again: ending at once\n", m_command.c_str());
    g_count = 0;
    g_first = 0;
    g_endNow = endNow;
    g_watching = false;
    g_say = STDERR_FILENO;
    if (::pipe2(g_pipe, O_CLOEXEC) == 0) ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kCount; ++i) {
        // A signal the caller ignores (`scan ... &` in a script ignores SIGINT, `nohup` SIGHUP) stays
        // ignored; a SIGPIPE is handled whatever: a closed output is no choice of the caller's.
        if (::sigaction(kSignals[i], nullptr, &g_previous[i]) == 0 && g_previous[i].sa_handler == SIG_IGN &&
            kSignals[i] != SIGPIPE)
            continue;
        ::sigaction(kSignals[i], &action, nullptr);
    }
}

Interrupts::~Interrupts() {
    for (size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    const ssize_t written = ::write(g_pipe[1], &kQuit, 1);
    (void)written;
    if (m_thread.joinable()) m_thread.join();
    // Once the thread is gone: a line it is writing keeps its description.
    g_say = -1;
    if (g_own >= 0) ::close(g_own);
    g_own = -1;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_endNow = nullptr;
    g_watching = false;
}

void Interrupts::StartWatching() {
    if (m_thread.joinable()) return;
    // A pipe or a terminal as standard error gets a description of its own that does not wait,
    // opened anew (a new description of the same pipe or terminal); here, after the keeper's fork,
    // so that the keeper, which holds none of the caller's outputs, does not hold this one (a
    // caller's pipe then ends with the command). Without one (no /proc), standard error itself,
    // which a writer filling the pipe between the look and the write could still hold.
    struct stat output {};
    if (g_own < 0 && ::fstat(STDERR_FILENO, &output) == 0 && (S_ISFIFO(output.st_mode) || ::isatty(STDERR_FILENO)))
        g_own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (g_own >= 0) g_say = g_own;
    // Set first: a signal from here on is the thread's to act on (its byte waits in the pipe).
    g_watching = true;
    m_thread = std::thread(&Interrupts::Watch, this);
}

bool Interrupts::Requested() { return g_count.load() > 0; }

int Interrupts::FirstSignal() { return g_first.load(); }

void Interrupts::SetCancel(std::function<void()> cancel) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancel = std::move(cancel);
}

void Interrupts::Stopped() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
    }
    m_changed.notify_all();
}

void Interrupts::Watch() {
    for (;;) {
        char byte = kQuit;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == kQuit) return;
        // The first signal (later ones end the command in the handler): the grace period starts.
        // Its line never waits for the output, so it goes before the cancel (which may take a
        // while: the scanner's waits half a second), ahead of what the cancelled work then says.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_graceMs);
        char text[192];
        std::snprintf(text, sizeof text, "\n%s: %s: cancelling the %s (a second Ctrl-C ends it at once)\n",
                      m_command.c_str(), SignalName(byte), m_work.c_str());
        Say(text);
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_cancel && !m_stopped) m_cancel();
        if (!m_changed.wait_until(guard, deadline, [this] { return m_stopped || m_quit; })) {
            std::snprintf(text, sizeof text, "%s: the %s did not stop in time: ending at once\n", m_command.c_str(),
                          m_work.c_str());
            Say(text);
            if (EndNow end = g_endNow.load()) end(2);
        }
        if (m_quit) return;
        guard.unlock();
        // Stopped: wait for the quit byte.
    }
}

}  // namespace qvkit
