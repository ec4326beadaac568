// The host side of a WinINet request's connection: BSD sockets, poll and OpenSSL.
#include "InetTransport.h"

#include "win/wincrypt.h"
#include "win/wininet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>

namespace plat::inet {

// Uses the steady clock, so deadlines built from it do not move when the wall clock is changed.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Both 0 and 0xFFFFFFFF mean no deadline and give -1, which WaitFor turns into an unbounded poll;
// otherwise a timeout of 5000 at NowMs() 1000 gives the absolute deadline 6000.
int64_t DeadlineAfter(uint32_t timeoutMs) {
    if (timeoutMs == 0 || timeoutMs == 0xFFFFFFFFu) return -1;
    return NowMs() + int64_t(timeoutMs);
}

namespace {

// ---- a socket BIO that never raises SIGPIPE (send with MSG_NOSIGNAL) ----
int BioWrite(BIO* bio, const char* data, int length) {
    // Retry flags are cleared first so a stale retry from an earlier call is not reported; the
    // socket descriptor travels as the BIO's data pointer (set in StartTls), and MSG_NOSIGNAL
    // turns a write to a closed peer into an EPIPE error instead of a signal.
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, size_t(length),
                       MSG_NOSIGNAL);
    if (n < 0) {
        // Marking a retry makes SSL_get_error report WANT_WRITE, which Handshake and Send answer
        // by polling; any other errno stays in errno for Send and Receive to map.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
        return -1;
    }
    return int(n);
}

// A recv result of 0 passes through unchanged, which OpenSSL sees as the transport's end of file.
int BioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    ssize_t n = ::recv(static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, size_t(length), 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
        return -1;
    }
    return int(n);
}

// Only a flush reports success, since writes go straight to the socket; every other control
// command answers 0.
long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// Marks the BIO ready at creation; its descriptor is attached afterwards with BIO_set_data.
int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketMethod() {
    // Built once under the thread-safe static initialiser; a failed BIO_meth_new leaves it null
    // for the life of the process, which StartTls checks.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "winplat inet socket");
        if (m) {
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioCtrl);
            BIO_meth_set_create(m, BioCreate);
        }
        return m;
    }();
    return method;
}

// One client context per process: the host's default trust store (OpenSSL's default verify
// paths, which honour SSL_CERT_FILE and SSL_CERT_DIR). The handshake never fails on the
// certificate: the request judges the verdict itself, with its security flags.
SSL_CTX* ClientContext() {
    // Verification is off for the handshake and done afterwards by Judge against this same
    // context's store; protocols below TLS 1.2 are refused during negotiation.
    static SSL_CTX* context = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (c) {
            SSL_CTX_set_default_verify_paths(c);
            SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
            SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        }
        return c;
    }();
    return context;
}

// The verification errors seen, by chain depth.
struct Collector {
    // problems gathers kCert* bits for the whole chain; errorStatus holds CERT_TRUST_* bits, one
    // entry per chain depth with the leaf at 0.
    unsigned problems = 0;
    std::vector<uint32_t> errorStatus;
    void Add(int depth, int error) {
        uint32_t bits = 0;
        // Each OpenSSL error is mapped to one problem class and one trust bit; an error not listed
        // still counts as kCertOther but sets no trust bit.
        switch (error) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            problems |= kCertUnknownCa;
            bits = CERT_TRUST_IS_UNTRUSTED_ROOT;
            break;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            problems |= kCertUnknownCa;
            bits = CERT_TRUST_IS_PARTIAL_CHAIN;
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            problems |= kCertDate;
            bits = CERT_TRUST_IS_NOT_TIME_VALID;
            break;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            problems |= kCertOther;
            bits = CERT_TRUST_IS_NOT_SIGNATURE_VALID;
            break;
        case X509_V_ERR_INVALID_PURPOSE:
            problems |= kCertUsage;
            bits = CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
            break;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            problems |= kCertOther;
            bits = CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
            break;
        default:
            problems |= kCertOther;
            break;
        }
        // An out-of-range depth is filed under the leaf so the vector stays at most 65 entries;
        // depth 3 grows it to 4 entries and ORs the bits into index 3.
        if (depth < 0 || depth > 64) depth = 0;
        if (errorStatus.size() <= size_t(depth)) errorStatus.resize(size_t(depth) + 1, 0);
        errorStatus[size_t(depth)] |= bits;
    }
};

// Returning 1 keeps X509_verify_cert going past each failure, so every error along the chain is
// recorded; without a collector attached the errors are simply passed over.
int CollectAll(int ok, X509_STORE_CTX* context) {
    if (!ok) {
        auto* collector = static_cast<Collector*>(X509_STORE_CTX_get_app_data(context));
        if (collector) collector->Add(X509_STORE_CTX_get_error_depth(context), X509_STORE_CTX_get_error(context));
    }
    return 1;  // go on: every error is collected, the request decides
}

