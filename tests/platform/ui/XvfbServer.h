// An X server of the test's own (Debian's Xvfb, in memory) for the window runtime's desktop mode,
// and what a client of it sees there.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvtest {

// Thread-bound. Started once per test program, before the first window: the runtime opens its
// display once per process. The server ends with the thread that started it (its parent-death
// signal), so it outlives every window and the runtime's event thread; a crashed test leaves no
// server behind.
class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts Xvfb on a display number it picks itself and waits (at most 30 s) until it takes
    // clients. False with a reason (its output included) when it does not come up, also when
    // Xvfb is not installed.
    bool Start(std::string& error);
    // ":<number>", for DISPLAY.
    const std::string& Display() const { return m_display; }

    // The sizes (width x height) of the windows mapped on the root window, as a client of the
    // server sees them; empty when the server cannot be reached.
    std::vector<std::string> MappedWindows() const;

private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace qvtest
