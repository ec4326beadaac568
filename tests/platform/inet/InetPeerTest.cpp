// HTTPS through the WinINet stand-in against real peers: nginx with certificates of a test
// authority and self-signed ones, and openssl s_server; the certificate errors, their flags, the
// server's chain and its key hash, the retry on the same connection, large and chunked bodies.
#include "tests/platform/inet/BlockedCall.h"
#include "tests/platform/inet/CloseTlsServer.h"
#include "tests/platform/inet/InetPeers.h"
#include "tests/support/ScopedRoot.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace qvtest;

namespace {

// The flags the device connection opens its requests with.
constexpr DWORD kSecureFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                               INTERNET_FLAG_NO_AUTH;

// Owns the three WinINet handles of one GET: a session, a connection to host and port, and a
// request on it. They are opened in that order because each is made from the one before. The
// request handle stays the same across repeated Send calls, which is how the tests retry a refused
// send after waiving a certificate error.
struct Exchange {
    HINTERNET session = nullptr;
    HINTERNET connect = nullptr;
    HINTERNET request = nullptr;

    // Nothing here checks the handles. If an open fails, its handle is null and the first call
    // that uses it fails, so the test reports the failure there. The agent name "ZQ" is what the
    // echo test expects the server to send back.
    Exchange(const WCHAR* host, int port, const WCHAR* object, DWORD flags = kSecureFlags) {
        session = InternetOpenW(u"ZQ", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        connect = InternetConnectW(session, host, INTERNET_PORT(port), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        request = HttpOpenRequestW(connect, u"GET", object, nullptr, nullptr, nullptr, flags, 1);
    }
    // Children are closed before their parents. A handle that a test already closed itself must be
    // set to null first, as the silent-server test does, so that it is not closed twice.
    ~Exchange() {
        if (request) InternetCloseHandle(request);
        if (connect) InternetCloseHandle(connect);
        if (session) InternetCloseHandle(session);
    }
    // 0 when the send succeeded, else its error.
    DWORD Send() { return HttpSendRequestW(request, nullptr, 0, nullptr, 0) ? 0 : GetLastError(); }
    // Reads the request's current security flags and ORs the new ones in, so waivers pile up:
    // after adding IGNORE_UNKNOWN_CA and then IGNORE_CERT_DATE_INVALID, both are set for the next
    // send. An ASSERT that fails here returns only from this helper; the test goes on, and its
    // next Send shows the result.
    void AddSecurityFlags(DWORD flags) {
        DWORD value = 0;
        DWORD size = sizeof(value);
        ASSERT_TRUE(InternetQueryOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &value, &size));
        value |= flags;
        ASSERT_TRUE(InternetSetOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &value, sizeof(value)));
    }
    // If the status query fails, status keeps its 0, so a check against 200 fails instead of
    // reading an unset value.
    DWORD Status() {
        DWORD status = 0;
        DWORD size = sizeof(status);
        HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        return status;
    }
    std::string Body() {
        std::string body;
        // Reads into a 1 MiB buffer, blocking, until a read returns zero bytes, which marks the
        // end of the body. A failed read returns the text read so far with "<error>" appended, so
        // a check shows both how much arrived and that the read failed. The close-notification
        // test reads GetLastError right after this returns.
        std::vector<char> buffer(1 << 20);
        for (;;) {
            DWORD read = 0;
            if (!InternetReadFile(request, buffer.data(), DWORD(buffer.size()), &read)) return body + "<error>";
            if (read == 0) return body;
            body.append(buffer.data(), read);
        }
    }
    // The body as the device connection reads it: availability, then reads that do not wait.
    std::string BodyNoWait(DWORD piece) {
        std::string body;
        std::vector<char> buffer(piece);
        for (;;) {
            DWORD available = 0;
            // With no flags this query waits until data is there or the body has ended; 0
            // available means the end. The read then takes at most `piece` bytes without waiting
            // and reports in dwBufferLength how many it copied, which may be fewer than were
            // available. With piece 255, the 16 MiB body needs at least 65,794 reads, since 255 ×
            // 65,793 is one byte short of 16,777,216.
            if (!InternetQueryDataAvailable(request, &available, 0, 0)) return body + "<error>";
            if (available == 0) return body;
            INTERNET_BUFFERSA buffers{};
            buffers.dwStructSize = sizeof(buffers);
            buffers.lpvBuffer = buffer.data();
            buffers.dwBufferLength = piece;
            if (!InternetReadFileExA(request, &buffers, IRF_NO_WAIT, 0)) return body + "<error>";
            body.append(buffer.data(), buffers.dwBufferLength);
        }
    }
    // The chain can be queried even after a refused send. This returns null when the query fails;
    // otherwise the caller owns the context and frees it with CertFreeCertificateChain.
    PCCERT_CHAIN_CONTEXT Chain() {
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        DWORD size = sizeof(chain);
        if (!InternetQueryOptionW(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain, &size)) return nullptr;
        return chain;
    }
};

// Hashes the same SubjectPublicKeyInfo DER that OpensslSpkiSha256 hashes, so both give 64
// lower-case hex digits for the same key and compare as strings. On failure the text "<failed>"
// can never equal a real hash.
std::string SpkiSha256(PCCERT_CONTEXT cert) {
    BYTE hash[32];
    DWORD size = sizeof(hash);
    if (!CryptHashPublicKeyInfo(0, CALG_SHA_256, 0, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, hash,
                                &size))
        return "<failed>";
    return Hex(hash, size);
}

// SetUp stops every test at once with the environment's error text when the certificates or nginx
// could not be made. m_root lives for the whole of each test.
class InetPeerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Peers().error.empty()) << Peers().error; }
    ScopedRoot m_root;
};