// Two passes of i2d_X509: the first with a null output only measures, the second writes and
// advances p; a failed measure yields an empty vector.
std::vector<unsigned char> Der(X509* cert) {
    std::vector<unsigned char> der;
    int size = i2d_X509(cert, nullptr);
    if (size <= 0) return der;
    der.resize(size_t(size));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    return der;
}

// Accepts IPv4 or IPv6 literals only; callers strip the brackets of "[::1]" beforehand.
bool IsAddress(const std::string& host) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// A server that sent no certificate is marked both as of unknown authority and as otherwise
// faulty, with an empty chain.
CertVerdict Judge(SSL* ssl, const std::string& host) {
    CertVerdict verdict;
    X509* leaf = SSL_get0_peer_certificate(ssl);
    if (!leaf) {
        verdict.problems = kCertUnknownCa | kCertOther;
        return verdict;
    }
    Collector collector;
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    STACK_OF(X509)* chain = nullptr;
    // The peer's own certificates serve as untrusted intermediates, the context's store supplies
    // the roots, and "ssl_server" sets the server purpose so a certificate unfit for it yields
    // X509_V_ERR_INVALID_PURPOSE.
    if (context && X509_STORE_CTX_init(context, SSL_CTX_get_cert_store(ClientContext()), leaf,
                                       SSL_get_peer_cert_chain(ssl)) == 1) {
        X509_STORE_CTX_set_default(context, "ssl_server");
        X509_STORE_CTX_set_app_data(context, &collector);
        X509_STORE_CTX_set_verify_cb(context, CollectAll);
        // A negative result is an internal failure rather than a certificate error, so it has no
        // trust bit of its own.
        if (X509_verify_cert(context) < 0) collector.problems |= kCertOther;
        // get1 returns a referenced copy of the built chain, released by sk_X509_pop_free at the
        // end.
        chain = X509_STORE_CTX_get1_chain(context);
    } else {
        collector.problems |= kCertOther;
    }
    if (context) X509_STORE_CTX_free(context);
    verdict.problems = collector.problems;

    // An address matches an address entry, or (as Windows does) the text of a name: devices often
    // carry their address as the common name and no alternative names.
    bool match = X509_check_host(leaf, host.c_str(), host.size(), 0, nullptr) == 1;
    // The address comparison is tried only for literal addresses and only after the name
    // comparison has failed.
    if (!match && IsAddress(host)) match = X509_check_ip_asc(leaf, host.c_str(), 0) == 1;
    if (!match) verdict.problems |= kCertName;

    // Each element gets its DER bytes, the trust errors collected at its depth, and the
    // self-signed info bit from the certificate's cached extension flags.
    auto add = [&](X509* cert, size_t depth) {
        CertElement element;
        element.der = Der(cert);
        if (depth < collector.errorStatus.size()) element.errorStatus = collector.errorStatus[depth];
        if (X509_get_extension_flags(cert) & EXFLAG_SS) element.infoStatus |= CERT_TRUST_IS_SELF_SIGNED;
        verdict.chain.push_back(std::move(element));
    };
    // When no chain could be built, the verdict still carries the leaf alone at depth 0.
    if (chain && sk_X509_num(chain) > 0) {
        for (int i = 0; i < sk_X509_num(chain); ++i) add(sk_X509_value(chain, i), size_t(i));
    } else {
        add(leaf, 0);
    }
    if (chain) sk_X509_pop_free(chain, X509_free);
    return verdict;
}

