// The peer tests' ports, start check, folders and end: a port one holder has is handed to no one
// else while it lives, a lock file that cannot be opened is named, a server of someone else on the
// port is not taken for the child's own, the servers' workers can read their folder whatever
// TMPDIR, and a test program killed leaves no server running.
#include "tests/iostack/peers/PeerProcess.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using qvtest::PeerProcess;

namespace {

// Connects to 127.0.0.1:`port` and sends a request for `path`; the socket, or -1.
int SendRequest(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(PeerProcessTest, AHeldPortIsHandedToNoOneElseUntilItsHolderEnds) {
    auto holder = std::make_unique<PeerProcess>();
    const int port = holder->HoldFreePort(true);
    ASSERT_NE(port, 0);
    // Never one the kernel hands out for a bind to port 0 or a connect.
    int low = 0, high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    if (low > 10000 || high < 65535) {
        EXPECT_TRUE(port < low || port > high) << port;
    }
    EXPECT_NE(holder->HoldFreePort(false), port);  // nor twice to one holder

    // A second holder (another test, or another run: the lock is the same) waits, then gives up.
    PeerProcess other;
    std::string error;
    EXPECT_FALSE(other.HoldPorts({port}, 200, error));
    EXPECT_EQ(error, "port " + std::to_string(port) + " is held by another test run");
    holder.reset();
    EXPECT_TRUE(other.HoldPorts({port}, 0, error)) << error;
}

// A lock file that cannot be opened for writing (another user's, or a directory in its place): the
// test that needs a port fails at once, naming the file and the reason, instead of trying every
// port and calling none free.
TEST(PeerProcessTest, ALockFileThatCannotBeOpenedIsNamed) {
    const std::string folder = PeerProcess::MakeFolder("port-locks");
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(mkdir((folder + "/folder").c_str(), 0755), 0);
    ASSERT_TRUE(PeerProcess::WriteFile(folder + "/file", ""));
    struct Case {
        std::string path;
        int reason;
    };
    std::vector<Case> cases = {
        {folder + "/folder", EISDIR},
        {folder + "/file/qv-ports.lock", ENOTDIR},
    };
    // Left unwritable to this user (as by a run of another user killed before it opened it to all);
    // root may write it all the same.
    if (geteuid() != 0) {
        ASSERT_TRUE(PeerProcess::WriteFile(folder + "/read-only", ""));
        ASSERT_EQ(chmod((folder + "/read-only").c_str(), 0444), 0);
        cases.push_back({folder + "/read-only", EACCES});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string expected = "cannot open " + c.path + ": " + std::strerror(c.reason);
        PeerProcess process(c.path);
        std::string error;
        EXPECT_EQ(process.HoldFreePort(false, error), 0);
        EXPECT_EQ(error, expected);
        error.clear();
        EXPECT_FALSE(process.HoldPorts({10000}, 0, error));
        EXPECT_EQ(error, expected);
    }
    PeerProcess::RemoveFolder(folder);
}

// With TMPDIR a private folder (0700, as mktemp -d makes it) the servers' workers, another user
// when the tests run as root, still read the files of their folder: it is made in the shared
// temporary folder, its group theirs. Unprivileged, the servers do not switch users.
TEST(PeerProcessTest, TheWorkersReadTheirFolderWhateverTmpdir) {
    const char* const was = std::getenv("TMPDIR");
    const std::string saved = was ? was : "";
    std::string base = std::filesystem::temp_directory_path().string() + "/qv-private-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    ASSERT_EQ(chmod(base.c_str(), 0700), 0);
    setenv("TMPDIR", base.c_str(), 1);
    const std::string folder = PeerProcess::MakeFolder("workers");
    if (was) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(PeerProcess::WriteFile(folder + "/page.txt", "for the workers\n"));

    const std::string user = PeerProcess::WorkerUser();
    if (user.empty()) {
        EXPECT_NE(geteuid(), 0u);
        EXPECT_EQ(PeerProcess::NginxConfigHead(folder).find("user "), std::string::npos);
        EXPECT_EQ(folder.rfind(base + "/", 0), 0u) << folder;
    } else {
        EXPECT_EQ(folder.rfind(base + "/", 0), std::string::npos) << folder;
        EXPECT_EQ(folder.rfind("/tmp/qv-peer-", 0), 0u) << folder;
        struct stat info{};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0750u);  // the workers read, and write nothing
        struct group* workers = getgrnam(user.c_str());
        ASSERT_NE(workers, nullptr);
        EXPECT_EQ(info.st_gid, workers->gr_gid);
        EXPECT_NE(PeerProcess::NginxConfigHead(folder).find("user " + user + ";"), std::string::npos);
        // What a worker does: read the file as that user.
        const std::string read = base + "/read.out";
        EXPECT_EQ(PeerProcess::Run({"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                                    "/bin/cat", folder + "/page.txt"},
                                   read),
                  0)
            << PeerProcess::ReadFile(read);
        EXPECT_EQ(PeerProcess::ReadFile(read), "for the workers\n");
        EXPECT_NE(PeerProcess::Run({"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                                    "/usr/bin/touch", folder + "/written"},
                                   read),
                  0);
    }
    PeerProcess::RemoveFolder(folder);
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::filesystem::remove_all(base);
}

// The folders in the shared temporary folder of a run that was killed are removed at a later start;
// those of a run still going are kept, and an id used again by another process does not keep them.
TEST(PeerProcessTest, AKilledRunsFoldersAreRemovedAtTheNextStart) {
    if (PeerProcess::WorkerUser().empty()) GTEST_SKIP() << "the servers' folders are in TMPDIR when not root";
    // A run killed before it removed its folder.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string made = PeerProcess::MakeFolder("killed");
        if (write(channel[1], made.c_str(), made.size()) < 0) _exit(1);
        close(channel[1]);
        pause();
        _exit(0);
    }
    close(channel[1]);
    char name[512] = {};
    const ssize_t got = read(channel[0], name, sizeof name - 1);
    close(channel[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GT(got, 0);
    const std::string killed(name, size_t(got));
    ASSERT_TRUE(std::filesystem::is_directory(killed)) << killed;

    // This process's own folder, and one named after its id with another start time (an earlier
    // process that had the id).
    const std::string own = PeerProcess::MakeFolder("own");
    ASSERT_FALSE(own.empty());
    const std::string prefix = "/tmp/qv-peer-" + std::to_string(getpid()) + "-";
    ASSERT_EQ(own.rfind(prefix, 0), 0u) << own;
    const std::string start = own.substr(prefix.size(), own.find('-', prefix.size()) - prefix.size());
    const std::string reused = prefix + std::to_string(std::stoull(start) + 1) + "-reused-000000";
    ASSERT_TRUE(std::filesystem::create_directory(reused)) << reused;

    const std::string next = PeerProcess::MakeFolder("next");
    ASSERT_FALSE(next.empty());
    EXPECT_FALSE(std::filesystem::exists(killed)) << killed;
    EXPECT_FALSE(std::filesystem::exists(reused)) << reused;
    EXPECT_TRUE(std::filesystem::is_directory(own)) << own;
    PeerProcess::RemoveFolder(own);
    PeerProcess::RemoveFolder(next);
    PeerProcess::RemoveFolder(reused);
    PeerProcess::RemoveFolder(killed);
}

// A line the server writes late (a duplicate whose worker is held still after the request has
// come, as a busy machine holds it) is counted with the first: the count waits until the server
// has logged what came before it.
TEST(PeerProcessTest, ALineTheServerWritesLateIsCounted) {
    const std::string folder = PeerProcess::MakeFolder("late-line");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(std::filesystem::create_directory(folder + "/www"));
    std::filesystem::permissions(folder + "/www", std::filesystem::perms(0755));
    ASSERT_TRUE(PeerProcess::WriteFile(folder + "/www/a.txt", "file a\n"));
    PeerProcess nginx;
    std::string error;
    const int port = nginx.HoldFreePort(false, error);
    ASSERT_NE(port, 0) << error;
    const std::string log = folder + "/access.log";
    ASSERT_TRUE(PeerProcess::WriteFile(folder + "/nginx.conf",
                                       PeerProcess::NginxConfigHead(folder) + "  access_log " + log +
                                           ";\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                                           ";\n    root " + folder + "/www;\n  }\n}\n"));
    ASSERT_TRUE(nginx.StartNginx(folder, {{"127.0.0.1", port}}, error)) << error << PeerProcess::NginxOutput(folder);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    // The first, answered.
    int fd = SendRequest(port, "/a.txt?late");
    ASSERT_GE(fd, 0);
    char answer[4096];
    while (recv(fd, answer, sizeof answer, 0) > 0) {
    }
    close(fd);
    ASSERT_EQ(PeerProcess::LogLines(log, "/a.txt?late ", origin).size(), 1u);

    // The duplicate: taken by the kernel, read and logged by the one worker once it runs again.
    const std::string master = std::to_string(std::atoi(PeerProcess::ReadFile(folder + "/nginx.pid").c_str()));
    const pid_t worker = std::atoi(PeerProcess::ReadFile("/proc/" + master + "/task/" + master + "/children").c_str());
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(worker, SIGSTOP), 0);
    std::thread resume([worker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        kill(worker, SIGCONT);
    });
    fd = SendRequest(port, "/a.txt?late");
    const std::vector<std::string> lines = PeerProcess::LogLines(log, "/a.txt?late ", origin);
    resume.join();
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(lines.size(), 2u);
    nginx.Stop();
    PeerProcess::RemoveFolder(folder);
}

// A process by its id and start time (an id is used again, not with the same start time).
struct ProcessId {
    pid_t pid = 0;
    unsigned long long start = 0;
};

// The state letter and the start time of process `pid` from /proc/PID/stat; false when it is gone.
bool ReadStat(pid_t pid, char& state, unsigned long long& start) {
    const std::string stat = PeerProcess::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');  // the command's name may hold spaces and brackets
    if (name == std::string::npos) return false;
    std::istringstream fields(stat.substr(name + 1));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
        if (i == 3) state = field[0];
        if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
    }
    return true;
}

// Whether the process still runs (an ended one waiting for its parent to collect it does not).
bool Runs(const ProcessId& process) {
    char state = 0;
    unsigned long long start = 0;
    return ReadStat(process.pid, state, start) && start == process.start && state != 'Z';
}

// `pid` and every process below it.
std::vector<ProcessId> Tree(pid_t pid) {
    std::vector<ProcessId> tree;
    char state = 0;
    ProcessId self{pid, 0};
    if (!ReadStat(pid, state, self.start)) return tree;
    tree.push_back(self);
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
        std::istringstream children(PeerProcess::ReadFile(it->path().string() + "/children"));
        for (pid_t child = 0; children >> child;) {
            const std::vector<ProcessId> below = Tree(child);
            tree.insert(tree.end(), below.begin(), below.end());
        }
    }
    return tree;
}

// A test program killed while its servers run (SIGKILL, a time limit, Ctrl-C on ctest) leaves
// none of them, nor their children, running and holding its ports: each is started as the test
// programs start it, in a program of its own that is then killed.
TEST(PeerProcessTest, AKilledTestProgramLeavesNoServerRunning) {
    using Starter = bool (*)(PeerProcess&, const std::string& folder, int port, std::string& error);
    struct Case {
        const char* name;
        Starter start;
        size_t processes;  // the server and its children
    };
    const Case cases[] = {
        {"nginx",
         [](PeerProcess& server, const std::string& folder, int port, std::string& error) {
             const std::string config = PeerProcess::NginxConfigHead(folder) +
                                        "  access_log off;\n  server { listen 127.0.0.1:" + std::to_string(port) +
                                        "; }\n}\n";
             return PeerProcess::WriteFile(folder + "/nginx.conf", config) &&
                    server.StartNginx(folder, {{"127.0.0.1", port}}, error);
         },
         2},
        {"Apache httpd",
         [](PeerProcess& server, const std::string& folder, int port, std::string& error) {
             const std::string config = PeerProcess::ApacheConfigHead(folder) + "Listen 127.0.0.1:" +
                                        std::to_string(port) + "\nDocumentRoot \"" + folder + "\"\n";
             return PeerProcess::WriteFile(folder + "/httpd.conf", config) &&
                    server.StartApache(folder, {{"127.0.0.1", port}}, error);
         },
         2},
        {"openssl s_server",
         [](PeerProcess& server, const std::string& folder, int port, std::string& error) {
             const std::string command =
                 "exec /usr/bin/openssl s_server -nocert -quiet -accept 127.0.0.1:" + std::to_string(port);
             return server.Start({"/bin/sh", "-c", command}, folder + "/stdout.log", error) &&
                    server.WaitAnswering("127.0.0.1", port, 15000, error);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerProcess holder;  // the port stays held by this test after the program's end
        std::string error;
        const int port = holder.HoldFreePort(false, error);
        ASSERT_NE(port, 0) << error;
        const std::string folder = PeerProcess::MakeFolder("killed-program");
        ASSERT_FALSE(folder.empty());
        int channel[2];
        ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            close(channel[0]);
            PeerProcess server;
            std::string why;
            const std::string said = c.start(server, folder, port, why) ? "started" : why;
            if (write(channel[1], said.data(), said.size()) < 0) _exit(1);
            close(channel[1]);
            pause();
            _exit(0);
        }
        close(channel[1]);
        std::string said;
        char buffer[4096];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(got));
        close(channel[0]);
        std::vector<ProcessId> servers;
        if (said == "started") {
            // The server's children (nginx's worker, Apache's child) come after it answers.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while ((servers = Tree(program)).size() < 1 + c.processes &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            servers.erase(servers.begin());  // the program itself
        }
        kill(program, SIGKILL);
        int status = 0;
        waitpid(program, &status, 0);
        ASSERT_EQ(said, "started");
        EXPECT_EQ(servers.size(), c.processes);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<ProcessId> left = servers;
        while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left.erase(std::remove_if(left.begin(), left.end(), [](const ProcessId& p) { return !Runs(p); }),
                       left.end());
        }
        const int fd = SendRequest(port, "/after");
        EXPECT_LT(fd, 0) << "something still listens on port " << port;
        if (fd >= 0) close(fd);
        for (const ProcessId& p : left) {
            ADD_FAILURE() << "still running 5 s after the program was killed: " << p.pid << " "
                          << PeerProcess::ReadFile("/proc/" + std::to_string(p.pid) + "/comm");
            kill(p.pid, SIGKILL);
        }
        PeerProcess::RemoveFolder(folder);
    }
}