TEST_F(InetPeerTest, ATrustedServerAnswersWithItsChain) {
    for (const WCHAR* host : {u"localhost", u"127.0.0.1"}) {
        Exchange x(host, Peers().goodPort, u"/hello.txt");
        ASSERT_EQ(x.Send(), 0u);
        EXPECT_EQ(x.Status(), 200u);
        EXPECT_EQ(x.Body(), "hello over TLS\n");
        DWORD flags = 0;
        DWORD size = sizeof(flags);
        ASSERT_TRUE(InternetQueryOptionW(x.request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &size));
        // SECURITY_FLAG_SECURE being set shows the exchange went over TLS.
        EXPECT_TRUE(flags & SECURITY_FLAG_SECURE);
        // After the body (and its connection) ended, the chain is still there: the server's own
        // certificate, then the authority from the trust store.
        PCCERT_CHAIN_CONTEXT chain = x.Chain();
        ASSERT_NE(chain, nullptr);
        // One simple chain of two elements, leaf first. Each element is matched to its PEM file by
        // public-key hash, so the server's certificate must be good.pem and its issuer ca.pem.
        ASSERT_EQ(chain->cChain, 1u);
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        ASSERT_EQ(simple->cElement, 2u);
        EXPECT_EQ(SpkiSha256(simple->rgpElement[0]->pCertContext), OpensslSpkiSha256(Peers().Cert("good")));
        EXPECT_EQ(SpkiSha256(simple->rgpElement[1]->pCertContext), OpensslSpkiSha256(Peers().Cert("ca")));
        EXPECT_TRUE(simple->rgpElement[1]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED);
        CertFreeCertificateChain(chain);
    }
}

