// The scan command's interrupts: SIGINT, SIGTERM, SIGHUP and SIGPIPE (`scan | head -c 1`). The
// first one makes a thread of this class send the host cancel that the running scan registered
// (SetCancel), which ends the job's waits, and then gives the command a grace period to stop its
// job and clean up (Stopped). Should it not stop in time, or should a second SIGINT, SIGTERM or
// SIGHUP come, the command ends at once with status 2; what it leaves is removed by the cleanup
// keeper. Later SIGPIPEs (the same broken output again) change nothing. Process-wide (signal
// handlers): one installation at a time; thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qvscan {

class Interrupts {
public:
    // How the command ends at once; called from a signal handler or the watching thread, so it
    // must be async-signal-safe (the command's is _exit).
    using EndNow = void (*)(int status);

    // Installs the handlers and starts the watching thread; `graceMs` is the time the command has
    // to stop after the first signal.
    Interrupts(unsigned graceMs, EndNow endNow);
    // Stops the watching thread and puts the previous handlers back.
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Whether a signal arrived, and the first one's number (0: none).
    static bool Requested();
    static int FirstSignal();

    // The host cancel to send on the first signal (empty: none). Replacing it waits for a cancel
    // being sent to return, so that a cleared cancel is never called afterwards.
    void SetCancel(std::function<void()> cancel);
    // The command has stopped its job and cleaned up: the grace period ends.
    void Stopped();

private:
    void Watch();

    unsigned m_graceMs;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<void()> m_cancel;
    bool m_stopped = false;
    bool m_quit = false;
    std::thread m_thread;
};

}  // namespace qvscan
