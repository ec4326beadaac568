// A command's interrupts: handlers, the host cancel and the grace period.
#include "tools/commandkit/Interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace qvkit {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr char kQuit = 0;  // written by the destructor to end the watching thread

// What the handlers share with the rest: atomics (lock-free) and a pipe to the watching thread.
std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
std::atomic<Interrupts::EndNow> g_endNow{nullptr};
int g_pipe[2] = {-1, -1};
// What the handler says on a second signal, made before the handlers are installed.
char g_again[96] = "";
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void Say(const char* text) {
    const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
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
    if (g_count.fetch_add(1) > 0 && signal != SIGPIPE) {
        Say(g_again);
        if (Interrupts::EndNow end = g_endNow.load()) end(2);
    }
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
    if (::pipe2(g_pipe, O_CLOEXEC) == 0) ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
}

Interrupts::~Interrupts() {
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    const ssize_t written = ::write(g_pipe[1], &kQuit, 1);
    (void)written;
    if (m_thread.joinable()) m_thread.join();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_endNow = nullptr;
}

void Interrupts::StartWatching() {
    if (!m_thread.joinable()) m_thread = std::thread(&Interrupts::Watch, this);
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
        // The first signal (later ones end the command in the handler).
        char text[192];
        std::snprintf(text, sizeof text, "\n%s: %s: cancelling the %s (a second Ctrl-C ends it at once)\n",
                      m_command.c_str(), SignalName(byte), m_work.c_str());
        Say(text);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_graceMs);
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
