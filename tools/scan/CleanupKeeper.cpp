// The process that removes what a killed scan command leaves behind.
#include "tools/scan/CleanupKeeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <set>

namespace qvscan {

namespace {

// The keeper: reads "+path", "-path" and "=" lines until the command's end closes the socket.
[[noreturn]] void Keep(int socket) {
    ::setpgid(0, 0);
    // The keeper runs in a process group of its own (set just above) and ignores these signals, so
    // a Ctrl-C, a hangup or a broken pipe that ends the command does not end the keeper before it
    // has cleaned up.
    for (int s : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP}) ::signal(s, SIG_IGN);
    // Standard input, output and error go to /dev/null, so the keeper holds no copy of the
    // command's terminal or pipes, and a reader of the command's output sees its end when the
    // command ends.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0)
        for (int fd : {0, 1, 2}) ::dup2(null, fd);
    std::set<std::string> paths;
    bool done = false;
    std::string line;
    char buffer[4096];
    for (;;) {
        // Zero bytes means every copy of the command's end is closed, by Done or by the command's
        // death; that, or an error other than EINTR, ends the reading.
        const ssize_t n = ::read(socket, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                // Characters past 8192 in one line are dropped.
                if (line.size() < 8192) line += buffer[i];
                continue;
            }
            if (line == "=")
                done = true;
            else if (!line.empty() && line[0] == '+')
                paths.insert(line.substr(1));
            else if (!line.empty() && line[0] == '-')
                paths.erase(line.substr(1));
            line.clear();
        }
    }
    // Only an end without "=" removes the paths still registered; remove_all's failures go into ec
    // and are ignored.
    if (!done) {
        std::error_code ec;
        for (const std::string& path : paths) std::filesystem::remove_all(path, ec);
    }
    ::_exit(0);
}

}  // namespace

bool CleanupKeeper::Start() {
    int pair[2];
    // SOCK_CLOEXEC keeps programs the command starts from inheriting its end, which would hold the
    // socket open after the command dies.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    m_pid = ::fork();
    if (m_pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    if (m_pid == 0) {
        ::close(pair[0]);
        Keep(pair[1]);
    }
    ::close(pair[1]);
    m_socket = pair[0];
    return true;
}

void CleanupKeeper::Send(char what, const std::string& path) {
    if (m_socket < 0) return;
    std::string line = what + path + "\n";
    // A path with a newline would read as two lines, so it is not sent and the keeper never
    // removes it.
    if (path.find('\n') != std::string::npos) return;
    size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL makes a keeper that is gone give an error here rather than SIGPIPE; the
        // line is then dropped.
        const ssize_t n = ::send(m_socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void CleanupKeeper::Add(const std::string& path) { Send('+', path); }

void CleanupKeeper::Forget(const std::string& path) { Send('-', path); }

void CleanupKeeper::Done() {
    // The keeper reads "=", then the socket's end once it is closed here, and exits without
    // removing anything.
    Send('=', "");
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
    // It ends as soon as it reads the end of the socket.
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

}  // namespace qvscan
