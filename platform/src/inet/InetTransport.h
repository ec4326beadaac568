// One TCP connection of a WinINet request, optionally under TLS, over the host's sockets and
// OpenSSL: name resolution, connect, handshake, the server certificate's verdict, sends and
// receives bounded by timeouts, and a cancel that wakes any of them from another thread.
// Kept apart from <windows.h> (whose WinSock names clash with the host's): results are WinINet
// error codes (0 = success).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ssl_st;

namespace plat::inet {

// What is wrong with a server certificate (several may hold at once).
enum CertProblem : unsigned {
    kCertUnknownCa = 1,  // self-signed, unknown or missing issuer
    kCertDate = 2,  // expired or not yet valid (any element)
    kCertName = 4,  // the host name or address is not the certificate's
    kCertUsage = 8,  // not meant for a TLS server (key usage, extended key usage)
    kCertOther = 16,  // any other chain error (signature, constraints, ...)
};

// One certificate of the chain as verified: DER and CryptoAPI trust bits.
struct CertElement {
    std::vector<unsigned char> der;
    uint32_t errorStatus = 0;  // CERT_TRUST_IS_* bits
    uint32_t infoStatus = 0;  // CERT_TRUST_IS_SELF_SIGNED, ...
};

struct CertVerdict {
    unsigned problems = 0;  // CertProblem bits
    std::vector<CertElement> chain;  // [0] = the server's own certificate
};

// Thread-bound, apart from Cancel (thread-safe): the request's operation lock serialises the rest.
class Transport {
public:
    Transport();
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Resolves host (UTF-8; a name, an IPv4 address or an IPv6 address with or without brackets)
    // and connects to the first address that answers. 0, ERROR_INTERNET_NAME_NOT_RESOLVED,
    // ERROR_INTERNET_CANNOT_CONNECT, ERROR_INTERNET_TIMEOUT or ERROR_INTERNET_OPERATION_CANCELLED.
    uint32_t Connect(const std::string& host, uint16_t port, uint32_t timeoutMs);
    // The TLS handshake (server name indication for host names) and the certificate's verdict
    // against the host's trust store and host. ERROR_INTERNET_SECURITY_CHANNEL_ERROR on failure.
    uint32_t StartTls(const std::string& host, uint32_t timeoutMs, CertVerdict* verdict);
    bool Secure() const { return m_ssl != nullptr; }

    // Writes everything; ERROR_INTERNET_CONNECTION_ABORTED / _RESET, _TIMEOUT, _OPERATION_CANCELLED.
    uint32_t Send(const void* data, size_t size, uint32_t timeoutMs);
    // Receives up to size bytes. wait: blocks up to timeoutMs for at least one byte; otherwise takes
    // only what has already arrived (possibly nothing). *eof at the server's close (with *count 0);
    // over TLS only a close with the close notification is one, a cut connection is 12030.
    uint32_t Receive(void* data, size_t size, bool wait, uint32_t timeoutMs, size_t* count, bool* eof);

    // Fails the call in progress (and every later one) with ERROR_INTERNET_OPERATION_CANCELLED.
    void Cancel();
    bool Cancelled() const { return m_cancelled.load(); }

private:
    enum class Wait { Ready, Timeout, Cancelled, Failed };
    Wait WaitFor(bool write, int64_t deadlineMs);
    uint32_t Handshake(uint32_t timeoutMs);

    int m_fd = -1;
    int m_wake = -1;  // eventfd written by Cancel
    std::atomic<bool> m_cancelled{false};
    ::ssl_st* m_ssl = nullptr;
};

// Milliseconds on the host's monotonic clock; a timeout of 0 or 0xFFFFFFFF means no limit.
int64_t NowMs();
int64_t DeadlineAfter(uint32_t timeoutMs);

}  // namespace plat::inet
