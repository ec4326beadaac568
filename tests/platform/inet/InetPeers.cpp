// Certificates, nginx and s_server for the WinINet tests, on the host's own calls.
#include "tests/platform/inet/InetPeers.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace qvtest {

namespace {

// Every openssl run, both for the certificates and for s_server, uses this fixed path.
const char* const kOpenssl = "/usr/bin/openssl";

// Wraps a path in single quotes so the shell takes it as one word, even with spaces in it.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The certificates: a test authority, leaves signed by it, self-signed ones, an EC one.
bool MakeCertificates(const std::string& dir, std::string& error) {
    // Steps run in order because later ones read earlier files, and the authority comes first.
    // good.csr is signed three times, giving good, expired and other the same key, which is why
    // good.key is copied under their names. -days -1 makes a certificate whose validity has
    // already ended. selfexpired signs good.csr with -signkey self.key, which makes it self-signed
    // with self.key's public key, so self.key is copied as its key.
    const std::string o = kOpenssl;
    const std::string d = Quote(dir);
    // local.ext names both localhost and 127.0.0.1. other.ext names only other.example, so a
    // connection by either name or address gets a name mismatch.
    PeerProcess::WriteFile(dir + "/local.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    PeerProcess::WriteFile(dir + "/other.ext", "subjectAltName=DNS:other.example\n");
    const std::string steps[] = {
        o + " req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 30 -subj /CN=QV-Test-Authority",
        // Leaves signed by the authority.
        o + " req -newkey rsa:2048 -nodes -keyout " + d + "/good.key -out " + d + "/good.csr -subj /CN=localhost",
        o + " x509 -req -in " + d + "/good.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days 30 -extfile " + d + "/local.ext -out " + d + "/good.pem",
        "cp " + d + "/good.key " + d + "/expired.key",
        o + " x509 -req -in " + d + "/good.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days -1 -extfile " + d + "/local.ext -out " + d + "/expired.pem",
        "cp " + d + "/good.key " + d + "/other.key",
        o + " x509 -req -in " + d + "/good.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days 30 -extfile " + d + "/other.ext -out " + d + "/other.pem",
        // Self-signed ones.
        o + " req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/self.key -out " + d +
            "/self.pem -days 30 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1",
        "cp " + d + "/self.key " + d + "/selfexpired.key",
        o + " x509 -req -in " + d + "/good.csr -signkey " + d + "/self.key -days -1 -extfile " + d +
            "/other.ext -out " + d + "/selfexpired.pem",
        o + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/ec.key -out " + d +
            "/ec.pem -days 30 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1",
        // As devices make them: version 1 with the address as common name and nothing else; one
        // whose key is not for a TLS server.
        o + " req -newkey rsa:2048 -nodes -keyout " + d + "/v1.key -out " + d + "/v1.csr -subj /CN=127.0.0.1",
        o + " x509 -req -in " + d + "/v1.csr -signkey " + d + "/v1.key -days 30 -out " + d + "/v1.pem",
        o + " req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/usage.key -out " + d +
            "/usage.pem -days 30 -subj /CN=localhost -addext basicConstraints=critical,CA:FALSE"
            " -addext keyUsage=keyCertSign -addext subjectAltName=IP:127.0.0.1",
        "chmod 644 " + d + "/*.key",
    };
    // Shell marks a failure with a leading "failed:". The first failing step stops the rest, and
    // its command line and output become the error. chmod is the last step, so its glob matches
    // every key made before it.
    for (const std::string& step : steps) {
        std::string output = Shell(step);
        if (output.rfind("failed:", 0) == 0) {
            error = "cannot make the test certificates: " + step + "\n" + output;
            return false;
        }
    }
    return true;
}

std::string NginxConfig(const InetPeers& p) {
    // Every server block shares one root, so each port serves the same files and only the
    // certificate differs. The log line records the port, request line, status and connection
    // number, so requests on one connection share a number.
    std::string c = PeerProcess::NginxConfigHead(p.folder);
    c += "  log_format peers '$server_port $request $status conn=$connection';\n";
    c += "  access_log " + p.folder + "/access.log peers;\n";
    c += "  default_type application/octet-stream;\n";
    // An empty certificate name gives a plain listener; any other name turns on ssl with that
    // name's .pem and .key from the folder. /chunked/ maps to the same www folder through alias,
    // and sub_filter_types * applies the filter whatever the file's type.
    auto server = [&](int port, const std::string& cert) {
        std::string s =
            "  server {\n    listen 127.0.0.1:" + std::to_string(port) + (cert.empty() ? "" : " ssl") + ";\n";
        if (!cert.empty()) {
            s += "    ssl_certificate " + p.Cert(cert) + ";\n    ssl_certificate_key " + p.Key(cert) + ";\n";
        }
        s += "    root " + p.folder + "/www;\n";
        // The request as the server saw it.
        s += "    location = /echo { return 200 \"$request_method|$http_host|$http_user_agent|$http_x_a|"
             "$http_content_length|$http_content_type\"; }\n";
        // Served chunked: the filter drops the length (the text never matches).
        s += "    location /chunked/ { alias " + p.folder + "/www/; sub_filter_types *; sub_filter_once off; "
             "sub_filter 'never-in-this-file@@' 'x'; }\n";
        s += "  }\n";
        return s;
    };
    // The ports must already hold their values: StartNginx picks all six before it writes this
    // configuration.
    c += server(p.plainPort, "");
    c += server(p.goodPort, "good");
    c += server(p.expiredPort, "expired");
    c += server(p.otherNamePort, "other");
    c += server(p.selfSignedPort, "self");
    c += server(p.selfExpiredPort, "selfexpired");
    c += "}\n";
    return c;
}

bool StartNginx(InetPeers& p) {
    // Mode 0755 lets any user enter and list the www folder.
    std::filesystem::create_directories(p.folder + "/www");
    std::filesystem::permissions(p.folder + "/www", std::filesystem::perms(0755));
    // 16 MiB of random bytes, a text file for the chunked answers, a small one.
    std::string big(16u << 20, '\0');
    // A fixed seed gives the same 16 MiB on each run. Each draw fills 8 bytes, so 2,097,152 draws
    // fill the string, whose size is a multiple of 8.
    std::mt19937_64 random(20261214);
    for (size_t i = 0; i < big.size(); i += 8) {
        uint64_t v = random();
        std::memcpy(&big[i], &v, 8);
    }
    std::string text;
    // Lines are added until the text reaches 1 MiB, so it ends just past 1,048,576 bytes, on a
    // whole line.
    for (int i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + " of the chunked answer\n";
    if (!PeerProcess::WriteFile(p.folder + "/www/big.bin", big) ||
        !PeerProcess::WriteFile(p.folder + "/www/text.txt", text) ||
        !PeerProcess::WriteFile(p.folder + "/www/hello.txt", "hello over TLS\n")) {
        p.error = "cannot write the server's files";
        return false;
    }
    std::string why;
    int* ports[] = {&p.plainPort,     &p.goodPort,       &p.expiredPort,
                    &p.otherNamePort, &p.selfSignedPort, &p.selfExpiredPort};
    std::vector<std::pair<std::string, int>> addresses;
    // Each of the six ports is taken through HoldFreePort before the configuration is written. A 0
    // stops the start with the reason given. The list of addresses goes to StartNginx along with
    // the folder.
    for (int* port : ports) {
        *port = p.nginx.HoldFreePort(false, why);
        if (*port == 0) {
            p.error = "nginx could not be started: " + why;
            return false;
        }
        addresses.emplace_back("127.0.0.1", *port);
    }
    PeerProcess::WriteFile(p.folder + "/nginx.conf", NginxConfig(p));
    // On failure, nginx's own output is added to the error that the fixture reports.
    if (p.nginx.StartNginx(p.folder, addresses, why)) return true;
    p.error = "nginx could not be started: " + why + "\n" + PeerProcess::NginxOutput(p.folder);
    return false;
}

// Runs once for the whole program. SetUp stops at the first failure and leaves its text in
// Peers().error, which InetPeerTest's SetUp turns into a failure of each test. The certificates
// must exist before SSL_CERT_FILE points at ca.pem and before nginx loads them.
class PeerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        InetPeers& p = Peers();
        p.folder = PeerProcess::MakeFolder("inet");
        if (p.folder.empty()) {
            p.error = "cannot make a temporary folder";
            return;
        }
        if (!MakeCertificates(p.folder, p.error)) return;
        // The test authority is the whole file part of the trust store of this process.
        setenv("SSL_CERT_FILE", p.Cert("ca").c_str(), 1);
        StartNginx(p);
    }
    // nginx is stopped before its folder is removed, since that folder holds its configuration,
    // files and certificates.
    void TearDown() override {
        InetPeers& p = Peers();
        p.nginx.Stop();
        if (!p.folder.empty()) PeerProcess::RemoveFolder(p.folder);
    }
};

// Registering in a static initializer adds the environment before main runs the tests. googletest
// takes ownership of the object.
const bool kRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new PeerEnvironment);
    return true;
}();

}  // namespace

