// A TLS peer that ends a close-delimited body with or without the close notification.
#include "tests/platform/inet/CloseTlsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace qvtest {

// Everything the serving thread uses lives here, on the heap, so the reference the thread captures
// stays valid until the destructor has joined it.
struct CloseTlsServer::State {
    bool notify = true;
    std::string body;
    SSL_CTX* context = nullptr;
    int listen = -1;
    int port = 0;
    std::thread thread;

    void Serve() {
        // Waits at most 10 s for the one client; with none, or when accept fails, the thread ends,
        // so the destructor's join cannot hang on it.
        pollfd waiting{listen, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) return;
        int fd = ::accept(listen, nullptr, nullptr);
        if (fd < 0) return;
        // The 10 s receive and send timeouts bound each SSL_read and SSL_write, so a client that
        // stops talking cannot hold the thread.
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        SSL* ssl = SSL_new(context);
        if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[1024];
            // The request is read only up to its blank line, 64 KiB or a failed read, and is never
            // checked; the answer goes out in every case.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, size_t(got));
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
            SSL_write(ssl, answer.data(), int(answer.size()));
            // With notify, the close notification is sent before the socket closes; without it the
            // socket is closed bare, so the client sees the body end with no TLS close.
            if (notify) SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }
};

CloseTlsServer::CloseTlsServer(const std::string& certificate, const std::string& key, bool notify,
                               std::string body)
    : m_state(new State) {
    State& s = *m_state;
    s.notify = notify;
    s.body = std::move(body);
    s.context = SSL_CTX_new(TLS_server_method());
    // On any setup failure the constructor returns with port 0 and no thread; the destructor still
    // frees whatever was made.
    if (!s.context || SSL_CTX_use_certificate_chain_file(s.context, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(s.context, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    s.listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listen < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed port lets the system pick a free loopback port, read back by getsockname.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s.listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s.listen, 1) != 0 ||
        ::getsockname(s.listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    s.port = ntohs(address.sin_port);
    s.thread = std::thread([&s] { s.Serve(); });
}

// The join comes before closing the socket and freeing the context, which the serving thread may
// still be using.
CloseTlsServer::~CloseTlsServer() {
    if (m_state->thread.joinable()) m_state->thread.join();
    if (m_state->listen >= 0) ::close(m_state->listen);
    SSL_CTX_free(m_state->context);
}

int CloseTlsServer::Port() const { return m_state->port; }

}  // namespace qvtest
