// The peers of the WinINet tests: certificates made with the openssl tool, one nginx with a TLS
// server per certificate (and a plain one), and openssl s_server processes on demand. Set up once
// per test program as a global test environment, before any TLS connection: the certificate
// authority made here becomes the trust store (SSL_CERT_FILE).
#pragma once

#include "tests/iostack/peers/PeerProcess.h"

#include <string>
#include <vector>

namespace qvtest {

struct InetPeers {
    std::string folder;
    std::string error;  // empty when everything started
    qvtest::PeerProcess nginx;
    int plainPort = 0;
    int goodPort = 0;  // signed by the test authority for localhost and 127.0.0.1
    int expiredPort = 0;  // signed by the authority, expired
    int otherNamePort = 0;  // signed by the authority for other.example only
    int selfSignedPort = 0;  // self-signed for localhost and 127.0.0.1
    int selfExpiredPort = 0;  // self-signed, expired, for other.example only

    std::string Cert(const std::string& name) const { return folder + "/" + name + ".pem"; }
    std::string Key(const std::string& name) const { return folder + "/" + name + ".key"; }
    std::string AccessLog() const { return folder + "/access.log"; }
};

// The shared peers (started by the global environment).
InetPeers& Peers();

// Runs a shell command line to its end; its output, or an error text starting with "failed:".
std::string Shell(const std::string& command);
// What openssl computes: SHA-256 of the certificate's SubjectPublicKeyInfo DER, lower-case hex.
std::string OpensslSpkiSha256(const std::string& pem);
// The DER bytes of a PEM certificate.
std::vector<unsigned char> CertificateDer(const std::string& pem);
std::string Hex(const unsigned char* data, size_t size);
std::string Sha256Hex(const std::string& data);

// An openssl s_server in its own folder. Thread-bound.
class SServer {
public:
    ~SServer();
    // Serves files of its folder (-WWW) for one connection; each request logs "FILE:<name>".
    bool StartFiles(const std::string& cert, const std::string& key, std::string& error);
    // Completes handshakes and never answers (its input is a pipe held open by this object).
    bool StartSilent(const std::string& cert, const std::string& key, std::string& error);
    // Waits up to `timeoutMs` for the server to end (one that serves files ends after its one
    // connection); false when it still runs.
    bool WaitEnded(int timeoutMs);
    int Port() const { return m_port; }
    std::string Folder() const { return m_folder; }
    std::string Log() const { return m_folder + "/server.log"; }

private:
    bool Start(const std::string& command, std::string& error);

    std::string m_folder;
    int m_port = 0;
    int m_input = -1;
    qvtest::PeerProcess m_process;
};

}  // namespace qvtest