// A function-local static, made on first use and shared by the environment and every test.
InetPeers& Peers() {
    static InetPeers peers;
    return peers;
}

std::string Shell(const std::string& command) {
    // mkstemp replaces the XXXXXX with a unique suffix and creates the file. It is closed at once
    // because Run gets only the file's name for the command's output. The command has 60 s to
    // finish. A non-zero exit gives "failed: exit N" followed by the output, and the file is
    // removed either way.
    std::string name = (std::filesystem::temp_directory_path() / "qv-inet-shell-XXXXXX").string();
    int fd = mkstemp(name.data());
    if (fd < 0) return "failed: no temporary file";
    close(fd);
    int rc = PeerProcess::Run({"/bin/sh", "-c", command}, name, 60000);
    std::string output = PeerProcess::ReadFile(name);
    unlink(name.c_str());
    if (rc != 0) return "failed: exit " + std::to_string(rc) + "\n" + output;
    return output;
}

std::string OpensslSpkiSha256(const std::string& pem) {
    // The public key is pulled out as PEM, turned into SubjectPublicKeyInfo DER and hashed.
    // sha256sum prints the 64 hex digits followed by the input's name, so only the first 64
    // characters are kept.
    std::string out = Shell(std::string(kOpenssl) + " x509 -in " + Quote(pem) + " -pubkey -noout | " + kOpenssl +
                            " pkey -pubin -outform DER | sha256sum");
    return out.substr(0, 64);
}

