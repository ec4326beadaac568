// Child processes, free ports, files and logs for the peer tests, written on the host's own calls.
#include "tests/iostack/peers/PeerProcess.h"

#include "tests/support/HostSockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

// Forks and execs; only async-signal-safe calls run in the child. The child is sent SIGTERM when
// the thread that forked it ends, with the test program however it ends (killed, a time limit,
// Ctrl-C): a server ends its own children on it (nginx's master its workers, Apache's its child).
// A program already gone before the child asked for that gets no child at all.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputPath) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The signal reaches the program whatever the test's thread blocked or ignored.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGTERM, SIG_DFL);
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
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

// Whether child `pid` listens on `host`:`port`, or on every address of its family (an IPv4
// address is served by a dual-stack socket on [::] too). A socket of this process does not count:
// the child has them all between its fork and its exec.
bool Listens(pid_t pid, const std::string& host, int port) {
    std::vector<std::string> addresses = {HostTableAddress(host, port), HostTableAddress("::", port)};
    if (host.find(':') == std::string::npos) addresses.push_back(HostTableAddress("0.0.0.0", port));
    const std::set<std::string> held = SocketsHeldBy(pid);
    const std::set<std::string> ours = SocketsHeldBy(0);
    for (const HostTcpSocket& s : HostTcpSockets()) {
        if (s.state == "0A" && held.count(s.inode) && !ours.count(s.inode) &&
            std::find(addresses.begin(), addresses.end(), s.local) != addresses.end())
            return true;
    }
    return false;
}

// The ports' locks: one file in a fixed place, whatever the run's temporary folder, with a byte
// per port locked by its holder (an open-file-description lock: two holders in one process
// exclude each other as two processes do, and the lock ends with its holder). The first run makes
// it whole before it has its name (a file of no name, given every user's access, then linked in):
// a run killed on the way leaves no file that another user's runs cannot open. -1 when it cannot
// be opened for writing, with the file and the reason in `error`.
int OpenPortLocks(const std::string& path, std::string& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != ENOENT) break;
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666);
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
            const int linkError = errno;
            close(fd);
            errno = linkError;
            if (errno == EEXIST) continue;  // another run's, made meanwhile
            break;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR) break;
        // A file system without files of no name: made, then opened to every user.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    error = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
}

