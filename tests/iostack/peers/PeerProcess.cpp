// Child processes, free ports, files and logs for the peer tests, written on the host's own calls.
#include "tests/iostack/peers/PeerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

// Forks and execs; only async-signal-safe calls run in the child.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputPath) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out);
    return pid;
}

bool Connects(const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(uint16_t(port));
        inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    close(fd);
    return rc == 0;
}

// Binds `port` (0 for any) on a loopback address; the bound port, or 0.
int Bind(bool v6, int port) {
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int bound = 0;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(uint16_t(port));
        a.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            bound = ntohs(a.sin6_port);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            bound = ntohs(a.sin_port);
    }
    close(fd);
    return bound;
}

}  // namespace

PeerProcess::~PeerProcess() { Stop(); }

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& logPath, std::string& error) {
    Stop();
    m_pid = Spawn(argv, logPath);
    if (m_pid < 0) error = "cannot start " + (argv.empty() ? std::string("<nothing>") : argv[0]);
    return m_pid > 0;
}

bool PeerProcess::Running() {
    if (m_pid <= 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool PeerProcess::WaitAnswering(const std::string& host, int port, int timeoutMs, std::string& error) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (!Running()) {
            error = "the server ended before it answered on port " + std::to_string(port);
            return false;
        }
        if (Connects(host, port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "the server did not answer on " + host + " port " + std::to_string(port) + " in time";
    return false;
}

void PeerProcess::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
}

std::string PeerProcess::MakeFolder(const std::string& tag) {
    std::string base = std::filesystem::temp_directory_path().string() + "/qv-" + tag + "-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return "";
    chmod(name.data(), 0755);
    return name.data();
}

void PeerProcess::RemoveFolder(const std::string& folder) {
    if (folder.empty() || folder.find("/qv-") == std::string::npos) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

int PeerProcess::FreePort(bool ipv6) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        int port = Bind(false, 0);
        if (port == 0) continue;
        if (!ipv6 || Bind(true, port) == port) return port;
    }
    return 0;
}

bool PeerProcess::PortFree(int port) { return port > 0 && Bind(false, port) == port; }

bool PeerProcess::WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    chmod(path.c_str(), 0644);
    return bool(out);
}

std::string PeerProcess::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int PeerProcess::Run(const std::vector<std::string>& argv, const std::string& outputPath, int timeoutMs) {
    pid_t pid = Spawn(argv, outputPath);
    if (pid < 0) return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PeerProcess::StartNginx(const std::string& folder, const std::vector<std::pair<std::string, int>>& addresses,
                             std::string& error) {
    bool ok = Start({"/usr/sbin/nginx", "-p", folder, "-e", folder + "/error.log", "-c", folder + "/nginx.conf", "-g",
                     "daemon off;"},
                    folder + "/stdout.log", error);
    for (size_t i = 0; ok && i < addresses.size(); ++i)
        ok = WaitAnswering(addresses[i].first, addresses[i].second, i == 0 ? 15000 : 5000, error);
    if (!ok) Stop();
    return ok;
}

std::string PeerProcess::NginxConfigHead(const std::string& folder) {
    std::string c;
    c += "user www-data;\nworker_processes 1;\n";
    c += "pid " + folder + "/nginx.pid;\n";
    c += "error_log " + folder + "/error.log warn;\n";
    c += "events { worker_connections 64; }\n";
    c += "http {\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c += "  " + std::string(temp) + "_temp_path " + folder + "/" + temp + ";\n";
    return c;
}

std::string PeerProcess::NginxOutput(const std::string& folder) {
    return ReadFile(folder + "/stdout.log") + ReadFile(folder + "/error.log");
}

std::vector<std::string> PeerProcess::LogLines(const std::string& path, const std::string& marker, size_t expected,
                                               int timeoutMs) {
    auto read = [&] {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(path));
        for (std::string line; std::getline(in, line);)
            if (line.find(marker) != std::string::npos) lines.push_back(line);
        return lines;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (read().size() < expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return read();
}

}  // namespace qvtest
