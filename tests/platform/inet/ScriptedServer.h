// A loopback HTTP peer that plays canned answers, for the wire cases real servers do not produce
// (interim answers, malformed heads, early closes, stalls). Records every request it read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// One step of an answer: bytes to write, then a pause.
struct AnswerStep {
    std::string bytes;
    int pauseMs = 0;
};

// Thread-safe. Serves each connection with the next answer of the script (the last one repeats);
// after the steps the connection is closed unless `hold` is set, in which case it stays open
// until the server is stopped.
class ScriptedServer {
public:
    struct Answer {
        std::vector<AnswerStep> steps;
        bool hold = false;
        bool readRequest = true;  // false: answer without reading anything first
    };

    explicit ScriptedServer(std::vector<Answer> script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return m_port; }
    // The requests read so far (head and the body its Content-Length announced).
    std::vector<std::string> Requests();
    // Waits up to timeoutMs for `count` connections to have been accepted.
    bool WaitConnections(size_t count, int timeoutMs);

private:
    void Run();
    void Serve(int fd, const Answer& answer);

    std::vector<Answer> m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    size_t m_connections = 0;
    std::vector<int> m_held;
    std::thread m_thread;
};

}  // namespace qvtest