// Only a reset is reported as such; every other socket error becomes an aborted connection.
uint32_t SocketError(int error) {
    switch (error) {
    case ECONNRESET:
        return ERROR_INTERNET_CONNECTION_RESET;
    default:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

}  // namespace

// The eventfd is the wake-up channel for Cancel; if it cannot be made, m_wake stays negative and
// Connect refuses with an internal error.
Transport::Transport() { m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

Transport::~Transport() {
    if (m_ssl) SSL_free(m_ssl);
    if (m_fd >= 0) ::close(m_fd);
    if (m_wake >= 0) ::close(m_wake);
}

// The flag is set before the eventfd is written, so a waiter woken by the write always sees it;
// the counter is never drained, so every later poll also wakes at once.
void Transport::Cancel() {
    m_cancelled.store(true);
    if (m_wake >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(m_wake, &one, sizeof(one));
        (void)ignored;
    }
}

// Loops until the socket is ready, the deadline passes or a cancel arrives; EINTR restarts the
// poll with the remaining time recomputed, and a wait longer than INT_MAX ms is clamped and
// resumed.
Transport::Wait Transport::WaitFor(bool write, int64_t deadlineMs) {
    for (;;) {
        if (m_cancelled.load()) return Wait::Cancelled;
        int timeout = -1;
        if (deadlineMs >= 0) {
            int64_t left = deadlineMs - NowMs();
            if (left <= 0) return Wait::Timeout;
            timeout = left > INT_MAX ? INT_MAX : int(left);
        }
        pollfd fds[2] = {{m_fd, short(write ? POLLOUT : POLLIN), 0}, {m_wake, POLLIN, 0}};
        int n = ::poll(fds, m_wake >= 0 ? 2 : 1, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (m_cancelled.load()) return Wait::Cancelled;
        // Any revents on the socket, including POLLERR or POLLHUP, counts as ready, so the
        // caller's next I/O call reports the actual error.
        if (n > 0 && fds[0].revents) return Wait::Ready;
    }
}

uint32_t Transport::Connect(const std::string& hostText, uint16_t port, uint32_t timeoutMs) {
    if (m_cancelled.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
    if (m_wake < 0) return ERROR_INTERNET_INTERNAL_ERROR;
    std::string host = hostText;
    // An IPv6 literal in brackets such as "[::1]" is reduced to "::1" for getaddrinfo.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return ERROR_INTERNET_NAME_NOT_RESOLVED;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    }
    const int64_t deadline = DeadlineAfter(timeoutMs);
    uint32_t result = ERROR_INTERNET_CANNOT_CONNECT;
    // Addresses are tried in resolver order under one shared deadline; the descriptor is put in
    // m_fd only while WaitFor polls it, so a failed attempt never leaves m_fd set.
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A connect that completes at once (rc 0) skips the wait; one pending in the background is
        // checked afterwards through SO_ERROR.
        if (rc != 0 && errno == EINPROGRESS) {
            m_fd = fd;
            Wait wait = WaitFor(true, deadline);
            m_fd = -1;
            if (wait == Wait::Ready) {
                int error = 0;
                socklen_t length = sizeof(error);
                rc = (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) ? 0 : -1;
            } else {
                ::close(fd);
                // Cancellation and timeout end the whole attempt because the deadline is shared; a
                // failed poll moves on to the next address, and the last error is what is
                // returned.
                result = wait == Wait::Cancelled  ? ERROR_INTERNET_OPERATION_CANCELLED
                         : wait == Wait::Timeout ? ERROR_INTERNET_TIMEOUT
                                                 : ERROR_INTERNET_CANNOT_CONNECT;
                if (wait != Wait::Failed) break;
                continue;
            }
        }
        if (rc != 0) {
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        m_fd = fd;
        result = 0;
        break;
    }
    freeaddrinfo(found);
    return result;
}

// Repeats SSL_do_handshake, polling in whichever direction OpenSSL asks for, with one deadline
// across all rounds; the error queue is cleared first so SSL_get_error judges only this call.
uint32_t Transport::Handshake(uint32_t timeoutMs) {
    const int64_t deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        ERR_clear_error();
        int rc = SSL_do_handshake(m_ssl);
        if (rc == 1) return 0;
        int error = SSL_get_error(m_ssl, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            // A failure that coincides with a cancel (the socket shut underneath) is reported as
            // the cancel.
            return m_cancelled.load() ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        }
        Wait wait = WaitFor(error == SSL_ERROR_WANT_WRITE, deadline);
        if (wait == Wait::Cancelled) return ERROR_INTERNET_OPERATION_CANCELLED;
        if (wait == Wait::Timeout) return ERROR_INTERNET_TIMEOUT;
        if (wait == Wait::Failed) return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    }
}

uint32_t Transport::StartTls(const std::string& hostText, uint32_t timeoutMs, CertVerdict* verdict) {
    if (m_cancelled.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
    // Requires a connected socket and no TLS session yet, so StartTls runs once per Transport,
    // after Connect.
    if (m_fd < 0 || m_ssl) return ERROR_INTERNET_INTERNAL_ERROR;
    std::string host = hostText;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    SSL_CTX* context = ClientContext();
    BIO_METHOD* method = SocketMethod();
    if (!context || !method) return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    BIO* bio = BIO_new(method);
    if (!bio) return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(m_fd)));
    m_ssl = SSL_new(context);
    if (!m_ssl) {
        BIO_free(bio);
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    }
    // The same BIO serves both directions and belongs to the SSL object from here, which is why it
    // is freed by hand only when SSL_new fails.
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_connect_state(m_ssl);
    // Server Name Indication is sent only for names, not for literal addresses.
    if (!IsAddress(host)) SSL_set_tlsext_host_name(m_ssl, host.c_str());
    uint32_t result = Handshake(timeoutMs);
    // On a failed handshake m_ssl stays allocated until the destructor, and no verdict is written.
    if (result != 0) return result;
    *verdict = Judge(m_ssl, host);
    ERR_clear_error();
    return 0;
}

// Loops until every byte is out; errno is zeroed before each TLS write so a saved errno belongs to
// this call alone.
uint32_t Transport::Send(const void* data, size_t size, uint32_t timeoutMs) {
    const int64_t deadline = DeadlineAfter(timeoutMs);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (m_cancelled.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
        bool wantWrite = true;
        if (m_ssl) {
            size_t written = 0;
            ERR_clear_error();
            errno = 0;
            if (SSL_write_ex(m_ssl, p, size, &written) == 1) {
                p += written;
                size -= written;
                continue;
            }
            int error = SSL_get_error(m_ssl, 0);
            // TLS may need to read before it can write, so the wait then polls for readable
            // instead.
            if (error == SSL_ERROR_WANT_READ) {
                wantWrite = false;
            } else if (error != SSL_ERROR_WANT_WRITE) {
                int saved = errno;
                ERR_clear_error();
                return m_cancelled.load() ? ERROR_INTERNET_OPERATION_CANCELLED : SocketError(saved);
            }
        } else {
            // A send of 0 bytes or a retryable errno falls through to the wait below.
            ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
            if (n > 0) {
                p += n;
                size -= size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return m_cancelled.load() ? ERROR_INTERNET_OPERATION_CANCELLED : SocketError(errno);
            }
        }
        Wait wait = WaitFor(wantWrite, deadline);
        if (wait == Wait::Cancelled) return ERROR_INTERNET_OPERATION_CANCELLED;
        if (wait == Wait::Timeout) return ERROR_INTERNET_TIMEOUT;
        if (wait == Wait::Failed) return ERROR_INTERNET_CONNECTION_ABORTED;
    }
    return 0;
}

// Returns as soon as any bytes arrive, without filling the buffer; with wait false and nothing
// ready it returns 0 with *count 0 and *eof false.
uint32_t Transport::Receive(void* data, size_t size, bool wait, uint32_t timeoutMs, size_t* count, bool* eof) {
    *count = 0;
    *eof = false;
    const int64_t deadline = wait ? DeadlineAfter(timeoutMs) : 0;
    for (;;) {
        if (m_cancelled.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
        bool wantWrite = false;
        if (m_ssl) {
            size_t got = 0;
            ERR_clear_error();
            errno = 0;
            if (SSL_read_ex(m_ssl, data, size, &got) == 1) {
                *count = got;
                return 0;
            }
            int error = SSL_get_error(m_ssl, 0);
            if (error == SSL_ERROR_ZERO_RETURN) {  // the peer's close notification: a clean end
                *eof = true;
                return 0;
            }
            if (error == SSL_ERROR_WANT_WRITE) {
                wantWrite = true;
            } else if (error != SSL_ERROR_WANT_READ) {
                int saved = errno;
                ERR_clear_error();
                if (m_cancelled.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
                // A connection that ends without the close notification was cut (or a close was
                // injected): what came before it may be incomplete, so it is no end of data.
                // OpenSSL reports it as SSL_ERROR_SSL (unexpected EOF) or as SSL_ERROR_SYSCALL
                // with no errno.
                if (saved == 0) return ERROR_INTERNET_CONNECTION_ABORTED;
                // A real errno from the socket is mapped like a plain-TCP failure, so a reset
                // still reads as a reset.
                return SocketError(saved);
            }
        } else {
            ssize_t n = ::recv(m_fd, data, size, 0);
            if (n > 0) {
                *count = size_t(n);
                return 0;
            }
            // On plain TCP an orderly close by the peer is the end of data, unlike TLS where a
            // close without notification is an abort.
            if (n == 0) {
                *eof = true;
                return 0;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return m_cancelled.load() ? ERROR_INTERNET_OPERATION_CANCELLED : SocketError(errno);
            }
        }
        // A non-waiting read stops after one attempt, having taken only what was already buffered.
        if (!wait) return 0;
        Wait waited = WaitFor(wantWrite, deadline);
        if (waited == Wait::Cancelled) return ERROR_INTERNET_OPERATION_CANCELLED;
        if (waited == Wait::Timeout) return ERROR_INTERNET_TIMEOUT;
        if (waited == Wait::Failed) return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

}  // namespace plat::inet
