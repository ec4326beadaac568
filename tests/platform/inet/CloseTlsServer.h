// A TLS peer that answers one request with a body delimited by the close ("Connection: close",
// no length), then ends the connection with the TLS close notification or cuts it without one.
#pragma once

#include <memory>
#include <string>

namespace qvtest {

// Serves one connection on a loopback port of its own, on its own thread. Thread-bound.
class CloseTlsServer {
public:
    CloseTlsServer(const std::string& certificate, const std::string& key, bool notify, std::string body);
    ~CloseTlsServer();
    CloseTlsServer(const CloseTlsServer&) = delete;
    CloseTlsServer& operator=(const CloseTlsServer&) = delete;

    // 0 when the server could not be set up.
    int Port() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace qvtest
