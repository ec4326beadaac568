// The process that ends and removes what a killed command leaves behind.
#include "tools/commandkit/CleanupKeeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <set>

namespace qvkit {

namespace {

constexpr int kPollMs = 20;
// The signals the keeper ignores: the terminal's, which the command handles, and a broken socket.
constexpr int kIgnored[] = {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

void Pause(int ms) {
    timespec pause = {0, static_cast<long>(ms) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Whether a process of the group is still running (a zombie waiting for its parent is not).
bool GroupRuns(pid_t group) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return true;
    bool runs = false;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0, processGroup = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &processGroup) != 3) continue;
        if (processGroup == group && state != 'Z' && state != 'X') {
            runs = true;
            break;
        }
    }
    ::closedir(proc);
    return runs;
}

// Ends the groups: SIGKILL, again while a process of one is left (a fork in flight), for at most
// kGroupWaitMs.
void EndGroups(const std::set<pid_t>& groups) {
    for (int waited = 0; waited <= CleanupKeeper::kGroupWaitMs; waited += kPollMs) {
        bool left = false;
        for (pid_t group : groups) {
            if (!GroupRuns(group)) continue;
            ::kill(-group, SIGKILL);
            left = true;
        }
        if (!left) return;
        Pause(kPollMs);
    }
}

// Writes the whole line to the socket.
void SendLine(int socket, const std::string& line) {
    size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// The keeper: makes the command's temporary folder and tells it its name, then reads "+path",
// "-path", "!group", "~group" and "=" lines until the command's end closes the socket. It starts
// with the terminal's signals and SIGTERM blocked (`previous`: the mask to take once its own
// dispositions are set).
[[noreturn]] void Keep(int socket, const sigset_t& previous) {
    ::setpgid(0, 0);
    // The command's handler (its interrupts', installed first thing) is not the keeper's: SIGTERM
    // ends the keeper, unless the command was started with it ignored (the interrupts then leave it
    // ignored, so that what is read here is what the command inherited).
    struct sigaction term {};
    if (::sigaction(SIGTERM, nullptr, &term) == 0 && term.sa_handler != SIG_IGN) ::signal(SIGTERM, SIG_DFL);
    for (int s : kIgnored) ::signal(s, SIG_IGN);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    std::error_code ec;
    std::string folder = (std::filesystem::temp_directory_path(ec) / "qvcommand-XXXXXX").string();
    if (ec || !::mkdtemp(folder.data())) folder.clear();
    SendLine(socket, folder + "\n");
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0)
        for (int fd : {0, 1, 2}) ::dup2(null, fd);
    std::set<std::string> paths;
    std::set<pid_t> groups;
    bool done = false;
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(socket, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                if (line.size() < 8192) line += buffer[i];
                continue;
            }
            const std::string rest = line.empty() ? std::string() : line.substr(1);
            const pid_t group = static_cast<pid_t>(std::atol(rest.c_str()));
            if (line == "=")
                done = true;
            else if (line[0] == '+')
                paths.insert(rest);
            else if (line[0] == '-')
                paths.erase(rest);
            else if (line[0] == '!' && group > 1)
                groups.insert(group);
            else if (line[0] == '~')
                groups.erase(group);
            line.clear();
        }
    }
    if (!done) {
        EndGroups(groups);
        for (const std::string& path : paths) std::filesystem::remove_all(path, ec);
    }
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    ::_exit(0);
}

}  // namespace

bool CleanupKeeper::Start() {
    // Before the command's first fork: a caller that ignores SIGCHLD passes that on through exec,
    // and the kernel would then take the status of every child of the command and of what it starts.
    ::signal(SIGCHLD, SIG_DFL);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // Blocked across the fork: the keeper takes none with the command's handlers (a signal that
    // comes meanwhile acts in the command once the fork is done, and in the keeper as it has set).
    sigset_t blocked, previous;
    ::sigemptyset(&blocked);
    for (int s : kIgnored) ::sigaddset(&blocked, s);
    ::sigaddset(&blocked, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(pair[0]);
        Keep(pair[1], previous);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (m_pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    ::close(pair[1]);
    m_socket = pair[0];
    // The folder's name, up to its line's end (a failed keeper closes the socket).
    std::string folder;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(m_socket, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n' || folder.size() > 4096) break;
        folder += c;
    }
    if (c == '\n' && !folder.empty()) ::setenv("TMPDIR", folder.c_str(), 1);
    return true;
}

void CleanupKeeper::Send(char what, const std::string& text) {
    if (m_socket < 0 || text.find('\n') != std::string::npos) return;
    SendLine(m_socket, what + text + "\n");
}

void CleanupKeeper::Add(const std::string& path) { Send('+', path); }

void CleanupKeeper::Forget(const std::string& path) { Send('-', path); }

void CleanupKeeper::EndGroup(pid_t group) {
    if (group > 1) Send('!', std::to_string(group));
}

void CleanupKeeper::ForgetGroup(pid_t group) {
    if (group > 1) Send('~', std::to_string(group));
}

void CleanupKeeper::Done() {
    Send('=', "");
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
    // It ends as soon as it reads the end of the socket. (A worker did not start it: there the wait
    // answers at once, and the other process waits.)
    WaitForEnd();
}

void CleanupKeeper::LetGo() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
}

void CleanupKeeper::WaitForEnd() {
    if (m_pid > 0)
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    m_pid = -1;
}

}  // namespace qvkit
