// Xvfb as a child of the test program, and a client's view of its root window.
#include "tests/platform/ui/XvfbServer.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvtest {

namespace {

// The descriptor on which Xvfb writes its display number once it takes clients.
constexpr int kDisplayFd = 3;
constexpr int kStartSeconds = 30;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool XvfbServer::Start(std::string& error) {
    // In the program's own temporary folder, where anything a failed run leaves is found.
    std::string logPath = (std::filesystem::temp_directory_path() / "qvxvfb-XXXXXX").string();
    const int log = ::mkstemp(logPath.data());
    int ends[2];
    if (log < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        error = "cannot make the server's log or pipe";
        return false;
    }
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Ends with the thread that started it, however the test program ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::dup2(ends[1], kDisplayFd);  // without close-on-exec
        // -noreset: a desktop keeps its state when its last client leaves (a server that resets then
        // refuses the next client for a moment, and a test's program would draw without it).
        const char* args[] = {"Xvfb",   "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                              "-screen", "0",          "1024x768x24",     nullptr};
        ::execvp(args[0], const_cast<char* const*>(args));
        std::fprintf(stderr, "Xvfb cannot be run: install Debian's xvfb package (bash scripts/setup does)\n");
        ::_exit(127);
    }
    ::close(ends[1]);
    ::close(log);
    std::string number;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    while (m_pid > 0 && !ended && number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{ends[0], POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[32];
        const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
        if (got <= 0) ended = true;
        else number.append(chunk, static_cast<size_t>(got));
    }
    ::close(ends[0]);
    const std::string output = ReadAll(logPath);
    ::unlink(logPath.c_str());
    if (m_pid < 0 || number.find('\n') == std::string::npos || std::atoi(number.c_str()) < 0) {
        error = m_pid < 0 ? std::string("fork failed")
                          : "Xvfb did not take clients within " + std::to_string(kStartSeconds) + " s: " + output;
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        return false;
    }
    m_display = ":" + std::to_string(std::atoi(number.c_str()));
    return true;
}

std::vector<std::string> XvfbServer::MappedWindows() const {
    std::vector<std::string> sizes;
    ::Display* display = XOpenDisplay(m_display.c_str());
    if (!display) return sizes;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                sizes.push_back(std::to_string(attributes.width) + "x" + std::to_string(attributes.height));
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return sizes;
}

}  // namespace qvtest
