// The canned-answer loopback HTTP peer of the WinINet tests, on the host's sockets.
#include "tests/platform/inet/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qvtest {

// Binds a loopback listener to port 0 so the system picks a free port, which getsockname reads
// back. If socket, bind, listen or getsockname fails, m_port is not set here. The serving thread
// starts in every case.
ScriptedServer::ScriptedServer(std::vector<Answer> script) : m_script(std::move(script)) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_listen >= 0 && bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        listen(m_listen, 16) == 0 && getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
    }
    m_thread = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
    // Setting m_stop ends Run at its next 20 ms poll round, but an answer in progress first
    // finishes its steps and pauses. Held connections are closed only after the thread has ended,
    // since Run adds to m_held.
    m_stop = true;
    m_thread.join();
    for (int fd : m_held) close(fd);
    if (m_listen >= 0) close(m_listen);
}

std::vector<std::string> ScriptedServer::Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

bool ScriptedServer::WaitConnections(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    // Returns true as soon as m_connections reaches count, and false when the time runs out first.
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_connections >= count; });
}

void ScriptedServer::Run() {
    size_t next = 0;
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_connections;
        }
        m_changed.notify_all();
        // Answers go out in script order, and the last one repeats once the script runs out: with
        // two answers, the third and later connections get the second. Serve runs on this thread,
        // so connections are answered one at a time.
        const Answer& answer = m_script[next < m_script.size() ? next : m_script.size() - 1];
        ++next;
        Serve(fd, answer);
    }
}

void ScriptedServer::Serve(int fd, const Answer& answer) {
    if (answer.readRequest) {
        std::string request;
        char buffer[4096];
        size_t wanted = std::string::npos;
        while (!m_stop) {
            size_t end = request.find("\r\n\r\n");
            // The request is read until its headers end, plus the Content-Length body: headers
            // ending at offset 100 with "Content-Length: 5" give wanted = 100 + 4 + 5 = 109. Only
            // that exact spelling before the blank line counts. A closed peer ends the read early,
            // and the partial request is still recorded.
            if (end != std::string::npos && wanted == std::string::npos) {
                size_t body = 0;
                size_t at = request.find("Content-Length: ");
                if (at != std::string::npos && at < end) body = std::strtoul(request.c_str() + at + 16, nullptr, 10);
                wanted = end + 4 + body;
            }
            if (wanted != std::string::npos && request.size() >= wanted) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            request.append(buffer, size_t(n));
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
    }
    for (const AnswerStep& step : answer.steps) {
        if (!step.bytes.empty()) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE; the
            // result is not used.
            ssize_t ignored = send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
            (void)ignored;
        }
        if (step.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
    }
    // A held connection stays open until the destructor closes it.
    if (answer.hold) {
        m_held.push_back(fd);
    } else {
        close(fd);
    }
}

}  // namespace qvtest