bool LockPort(int fd, int port, short type) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Binds `port` (0 for any) on a loopback address; the bound port, or 0. With `reuse`, as the
// servers bind: the connections of an earlier server that linger there do not count.
int Bind(bool v6, int port, bool reuse = false) {
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const int on = 1;
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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

// The servers' own folders, when their workers switch users: in the system's shared temporary
// folder, named qv-peer-PID-START-TAG-XXXXXX after the process that made them.
const char* const kSharedTemp = "/tmp";
const char* const kSharedPrefix = "qv-peer-";
const char* const kWorkerUser = "www-data";
const char* const kApache = "/usr/sbin/apache2";
const char* const kApacheModules = "/usr/lib/apache2/modules/";

bool WorkerGroup(gid_t& gid) {
    struct group entry{};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrnam_r(kWorkerUser, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    gid = found->gr_gid;
    return true;
}

// When process `pid` started (the 22nd field of /proc/PID/stat, clock ticks since boot); 0 when it
// does not run. With the id it names one process: an id is used again, a start time with it is not.
unsigned long long StartTime(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');  // the command's name may hold spaces and brackets
    if (name == std::string::npos) return 0;
    std::istringstream fields(stat.substr(name + 1));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i)
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    return 0;
}

// Removes the folders this user's runs made in the shared temporary folder and left there when they
// were killed: those whose process (its id and start time, in the name) no longer runs. The folders
// of runs still going are kept.
void RemoveLeftovers() {
    std::error_code error;
    for (std::filesystem::directory_iterator it(kSharedTemp, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kSharedPrefix, 0) != 0) continue;
        const char* at = name.c_str() + std::strlen(kSharedPrefix);
        char* next = nullptr;
        const long pid = std::strtol(at, &next, 10);
        if (next == at || *next != '-' || pid <= 0) continue;
        at = next + 1;
        const unsigned long long start = std::strtoull(at, &next, 10);
        if (next == at || *next != '-') continue;
        struct stat info{};
        if (lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
        if (StartTime(pid_t(pid)) == start) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace

PeerProcess::~PeerProcess() {
    Stop();
    if (m_portLocks >= 0) close(m_portLocks);
}

bool PeerProcess::HoldPort(int port, int waitMs, std::string& error) {
    if (m_portLocks < 0) m_portLocks = OpenPortLocks(m_portLocksPath, error);
    if (m_portLocks < 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (!LockPort(m_portLocks, port, F_WRLCK)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_held.push_back(port);
    return true;
}

int PeerProcess::HoldFreePort(bool ipv6) {
    std::string ignored;
    return HoldFreePort(ipv6, ignored);
}

int PeerProcess::HoldFreePort(bool ipv6, std::string& error) {
    // The ports from 10000 up outside the kernel's ephemeral range (its default when unreadable).
    int low = 32768, high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(range >> low >> high)) low = 32768, high = 60999;
    std::vector<std::pair<int, int>> spans;
    if (low > 10000) spans.emplace_back(10000, low - 1);
    if (high < 65535) spans.emplace_back(std::max(high + 1, 10000), 65535);
    if (spans.empty()) spans.emplace_back(1024, 65535);  // a kernel that leaves none: any
    int count = 0;
    for (const auto& span : spans) count += span.second - span.first + 1;
    const int start = int(std::random_device{}() % unsigned(count));
    for (int i = 0; i < count; ++i) {
        int port = (start + i) % count;
        for (const auto& span : spans) {
            if (port <= span.second - span.first) {
                port += span.first;
                break;
            }
            port -= span.second - span.first + 1;
        }
        if (std::find(m_held.begin(), m_held.end(), port) != m_held.end()) continue;
        if (!HoldPort(port, 0, error)) {
            if (m_portLocks < 0) return 0;  // no lock file: no port can be held
            continue;                       // another run's
        }
        if (Bind(false, port) == port && (!ipv6 || Bind(true, port) == port)) return port;
        LockPort(m_portLocks, port, F_UNLCK);
        m_held.pop_back();
    }
    error = "no free loopback port";
    return 0;
}

bool PeerProcess::HoldPorts(std::vector<int> ports, int waitMs, std::string& error) {
    std::sort(ports.begin(), ports.end());
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (int port : ports) {
        if (std::find(m_held.begin(), m_held.end(), port) != m_held.end()) continue;
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (!HoldPort(port, std::max(left, 0), error)) {
            if (m_portLocks >= 0) error = "port " + std::to_string(port) + " is held by another test run";
            return false;
        }
        if (Bind(false, port, true) != port) {
            error = "127.0.0.1:" + std::to_string(port) + " cannot be bound here (in use, or no permission)";
            return false;
        }
    }
    return true;
}

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& logPath, std::string& error) {
    Stop();
    if (gettid() != getpid()) {
        error = "a server is started from the test program's main thread (it ends with the thread that starts it)";
        return false;
    }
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
        if (Listens(m_pid, host, port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "the server did not listen on " + host + " port " + std::to_string(port) + " in time";
    if (Connects(host, port)) error += " (a server of someone else answers there)";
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
    const bool shared = !WorkerUser().empty();
    std::string base;
    if (shared) {
        RemoveLeftovers();
        base = std::string(kSharedTemp) + "/" + kSharedPrefix + std::to_string(getpid()) + "-" +
               std::to_string(StartTime(getpid())) + "-" + tag + "-XXXXXX";
    } else {
        base = std::filesystem::temp_directory_path().string() + "/qv-" + tag + "-XXXXXX";
    }
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return "";
    gid_t workers = 0;
    if (shared && WorkerGroup(workers)) {
        if (chown(name.data(), geteuid(), workers) != 0 || chmod(name.data(), 0750) != 0) {
            RemoveFolder(name.data());
            return "";
        }
    } else {
        chmod(name.data(), 0755);
    }
    return name.data();
}

void PeerProcess::RemoveFolder(const std::string& folder) {
    if (folder.empty() || folder.find("/qv-") == std::string::npos) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string PeerProcess::WorkerUser() { return geteuid() == 0 ? kWorkerUser : ""; }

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

bool PeerProcess::StartServer(const std::vector<std::string>& argv, const std::string& logPath,
                              const std::vector<std::pair<std::string, int>>& addresses, std::string& error) {
    bool ok = Start(argv, logPath, error);
    for (size_t i = 0; ok && i < addresses.size(); ++i)
        ok = WaitAnswering(addresses[i].first, addresses[i].second, i == 0 ? 15000 : 5000, error);
    if (!ok) Stop();
    return ok;
}

bool PeerProcess::StartNginx(const std::string& folder, const std::vector<std::pair<std::string, int>>& addresses,
                             std::string& error) {
    return StartServer({"/usr/sbin/nginx", "-p", folder, "-e", folder + "/error.log", "-c", folder + "/nginx.conf",
                        "-g", "daemon off;"},
                       folder + "/stdout.log", addresses, error);
}

std::string PeerProcess::NginxConfigHead(const std::string& folder) {
    std::string c;
    const std::string user = WorkerUser();
    if (!user.empty()) c += "user " + user + ";\n";
    c += "worker_processes 1;\n";
    c += "pid " + folder + "/nginx.pid;\n";
    c += "error_log " + folder + "/error.log warn;\n";
    c += "events { worker_connections 64; }\n";
    c += "http {\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c += "  " + std::string(temp) + "_temp_path " + folder + "/" + temp + ";\n";
    return c;
}

bool PeerProcess::StartApache(const std::string& folder, const std::vector<std::pair<std::string, int>>& addresses,
                              std::string& error) {
    // Not as one process (-X): that process would switch to the workers' user itself, and a process
    // that changes its user loses the signal that ends it with the program. Not detached, but in a
    // process group of its own (NO_DETACH, not FOREGROUND): at its end it signals its whole group.
    return StartServer({kApache, "-DNO_DETACH", "-d", folder, "-f", folder + "/httpd.conf"}, folder + "/stdout.log",
                       addresses, error);
}

std::string PeerProcess::ApacheConfigHead(const std::string& folder) {
    std::string c;
    c += "ServerRoot \"" + folder + "\"\nServerName 127.0.0.1\n";
    c += "PidFile \"" + folder + "/httpd.pid\"\nDefaultRuntimeDir \"" + folder + "\"\n";
    c += "ErrorLog \"" + folder + "/error.log\"\nLogLevel warn\nMutex file:" + folder + " default\n";
    const std::string user = WorkerUser();
    if (!user.empty()) c += "User " + user + "\nGroup " + user + "\n";
    c += "LoadModule mpm_prefork_module " + std::string(kApacheModules) + "mod_mpm_prefork.so\n";
    c += "StartServers 1\nMinSpareServers 1\nMaxSpareServers 1\nServerLimit 1\nMaxRequestWorkers 1\n";
    return c;
}

std::string PeerProcess::NginxOutput(const std::string& folder) {
    return ReadFile(folder + "/stdout.log") + ReadFile(folder + "/error.log");
}

bool PeerProcess::WaitForLine(const std::string& path, const std::string& marker, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ReadFile(path).find(marker) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> PeerProcess::LogLinesNow(const std::string& path, const std::string& marker) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
        if (line.find(marker) != std::string::npos) lines.push_back(line);
    return lines;
}

std::vector<std::string> PeerProcess::LogLines(const std::string& path, const std::string& marker,
                                               const std::string& origin, int timeoutMs) {
    static std::atomic<unsigned> s_fences{0};
    const std::string fence = "/qv-fence-" + std::to_string(getpid()) + "-" + std::to_string(++s_fences);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Any answer will do (a 404): the fence only has to be logged.
    Run({"/usr/bin/curl", "-s", "-k", "-g", "-o", "/dev/null", "--max-time", std::to_string(timeoutMs / 1000 + 1),
         origin + fence},
        "/dev/null", timeoutMs);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const bool fenced = WaitForLine(path, fence + " ", int(std::max<long long>(left, 0)));
    std::vector<std::string> lines = LogLinesNow(path, marker);
    if (!fenced)
        lines.push_back("(no line of the fence request " + origin + fence + " in " + path + " after " +
                        std::to_string(timeoutMs) + " ms: the lines may be incomplete)");
    return lines;
}

}  // namespace qvtest
