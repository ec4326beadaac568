// A command's interrupts (scan, acquire): SIGINT, SIGTERM, SIGHUP and SIGPIPE (`scan | head -c 1`).
// The first one makes a thread of this class send the host cancel that the running work registered
// (SetCancel), which ends the job's waits, and then gives the command a grace period to stop its
// job and clean up (Stopped). Should it not stop in time, or should a second SIGINT, SIGTERM or
// SIGHUP come, the command ends at once with status 2; what it leaves is removed by the cleanup
// keeper. Later SIGPIPEs (the same broken output again) change nothing. The messages name the
// command and its work ("acquire: SIGINT: cancelling the acquisition ..."); they never wait for
// standard error (a full one, a pipe nobody reads, drops them), so that the grace period bounds a
// command whatever its output, also one whose own work waits at it. A SIGINT, SIGTERM or
// SIGHUP before the watching thread starts (the command still at its checks, nothing made that
// needs cleaning up) ends the command at once with 2, without a message; a SIGPIPE then is acted on
// once the thread starts. A SIGINT, SIGTERM or SIGHUP that the command was started with ignored
// (`scan ... &` in a script, `nohup scan ...`) stays ignored; SIGPIPE is handled whatever the
// caller set. Process-wide (signal handlers): one installation at a time; thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qvkit {

class Interrupts {
public:
    // How the command ends at once; called from a signal handler or the watching thread, so it
    // must be async-signal-safe (the command's is _exit).
    using EndNow = void (*)(int status);

    // Installs the handlers, first thing in the command, so that a signal during its checks ends
    // it with 2 rather than by the signal; `graceMs` is the time the command has to stop
    // after the first signal. `command` and `work` name the command and what a signal cancels in
    // its messages ("scan", "scan"; "acquire", "acquisition"); each up to 32 characters.
    Interrupts(unsigned graceMs, EndNow endNow, const char* command, const char* work);
    // Stops the watching thread and puts the previous handlers back.
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Starts the watching thread, once the cleanup keeper is forked (no thread before it, and the
    // messages' own description of standard error, which the keeper is not to hold); a SIGPIPE
    // that came before is acted on then. Once.
    void StartWatching();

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
    std::string m_command, m_work;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<void()> m_cancel;
    bool m_stopped = false;
    bool m_quit = false;
    std::thread m_thread;
};

}  // namespace qvkit
