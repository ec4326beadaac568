// Runs real HTTP servers and command-line clients as child processes for the peer tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// One child process started in the background and stopped (by its own id) when the object ends.
// It ends with the test program too, however the program ends (killed, a time limit, Ctrl-C): it
// is sent SIGTERM when the thread that started it ends, so servers are started from the program's
// main thread. Thread-bound: start, poll and stop from one thread. The static helpers are reentrant.
class PeerProcess {
public:
    PeerProcess() = default;
    // Holds its ports under the lock file `portLocks` in place of the machine's one (for a test of
    // a lock file that cannot be opened).
    explicit PeerProcess(std::string portLocks) : m_portLocksPath(std::move(portLocks)) {}
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The ports of this object's servers are held until the object ends (across Stop and a new
    // Start): each under a lock on its number that every test run on the machine honours (a byte
    // of /tmp/qv-ports.lock per port), and free on 127.0.0.1 (and ::1) when taken. No other test
    // starts a server on a held port, whichever build or run it belongs to.
    //
    // A port for a server of this object, chosen outside the kernel's range of ephemeral ports (the
    // one binds to port 0 and connects draw from), so that nobody takes it between this check and
    // the server's bind; free on ::1 too when `ipv6`. 0 when none can be had, with the reason in
    // `error` (the lock file named when it cannot be opened for writing: then no port is tried).
    int HoldFreePort(bool ipv6, std::string& error);
    int HoldFreePort(bool ipv6);
    // Holds the fixed `ports` (80, 8080...): waits up to `waitMs` while another run holds one (they
    // are taken in ascending order, so that two runs never each wait for the other), then checks that each
    // is free on 127.0.0.1. False with the reason when one is held longer or cannot be bound here.
    bool HoldPorts(std::vector<int> ports, int waitMs, std::string& error);

    // Starts `argv` (argv[0] a full path) with its output written to `logPath`; refused on any
    // thread but the main one.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath, std::string& error);
    // Waits until the child itself listens on `host` ("127.0.0.1" or "::1") and `port` (a server of
    // someone else answering there does not count); fails at once when the child ends first.
    bool WaitAnswering(const std::string& host, int port, int timeoutMs, std::string& error);
    bool Running();
    // Starts nginx in the foreground on `folder`/nginx.conf (output in `folder`/stdout.log) and
    // waits until it answers on every (host, port) of `addresses`; stops it when one does not.
    bool StartNginx(const std::string& folder, const std::vector<std::pair<std::string, int>>& addresses,
                    std::string& error);
    // Starts Apache httpd, not detached (in a process group of its own), on `folder`/httpd.conf
    // (output in `folder`/stdout.log) and waits until it answers on every (host, port) of
    // `addresses`; stops it when one does not.
    bool StartApache(const std::string& folder, const std::vector<std::pair<std::string, int>>& addresses,
                     std::string& error);
    // Asks the child to end, then kills it if it has not ended within a few seconds.
    void Stop();

    // A fresh folder for a server's files, readable by the server's workers. As root (the workers
    // then run as WorkerUser()) it is made in the system's shared temporary folder, not under
    // TMPDIR (a private folder there cannot be passed by the workers): owned by root, its group
    // the workers' (read and pass, no write), named after this process (its id and start time),
    // so that a later start removes the folders of a run that was killed and left them. Otherwise
    // under TMPDIR, for servers that run as this user. Empty when it cannot be made.
    static std::string MakeFolder(const std::string& tag);
    static void RemoveFolder(const std::string& folder);
    // The user the servers' workers switch to: "www-data" when this process is root, empty
    // otherwise (an unprivileged server stays the user that starts it).
    static std::string WorkerUser();
    // The start of an nginx.conf for a server run from `folder` (one worker, as WorkerUser() when
    // there is one; pid and error log in the folder): it opens the http block and puts its
    // temporary folders in the folder; the caller adds its logs and servers and closes the block.
    static std::string NginxConfigHead(const std::string& folder);
    // The start of an httpd.conf for a server run from `folder`: its pid file, error log (warnings)
    // and locks in the folder, and one process that serves every connection in turn (a child of the
    // started one, as WorkerUser() when there is one: a server that switched users itself would
    // not end with the test program). The caller adds its modules, Listen lines and the rest.
    static std::string ApacheConfigHead(const std::string& folder);
    // What nginx run from `folder` printed (stdout.log and error.log), for a failure message.
    static std::string NginxOutput(const std::string& folder);
    static bool WriteFile(const std::string& path, const std::string& text);
    static std::string ReadFile(const std::string& path);
    // Runs `argv` to its end with its output in `outputPath`; the exit code, or -1 when it could not
    // run or was killed after `timeoutMs`.
    static int Run(const std::vector<std::string>& argv, const std::string& outputPath, int timeoutMs = 20000);
    // The lines of the access log `path` that contain `marker`, once the server at `origin`
    // ("http://127.0.0.1:PORT", "https://...") has logged every request it answered before this
    // call: curl asks it for a path of its own (a fence) and the wait, up to `timeoutMs`, ends when
    // the fence's line is in the log. A server writes its line after the answer has gone, on a
    // busy machine seconds later; the servers here log from one process (nginx with one worker,
    // Apache httpd with one child), in the order they end their requests, so a line due before the
    // fence's is there with it. When the fence's line does not come, one more line says so (the
    // count is then wrong, and the line tells why).
    static std::vector<std::string> LogLines(const std::string& path, const std::string& marker,
                                             const std::string& origin, int timeoutMs = 20000);
    // Waits up to `timeoutMs` for a line of `path` that contains `marker`; false when none came.
    static bool WaitForLine(const std::string& path, const std::string& marker, int timeoutMs = 20000);
    // The lines of `path` that contain `marker`, as the file is now (no wait: for a server that
    // cannot be asked for a fence; wait for its end instead).
    static std::vector<std::string> LogLinesNow(const std::string& path, const std::string& marker);

private:
    bool HoldPort(int port, int waitMs, std::string& error);
    // Starts `argv` and waits until it answers on every (host, port) of `addresses`; stops it when
    // one does not.
    bool StartServer(const std::vector<std::string>& argv, const std::string& logPath,
                     const std::vector<std::pair<std::string, int>>& addresses, std::string& error);

    pid_t m_pid = -1;
    std::string m_portLocksPath = "/tmp/qv-ports.lock";
    int m_portLocks = -1;     // the lock file, open while this object holds ports
    std::vector<int> m_held;  // the ports it holds
};

}  // namespace qvtest