// A server started from a thread that ends before the program would end with that thread: refused.
TEST(PeerProcessTest, AServerIsStartedFromTheMainThreadOnly) {
    const std::string folder = PeerProcess::MakeFolder("thread-start");
    ASSERT_FALSE(folder.empty());
    bool started = true;
    std::string error;
    std::thread([&] {
        PeerProcess process;
        started = process.Start({"/bin/sleep", "60"}, folder + "/sleep.log", error);
    }).join();
    EXPECT_FALSE(started);
    EXPECT_EQ(error,
              "a server is started from the test program's main thread (it ends with the thread that starts it)");
    PeerProcess::RemoveFolder(folder);
}

TEST(PeerProcessTest, AServerOfSomeoneElseOnThePortIsNotTheChilds) {
    PeerProcess process;
    const int port = process.HoldFreePort(false);
    ASSERT_NE(port, 0);
    // This test answers on the port, as another run's server would; the child listens nowhere.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const std::string folder = PeerProcess::MakeFolder("peer-process");
    ASSERT_FALSE(folder.empty());
    std::string error;
    ASSERT_TRUE(process.Start({"/bin/sleep", "60"}, folder + "/sleep.log", error)) << error;
    EXPECT_FALSE(process.WaitAnswering("127.0.0.1", port, 500, error));
    EXPECT_EQ(error, "the server did not listen on 127.0.0.1 port " + std::to_string(port) +
                         " in time (a server of someone else answers there)");
    process.Stop();
    close(listener);
    PeerProcess::RemoveFolder(folder);
}

}  // namespace
