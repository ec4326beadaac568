// TLS servers on loopback for the HTTPS connection tests: certificates made with the openssl
// command, nginx serving files, Apache httpd with Digest areas, and an openssl s_server that
// accepts and never answers.
#pragma once

#include "tests/iostack/peers/PeerProcess.h"

#include <string>

namespace qvtest {

// A self-signed certificate for 127.0.0.1 (and "localhost") with its own new key, in `folder` as
// NAME.crt and NAME.key; false when openssl failed.
bool MakeSelfSignedCertificate(const std::string& folder, const std::string& name);
// A certificate authority of the tests, as ca.crt and ca.key in `folder`; false when openssl failed.
bool MakeTestAuthority(const std::string& folder);
// A certificate for 127.0.0.1 (and "localhost") signed by the authority in `authorityFolder`, in
// `folder` as NAME.crt and NAME.key; false when openssl failed.
bool MakeAuthoritySignedCertificate(const std::string& folder, const std::string& name,
                                    const std::string& authorityFolder);
// The SHA-256 of the certificate's SubjectPublicKeyInfo as openssl computes it
// (x509 -pubkey | pkey -pubin -outform DER | sha256sum): 64 lower-case hex digits, or empty.
std::string OpensslKeyHash(const std::string& certificatePath);

// nginx with one TLS server on 127.0.0.1 serving the folder www/. Its access log lines read
// "METHOD URI STATUS ct=CONTENT-TYPE cl=CONTENT-LENGTH" (the request's headers, "-" when absent).
// /slow/ is sent at 128 KiB/s after its first 16 KiB; /echo answers 200 "posted" to any method;
// /files/huge.bin holds kHugeFileSize zero bytes.
// Thread-bound.
struct TlsNginx {
    static constexpr size_t kHugeFileSize = (64u << 20) + 4096;

    std::string folder;
    int port = 0;
    std::string certificate = "a";  // which certificate of the folder the server presents
    PeerProcess process;
    std::string error;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string AccessLog() const { return folder + "/access.log"; }
    std::string Www() const { return folder + "/www"; }
    // Makes the folder, both certificates ("a" and "b") and the files, then starts the server.
    bool Start();
    // Stops the server and starts it again on the same port with `name`'s certificate.
    bool Restart(const std::string& name);
    void Stop();

private:
    bool Launch();
    std::string Config() const;
    bool Fail(const std::string& why);
};

// Apache httpd with mod_ssl on 127.0.0.1: /digest/ asks for Digest credentials (user "peer",
// password "Open-Sesame 7", realm "peers"). A second, plain HTTP port redirects
// /away/NAME (307) to https://localhost:PORT/digest/NAME and /up/NAME to https://127.0.0.1:PORT/digest/NAME.
// Access log lines: "PORT URI STATUS auth=AUTHORIZATION". Thread-bound.
struct TlsApache {
    static constexpr const char* kUser = "peer";
    static constexpr const char* kPassword = "Open-Sesame 7";
    static constexpr const char* kRealm = "peers";

    std::string folder;
    int port = 0;       // TLS
    int plainPort = 0;  // plain HTTP, redirections only
    PeerProcess process;
    std::string error;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string AccessLog() const { return folder + "/access.log"; }
    bool Start();
    void Stop();

private:
    std::string Config() const;
    bool Fail(const std::string& why);
};

// openssl s_server on 127.0.0.1 with a certificate of its own: completes the TLS handshake and
// reads the request, but never answers unless told what to say. Thread-bound.
struct SilentTlsServer {
    std::string folder;
    int port = 0;
    PeerProcess process;
    std::string error;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    // Its output: the bytes it read, as they came (it serves one connection after the other).
    std::string Log() const { return folder + "/stdout.log"; }
    ~SilentTlsServer() { Stop(); }
    bool Start();
    // Sends `bytes` to the client connected now (or to the next one).
    bool Say(const std::string& bytes);
    // Stops the server and removes its folder (again: nothing).
    void Stop();
};

}  // namespace qvtest