// Each certificate fault fails the send with its own code, one at a time in Windows' order; the
// caller waives it with its flag and sends the same request again.
TEST_F(InetPeerTest, CertificateErrorsComeOneAtATimeAndAreWaivedByFlags) {
    // addFlags are ORed into the request's flags, so each step keeps every waiver of the steps
    // before it.
    struct Step {
        DWORD addFlags;  // added before this send
        DWORD expected;
    };
    struct Case {
        const char* name;
        int port;
        const WCHAR* host;
        DWORD requestFlags;
        std::vector<Step> steps;
    };
    const InetPeers& p = Peers();
    // Each case lists its sends in order. For the self-signed, expired, other-name certificate,
    // the first send fails with INVALID_CA. Waiving the unknown authority reveals the date error,
    // waiving that reveals the name error, and with all three waived the send succeeds. In the
    // self-signed case, IGNORE_REVOCATION leaves INVALID_CA in place. The third case waives the
    // name at open time with INTERNET_FLAG_IGNORE_CERT_CN_INVALID, so its one send succeeds.
    const Case cases[] = {
        {"expired", p.expiredPort, u"127.0.0.1", kSecureFlags,
         {{0, ERROR_INTERNET_SEC_CERT_DATE_INVALID}, {SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, 0}}},
        {"other name", p.otherNamePort, u"localhost", kSecureFlags,
         {{0, ERROR_INTERNET_SEC_CERT_CN_INVALID}, {SECURITY_FLAG_IGNORE_CERT_CN_INVALID, 0}}},
        {"other name waived by the request flags", p.otherNamePort, u"127.0.0.1",
         kSecureFlags | INTERNET_FLAG_IGNORE_CERT_CN_INVALID, {{0, 0}}},
        {"self-signed", p.selfSignedPort, u"localhost", kSecureFlags,
         {{0, ERROR_INTERNET_INVALID_CA}, {SECURITY_FLAG_IGNORE_REVOCATION, ERROR_INTERNET_INVALID_CA},
          {SECURITY_FLAG_IGNORE_UNKNOWN_CA, 0}}},
        {"self-signed, expired and for another name", p.selfExpiredPort, u"127.0.0.1", kSecureFlags,
         {{0, ERROR_INTERNET_INVALID_CA},
          {SECURITY_FLAG_IGNORE_UNKNOWN_CA, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
          {SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, ERROR_INTERNET_SEC_CERT_CN_INVALID},
          {SECURITY_FLAG_IGNORE_CERT_CN_INVALID, 0}}},
        {"the device connection's flags", p.selfExpiredPort, u"localhost", 0x04A43000u,
         {{0, ERROR_INTERNET_INVALID_CA}, {SECURITY_FLAG_IGNORE_UNKNOWN_CA, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One Exchange per case, so every step resends on the same request handle.
        Exchange x(c.host, c.port, u"/hello.txt", c.requestFlags);
        for (const Step& step : c.steps) {
            if (step.addFlags) x.AddSecurityFlags(step.addFlags);
            EXPECT_EQ(x.Send(), step.expected);
        }
        // The body is read only when the last send succeeded.
        if (c.steps.back().expected == 0) {
            EXPECT_EQ(x.Body(), "hello over TLS\n");
        }
    }
}

TEST_F(InetPeerTest, ARefusedCertificateSendsNothingAndTheRetryUsesThatConnection) {
    std::string error;
    // Started with -naccept 1, so this server accepts a single connection and then ends.
    SServer server;
    ASSERT_TRUE(server.StartFiles(Peers().Cert("self"), Peers().Key("self"), error)) << error;
    Exchange x(u"127.0.0.1", server.Port(), u"/hello.txt");
    EXPECT_EQ(x.Send(), DWORD(ERROR_INTERNET_INVALID_CA));

    // The key can be checked before anything is sent: the chain is the server's.
    PCCERT_CHAIN_CONTEXT chain = x.Chain();
    ASSERT_NE(chain, nullptr);
    // The leaf is the first element of the first simple chain. Its encoded bytes must equal
    // self.pem as openssl converts it to DER, not just its key.
    const CERT_CHAIN_ELEMENT* leaf = chain->rgpChain[0]->rgpElement[0];
    EXPECT_EQ(SpkiSha256(leaf->pCertContext), OpensslSpkiSha256(Peers().Cert("self")));
    std::vector<unsigned char> der = CertificateDer(Peers().Cert("self"));
    EXPECT_EQ(std::vector<unsigned char>(leaf->pCertContext->pbCertEncoded,
                                         leaf->pCertContext->pbCertEncoded + leaf->pCertContext->cbCertEncoded),
              der);
    EXPECT_TRUE(leaf->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT);
    EXPECT_TRUE(chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT);
    CertFreeCertificateChain(chain);
    // 300 ms gives the server time to log a request, had one been sent. No "FILE:" line means the
    // refused send wrote no request.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(PeerProcess::LogLinesNow(server.Log(), "FILE:").empty()) << PeerProcess::ReadFile(server.Log());

    // The server takes one connection only: the retry can only succeed on the one already open.
    x.AddSecurityFlags(SECURITY_FLAG_IGNORE_UNKNOWN_CA);
    // This send can only succeed on the connection whose handshake was refused earlier, since the
    // server accepts no second one.
    ASSERT_EQ(x.Send(), 0u);
    EXPECT_EQ(x.Status(), 200u);
    EXPECT_EQ(x.Body(), "hello from s_server\n");
    // Its one connection over, the server ends: everything it read is in its log then.
    ASSERT_TRUE(server.WaitEnded(20000)) << PeerProcess::ReadFile(server.Log());
    EXPECT_EQ(PeerProcess::LogLinesNow(server.Log(), "FILE:"), std::vector<std::string>{"FILE:hello.txt"});
}

// Certificates as devices carry them, each served by its own s_server on one connection.
TEST_F(InetPeerTest, DeviceCertificatesNeedTheirOwnWaivers) {
    // Each step is a pair: the flags added, then the expected result of the send.
    struct Case {
        const char* cert;
        std::vector<std::pair<DWORD, DWORD>> steps;  // flags added, then the send's result
    };
    // For "usage", waiving the unknown authority, the name and the date at once still fails with
    // the general SEC_CERT_ERRORS. It succeeds only once SECURITY_FLAG_IGNORE_WRONG_USAGE is
    // added. The v1 certificate needs only the unknown authority waived.
    const Case cases[] = {
        // The address as common name is the certificate's own name.
        {"v1", {{0, ERROR_INTERNET_INVALID_CA}, {SECURITY_FLAG_IGNORE_UNKNOWN_CA, 0}}},
        {"usage",
         {{0, ERROR_INTERNET_INVALID_CA},
          {SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
               SECURITY_FLAG_IGNORE_CERT_DATE_INVALID,
           ERROR_INTERNET_SEC_CERT_ERRORS},
          {SECURITY_FLAG_IGNORE_WRONG_USAGE, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        std::string error;
        // A new server per case, since each one takes a single connection.
        SServer server;
        ASSERT_TRUE(server.StartFiles(Peers().Cert(c.cert), Peers().Key(c.cert), error)) << error;
        Exchange x(u"127.0.0.1", server.Port(), u"/hello.txt");
        for (const auto& [flags, expected] : c.steps) {
            if (flags) x.AddSecurityFlags(flags);
            EXPECT_EQ(x.Send(), expected);
        }
        EXPECT_EQ(x.Body(), "hello from s_server\n");
    }
}

// The send runs through BlockedCall, and its result is awaited as a future. Closing the request
// handle from this thread ends a send that is waiting for an answer that never comes.
TEST_F(InetPeerTest, ASilentServerIsLeftWhenTheHandleIsClosed) {
    std::string error;
    SServer server;
    ASSERT_TRUE(server.StartSilent(Peers().Cert("self"), Peers().Key("self"), error)) << error;
    Exchange x(u"127.0.0.1", server.Port(), u"/scan", 0x04A43000u);
    x.AddSecurityFlags(SECURITY_FLAG_IGNORE_UNKNOWN_CA);
    BlockedCall<DWORD> caller([&] { return x.Send(); });
    ASSERT_TRUE(caller.WaitsOnTheSocket());
    auto& sent = caller.Result();
    // No result after 100 ms shows the send is still waiting on the silent server.
    EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_TRUE(InternetCloseHandle(x.request));
    // Set to null so the Exchange destructor does not close the handle again.
    x.request = nullptr;
    // Well before the request's 30 s receive timeout: the close ended it (so says its code).
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(sent.get(), DWORD(ERROR_INTERNET_OPERATION_CANCELLED));
}

TEST_F(InetPeerTest, LargeAndChunkedBodiesArriveWhole) {
    const std::string big = PeerProcess::ReadFile(Peers().folder + "/www/big.bin");
    const std::string text = PeerProcess::ReadFile(Peers().folder + "/www/text.txt");
    // 16u << 20 is 16,777,216 bytes, the size StartNginx writes.
    ASSERT_EQ(big.size(), 16u << 20);
    struct Case {
        const char* name;
        const WCHAR* object;
        int port;
        DWORD flags;
        bool chunked;
        DWORD piece;  // 0: blocking reads of 1 MiB
        const std::string* expected;
    };
    const InetPeers& p = Peers();
    const Case cases[] = {
        {"TLS, no-wait reads of 255", u"/big.bin", p.goodPort, kSecureFlags, false, 255, &big},
        {"TLS, blocking reads", u"/big.bin", p.goodPort, kSecureFlags, false, 0, &big},
        {"plain, no-wait reads", u"/big.bin", p.plainPort, 0, false, 64 * 1024, &big},
        {"TLS, chunked", u"/chunked/text.txt", p.goodPort, kSecureFlags, true, 1000, &text},
        {"plain, chunked, blocking", u"/chunked/text.txt", p.plainPort, 0, true, 0, &text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange x(u"127.0.0.1", c.port, c.object, c.flags);
        ASSERT_EQ(x.Send(), 0u);
        EXPECT_EQ(x.Status(), 200u);
        // With HTTP_QUERY_CUSTOM the buffer holds the header name on input and receives its value.
        // The call returns FALSE when the answer has no such header, so its result alone tells
        // whether the body came chunked.
        char encoding[32] = "Transfer-Encoding";
        DWORD size = sizeof(encoding);
        BOOL isChunked = HttpQueryInfoA(x.request, HTTP_QUERY_CUSTOM, encoding, &size, nullptr);
        EXPECT_EQ(bool(isChunked), c.chunked);
        // A piece of 0 picks the blocking reader; any other value gives no-wait reads of that many
        // bytes.
        std::string body = c.piece ? x.BodyNoWait(c.piece) : x.Body();
        EXPECT_EQ(body.size(), c.expected->size());
        // Sizes are compared first, then hashes rather than the strings, so a mismatch in 16 MiB
        // prints two short digests.
        EXPECT_EQ(Sha256Hex(body), Sha256Hex(*c.expected));
    }
}

TEST_F(InetPeerTest, HeadersReachTheServerAsSent) {
    Exchange x(u"127.0.0.1", Peers().goodPort, u"/echo");
    // COALESCE merges the second X-A into the first, so the server sees "X-A: 1, 2".
    ASSERT_TRUE(HttpAddRequestHeadersW(x.request, u"X-A: 1\r\n", DWORD(-1), HTTP_ADDREQ_FLAG_COALESCE));
    ASSERT_TRUE(HttpAddRequestHeadersW(x.request, u"X-A: 2\r\nContent-Type: text/xml\r\n", DWORD(-1),
                                       HTTP_ADDREQ_FLAG_COALESCE));
    ASSERT_EQ(x.Send(), 0u);
    // The echo line is method|Host|User-Agent|X-A|Content-Length|Content-Type. Host carries the
    // port, the agent is the "ZQ" the Exchange opened with, and Content-Length is empty because
    // the GET has no body.
    EXPECT_EQ(x.Body(), "GET|127.0.0.1:" + std::to_string(Peers().goodPort) + "|ZQ|1, 2||text/xml");
}

// A body delimited by the close is whole only when the TLS close notification ends it: a cut
// connection (a device that died, or an attacker's injected close) is a read failure, 12030.
TEST_F(InetPeerTest, ABodyDelimitedByTheCloseNeedsTheCloseNotification) {
    const std::string body(100000, 'b');
    // Two outcomes times two read styles make four runs, each with its own server on a fresh port.
    for (bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "with close notification" : "cut");
        for (bool noWait : {false, true}) {
            CloseTlsServer server(Peers().Cert("self"), Peers().Key("self"), notify, body);
            ASSERT_NE(server.Port(), 0);
            Exchange x(u"127.0.0.1", server.Port(), u"/close");
            x.AddSecurityFlags(SECURITY_FLAG_IGNORE_UNKNOWN_CA);
            ASSERT_EQ(x.Send(), 0u);
            EXPECT_EQ(x.Status(), 200u);
            std::string got = noWait ? x.BodyNoWait(255) : x.Body();
            if (notify) {
                EXPECT_EQ(got, body);
            } else {
                // The 7 bytes of "<error>" must be there before the substr calls, which would
                // throw on a shorter string.
                ASSERT_GE(got.size(), 7u);
                EXPECT_EQ(got.substr(got.size() - 7), "<error>");
                // Body and BodyNoWait both return right after the failed read, so this is that
                // read's error.
                EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_CONNECTION_ABORTED));
                // The check requires all 100,000 bytes to have arrived before the failure.
                EXPECT_EQ(got.substr(0, got.size() - 7), body);
            }
        }
    }
}

}  // namespace
