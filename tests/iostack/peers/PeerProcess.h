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

    // Starts `argv` (argv[0] a full path) with its output written to `logPath`.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath, std::string& error);
    // Waits until a TCP connection to `host` ("127.0.0.1" or "::1") and `port` is accepted; fails
    // at once when the child ends first.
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
    // A port free at this moment on 127.0.0.1 (and on ::1 too when `ipv6`); 0 when none was found.
    static int FreePort(bool ipv6);
    // Whether this process may bind 127.0.0.1:`port` at this moment (free, and permitted).
    static bool PortFree(int port);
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
    // least `expected` of them (and a little longer for any that would come late).
    static std::vector<std::string> LogLines(const std::string& path, const std::string& marker, size_t expected,
                                             int timeoutMs = 3000);

private:
    pid_t m_pid = -1;
};

}  // namespace qvtest
