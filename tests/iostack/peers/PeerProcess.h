// Runs real HTTP servers and command-line clients as child processes for the peer tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// One child process started in the background and stopped (by its own id) when the object ends.
// Thread-bound: start, poll and stop from one thread. The static helpers are reentrant.
class PeerProcess {
public:
    PeerProcess() = default;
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
    // the server's bind; free on ::1 too when `ipv6`. 0 when none can be had.
    int HoldFreePort(bool ipv6);
    // Holds the fixed `ports` (80, 8080...): waits up to `waitMs` while another run holds one (they
    // are taken in ascending order, so that two runs never each wait for the other), then checks that each
    // is free on 127.0.0.1. False with the reason when one is held longer or cannot be bound here.
    bool HoldPorts(std::vector<int> ports, int waitMs, std::string& error);

    // Starts `argv` (argv[0] a full path) with its output written to `logPath`.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath, std::string& error);
    // Waits until the child itself listens on `host` ("127.0.0.1" or "::1") and `port` (a server of
    // someone else answering there does not count); fails at once when the child ends first.
    bool WaitAnswering(const std::string& host, int port, int timeoutMs, std::string& error);
    bool Running();
    // Starts nginx in the foreground on `folder`/nginx.conf (output in `folder`/stdout.log) and
    // waits until it answers on every (host, port) of `addresses`; stops it when one does not.
    bool StartNginx(const std::string& folder, const std::vector<std::pair<std::string, int>>& addresses,
                    std::string& error);
    // Asks the child to end, then kills it if it has not ended within a few seconds.
    void Stop();

    // A fresh folder under the temporary folder, readable by the servers' unprivileged workers.
    static std::string MakeFolder(const std::string& tag);
    static void RemoveFolder(const std::string& folder);
    // The start of an nginx.conf for a server run from `folder` (one worker as www-data, pid and
    // error log in the folder): it opens the http block and puts its temporary folders in the
    // folder; the caller adds its logs and servers and closes the block.
    static std::string NginxConfigHead(const std::string& folder);
    // What nginx run from `folder` printed (stdout.log and error.log), for a failure message.
    static std::string NginxOutput(const std::string& folder);
    static bool WriteFile(const std::string& path, const std::string& text);
    static std::string ReadFile(const std::string& path);
    // Runs `argv` to its end with its output in `outputPath`; the exit code, or -1 when it could not
    // run or was killed after `timeoutMs`.
    static int Run(const std::vector<std::string>& argv, const std::string& outputPath, int timeoutMs = 20000);
    // The lines of a log file that contain `marker`, waiting up to `timeoutMs` until there are at
    // least `expected` of them (and a little longer for any that would come late). A server writes
    // its line after the answer has gone, on a busy machine seconds later.
    static std::vector<std::string> LogLines(const std::string& path, const std::string& marker, size_t expected,
                                             int timeoutMs = 20000);

private:
    bool HoldPort(int port, int waitMs);

    pid_t m_pid = -1;
    int m_portLocks = -1;     // the lock file, open while this object holds ports
    std::vector<int> m_held;  // the ports it holds
};

}  // namespace qvtest