std::vector<unsigned char> CertificateDer(const std::string& pem) {
    // The DER copy is written next to the PEM as "<pem>.der" and then read back as bytes.
    const std::string der = pem + ".der";
    Shell(std::string(kOpenssl) + " x509 -in " + Quote(pem) + " -outform DER -out " + Quote(der));
    std::string bytes = PeerProcess::ReadFile(der);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string Hex(const unsigned char* data, size_t size) {
    // Writes the high nibble first, in lower case, the form sha256sum prints: the byte 0xA7
    // becomes "a7".
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 15]);
    }
    return text;
}

std::string Sha256Hex(const std::string& data) {
    unsigned char digest[32];
    unsigned int size = 0;
    // A one-shot digest. size comes back as 32 for SHA-256, so the result is 64 hex digits.
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    return Hex(digest, size);
}

SServer::~SServer() {
    // The process is stopped before the pipe's write end is closed, and before its folder, which
    // holds its log and served files, is removed.
    m_process.Stop();
    if (m_input >= 0) close(m_input);
    if (!m_folder.empty()) PeerProcess::RemoveFolder(m_folder);
}

bool SServer::Start(const std::string& command, std::string& error) {
    // A port of 0 from HoldFreePort means no port could be had. cd makes the folder the one -WWW
    // serves from. exec replaces the shell with openssl, so the process that is started, watched
    // and stopped is the server itself.
    m_port = m_process.HoldFreePort(false, error);
    if (m_port == 0) {
        error = "s_server could not be started: " + error;
        return false;
    }
    std::string line = "cd " + Quote(m_folder) + " && exec " + kOpenssl + " s_server -accept 127.0.0.1:" +
                       std::to_string(m_port) + " " + command;
    // Ready once it listens (a probe connection would use up its one connection).
    if (m_process.Start({"/bin/sh", "-c", line}, Log(), error) &&
        m_process.WaitAnswering("127.0.0.1", m_port, 15000, error))
        return true;
    // A failed start or wait stops whatever did start, and the server's log is added to the error.
    m_process.Stop();
    error = "s_server could not be started: " + error + "\n" + PeerProcess::ReadFile(Log());
    return false;
}

bool SServer::WaitEnded(int timeoutMs) {
    // Polls every 20 ms; with 20000 ms that is about a thousand checks before it gives up with
    // false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_process.Running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool SServer::StartFiles(const std::string& cert, const std::string& key, std::string& error) {
    // hello.txt goes into the folder the server runs in, which -WWW serves. -naccept 1 ends the
    // server after its first connection.
    m_folder = PeerProcess::MakeFolder("sserver");
    PeerProcess::WriteFile(m_folder + "/hello.txt", "hello from s_server\n");
    return Start("-cert " + Quote(cert) + " -key " + Quote(key) + " -WWW -naccept 1", error);
}

bool SServer::StartSilent(const std::string& cert, const std::string& key, std::string& error) {
    m_folder = PeerProcess::MakeFolder("sserver");
    const std::string fifo = m_folder + "/input";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        error = "cannot make a pipe";
        return false;
    }
    // Held open for writing (never written): the server's input never ends, so it never closes.
    m_input = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    // The redirection opens the pipe for reading without waiting, because this object already
    // holds it open read-write. On Linux that read-write open of a FIFO returns at once, where a
    // write-only open would wait for a reader.
    return Start("-cert " + Quote(cert) + " -key " + Quote(key) + " < " + Quote(fifo), error);
}

}  // namespace qvtest
