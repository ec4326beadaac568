// TLS servers on loopback for the HTTPS connection tests, started as child processes.
#include "tests/iostack/secure/TlsPeers.h"

#include "foundation/utils/Md5.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace qvtest {
namespace {

// Fixed locations of the tools the peers run; kApacheModules ends in a slash because Config
// appends "mod_<name>.so" straight to it.
const char* const kOpenssl = "/usr/bin/openssl";
const char* const kNginx = "/usr/sbin/nginx";
const char* const kApache = "/usr/sbin/apache2";
const char* const kApacheModules = "/usr/lib/apache2/modules/";

// A body whose bytes tell their position, so a lost or repeated piece shows.
std::string Pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    // The seed only starts the state, so the same size and seed always give the same bytes, and
    // each file below gets its own seed.
    unsigned state = seed;
    for (size_t i = 0; i < size; ++i) {
        // The state is unsigned, so the multiply and add wrap modulo 2^32 instead of overflowing.
        state = state * 1103515245u + 12345u;
        // Bits 16 and up of the state, XORed with the index's kilobyte count and cut to one byte:
        // at i = 2048 the state's byte is flipped by 2, so a piece repeated or shifted by whole
        // kilobytes no longer matches.
        out[i] = char((state >> 16) ^ (i >> 10));
    }
    return out;
}

bool StartAnswering(PeerProcess& process, const std::vector<std::string>& argv, const std::string& log, int port,
                    std::string& error) {
    if (process.Start(argv, log, error) && process.WaitAnswering("127.0.0.1", port, 15000, error)) return true;
    process.Stop();
    return false;
}

}  // namespace

bool MakeSelfSignedCertificate(const std::string& folder, const std::string& name) {
    // "a" carries an RSA key (as most devices do), any other name a P-256 key: both key encodings
    // get hashed.
    std::vector<std::string> argv = {kOpenssl, "req", "-x509", "-newkey"};
    if (name == "a") argv.insert(argv.end(), {"rsa:2048"});
    else argv.insert(argv.end(), {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
    // -nodes leaves the private key unencrypted, so the server loads it without a passphrase.
    argv.insert(argv.end(), {"-nodes", "-keyout", folder + "/" + name + ".key", "-out", folder + "/" + name + ".crt",
                             "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                             "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    return PeerProcess::Run(argv, folder + "/openssl-" + name + ".log") == 0;
}

// A self-signed authority, ca.key and ca.crt; CA:TRUE and keyCertSign let OpenSSL accept it as the
// issuer of the certificates MakeAuthoritySignedCertificate makes.
bool MakeTestAuthority(const std::string& folder) {
    return PeerProcess::Run({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/ca.key",
                             "-out", folder + "/ca.crt", "-days", "2", "-subj", "/CN=QV test authority", "-addext",
                             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                            folder + "/openssl-ca.log") == 0;
}

bool MakeAuthoritySignedCertificate(const std::string& folder, const std::string& name,
                                    const std::string& authorityFolder) {
    // With -CA and -CAkey, openssl req signs the new certificate with the authority's key instead
    // of its own, so ca.crt and ca.key must already be in authorityFolder.
    return PeerProcess::Run({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                             folder + "/" + name + ".key", "-out", folder + "/" + name + ".crt", "-days", "2", "-subj",
                             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-CA",
                             authorityFolder + "/ca.crt", "-CAkey", authorityFolder + "/ca.key"},
                            folder + "/openssl-" + name + ".log") == 0;
}

// Hashes the public key, not the certificate: the key is taken out, encoded as DER and fed to
// sha256sum, so certificates sharing a key, as c and d in the tests, give the same hash.
std::string OpensslKeyHash(const std::string& certificatePath) {
    const std::string output = certificatePath + ".sha256";
    const std::string pipeline = std::string(kOpenssl) + " x509 -in '" + certificatePath + "' -pubkey -noout | " +
                                 kOpenssl + " pkey -pubin -outform DER | sha256sum";
    if (PeerProcess::Run({"/bin/sh", "-c", pipeline}, output) != 0) return std::string();
    std::string text = PeerProcess::ReadFile(output);
    // sha256sum writes the 64 hex characters of the digest first; anything shorter returns an
    // empty string.
    return text.size() >= 64 ? text.substr(0, 64) : std::string();
}

// ---- nginx ----

bool TlsNginx::Fail(const std::string& why) {
    // Keeps the reason in error, which the tests' SetUp prints, and returns false so callers can
    // return Fail(...) directly.
    error = "nginx (" + std::string(kNginx) + ") with TLS could not be started: " + why;
    return false;
}

bool TlsNginx::Start() {
    // Certificates, config, access log and site all live under this folder, which Stop removes.
    folder = PeerProcess::MakeFolder("tls-nginx");
    if (folder.empty()) return Fail("cannot make a temporary folder");
    // Both a and b are made here so Restart can switch between them; c, d and e are made later by
    // the tests.
    if (!MakeSelfSignedCertificate(folder, "a") || !MakeSelfSignedCertificate(folder, "b"))
        return Fail("openssl could not make the certificates in " + folder);
    for (const char* dir : {"/www", "/www/files", "/www/slow"}) {
        std::filesystem::create_directories(folder + dir);
        // Exactly 0755, whatever the umask gave, so the server can enter and read the site
        // folders.
        std::filesystem::permissions(folder + dir, std::filesystem::perms(0755));
    }
    // big.bin is 1 MiB plus 77 bytes: 16 full 64 KiB windows and 77 bytes over; slow/small.bin, at
    // 48 KiB, runs past slow's unthrottled 16 KiB; slow/big.bin, at 8 MiB and 128 KiB/s, takes
    // about a minute.
    bool ok = PeerProcess::WriteFile(Www() + "/files/a.txt", "file a over TLS\n") &&
              PeerProcess::WriteFile(Www() + "/files/big.bin", Pattern((1u << 20) + 77, 1)) &&
              PeerProcess::WriteFile(Www() + "/slow/small.bin", Pattern(48u << 10, 2)) &&
              PeerProcess::WriteFile(Www() + "/slow/big.bin", Pattern(8u << 20, 3));
    if (!ok) return Fail("cannot write the server's files in " + folder);
    // A sparse file of zeros, larger than the client keeps for itself.
    std::error_code sized;
    PeerProcess::WriteFile(Www() + "/files/huge.bin", "");
    // Growing an empty file writes no bytes; every byte of the new length reads as zero, and the
    // filesystem may keep it sparse.
    std::filesystem::resize_file(Www() + "/files/huge.bin", kHugeFileSize, sized);
    if (sized) return Fail("cannot size files/huge.bin: " + sized.message());
    // A port of 0 means none could be held, and error then holds why.
    port = process.HoldFreePort(false, error);
    if (port == 0) return Fail(error);
    if (Launch()) return true;
    // On failure, nginx's own output is appended to the reason.
    return Fail(error + "\n" + PeerProcess::NginxOutput(folder));
}

bool TlsNginx::Launch() {
    // The config is written again on every launch, so it names the certificate chosen last.
    PeerProcess::WriteFile(folder + "/nginx.conf", Config());
    return process.StartNginx(folder, {{"127.0.0.1", port}}, error);
}

bool TlsNginx::Restart(const std::string& name) {
    process.Stop();
    // Set after the old server stopped and before Launch, because Config reads it.
    certificate = name;
    // Up to 20 attempts 100 ms apart, about two seconds, until the old process has let the port
    // go.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Launch()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the old socket may linger
    }
    return Fail(error);
}

void TlsNginx::Stop() {
    process.Stop();
    PeerProcess::RemoveFolder(folder);
}

std::string TlsNginx::Config() const {
    std::string c = PeerProcess::NginxConfigHead(folder);
    // Gives the test's Logged lines such as "POST /echo?post 200 ct=text/xml cl=15"; nginx writes
    // "-" for a header the request lacked, as for a GET.
    c += "  log_format secure '$request_method $request_uri $status ct=$http_content_type cl=$http_content_length';\n";
    c += "  access_log " + AccessLog() + " secure;\n";
    c += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n";
    c += "    ssl_certificate " + folder + "/" + certificate + ".crt;\n";
    c += "    ssl_certificate_key " + folder + "/" + certificate + ".key;\n";
    c += "    root " + Www() + ";\n";
    // /slow/ sends the first 16 KiB at full speed, then 128 KiB per second, so a body arrives over
    // many reads.
    c += "    location /slow/ { limit_rate_after 16k; limit_rate 128k; }\n";
    // An exact match on the path alone, so /echo with any query string answers 200 "posted" to GET
    // and POST alike; the query only tells log lines apart.
    c += "    location = /echo { return 200 \"posted\\n\"; }\n";
    c += "  }\n}\n";
    return c;
}

// ---- Apache httpd ----

bool TlsApache::Fail(const std::string& why) {
    error = "Apache httpd (" + std::string(kApache) + ") with mod_ssl could not be started: " + why;
    return false;
}

bool TlsApache::Start() {
    folder = PeerProcess::MakeFolder("tls-apache");
    if (folder.empty()) return Fail("cannot make a temporary folder");
    if (!MakeSelfSignedCertificate(folder, "a")) return Fail("openssl could not make the certificate");
    QVUtils::MD5 ha1;
    // The digest file holds user:realm:MD5(user:realm:password) in hex, the form mod_auth_digest's
    // file provider reads; the realm here must match AuthName in Config.
    const std::string secret = std::string(kUser) + ":" + kRealm + ":" + kPassword;
    ha1.Update(secret.data(), unsigned(secret.size()));
    ha1.Finalize();
    bool ok = PeerProcess::WriteFile(folder + "/digest.pw",
                                     std::string(kUser) + ":" + kRealm + ":" + ha1.GetHexDigestA() + "\n");
    const std::string dir = folder + "/htdocs/digest";
    std::filesystem::create_directories(dir);
    for (const char* name : {"ok.txt", "wrong.txt", "away.txt", "up.txt"})
        ok = ok && PeerProcess::WriteFile(dir + "/" + name, std::string("the digest file ") + name + "\n");
    std::filesystem::permissions(folder + "/htdocs", std::filesystem::perms(0755));
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    std::filesystem::permissions(folder + "/digest.pw", std::filesystem::perms(0644));
    if (!ok) return Fail("cannot write the server's files in " + folder);
    port = process.HoldFreePort(true, error);
    // The plain port is only tried once the TLS port was held, so error keeps the first failure.
    plainPort = port == 0 ? 0 : process.HoldFreePort(false, error);
    if (port == 0 || plainPort == 0) return Fail(error);
    PeerProcess::WriteFile(folder + "/httpd.conf", Config());
    if (process.StartApache(folder, {{"127.0.0.1", port}, {"127.0.0.1", plainPort}}, error)) return true;
    // Adds Apache's startup output and error log to the reason.
    return Fail(error + "\n" + PeerProcess::ReadFile(folder + "/stdout.log") +
                PeerProcess::ReadFile(folder + "/error.log"));
}

void TlsApache::Stop() {
    process.Stop();
    PeerProcess::RemoveFolder(folder);
}

std::string TlsApache::Config() const {
    const std::string p = std::to_string(port);
    std::string c = PeerProcess::ApacheConfigHead(folder);
    // The TLS port listens on IPv4 and IPv6 loopback, the plain port on IPv4 only.
    c += "Listen 127.0.0.1:" + p + "\nListen [::1]:" + p + "\nListen 127.0.0.1:" + std::to_string(plainPort) + "\n";
    for (const char* m :
         {"authn_core", "authn_file", "authz_core", "authz_user", "auth_digest", "alias", "socache_shmcb", "ssl"})
        c += "LoadModule " + std::string(m) + "_module " + kApacheModules + "mod_" + m + ".so\n";
    // mod_ssl's session cache in 128000 bytes of shared memory, which needs the socache_shmcb
    // module loaded above.
    c += "SSLSessionCache \"shmcb:" + folder + "/ssl_scache(128000)\"\n";
    c += "DocumentRoot \"" + folder + "/htdocs\"\n";
    c += "<Directory \"" + folder + "/htdocs\">\n  Require all granted\n</Directory>\n";
    // Each line shows port, path, status and the Authorization header sent, so a test sees where
    // each request landed and what credentials it carried.
    c += "LogFormat \"%p %U %>s auth=%{Authorization}i\" peers\n";
    c += "CustomLog \"" + AccessLog() + "\" peers\n";
    c += "<VirtualHost 127.0.0.1:" + p + " [::1]:" + p + ">\n  SSLEngine on\n  SSLCertificateFile \"" + folder +
         "/a.crt\"\n  SSLCertificateKeyFile \"" + folder + "/a.key\"\n</VirtualHost>\n";
    c += "<VirtualHost 127.0.0.1:" + std::to_string(plainPort) + ">\n";
    // 307 keeps the method on the plain port's redirects to /digest/<rest> on the TLS port, one by
    // the name localhost and one by 127.0.0.1.
    c += "  RedirectMatch 307 ^/away/(.*)$ https://localhost:" + p + "/digest/$1\n";
    c += "  RedirectMatch 307 ^/up/(.*)$ https://127.0.0.1:" + p + "/digest/$1\n";
    c += "</VirtualHost>\n";
    // Everything under /digest/ needs digest authentication with qop auth, checked against
    // digest.pw.
    c += "<Location \"/digest/\">\n  AuthType Digest\n  AuthName \"" + std::string(kRealm) +
         "\"\n  AuthDigestDomain /digest/\n  AuthDigestQop auth\n  AuthDigestProvider file\n  AuthUserFile \"" +
         folder + "/digest.pw\"\n  Require valid-user\n</Location>\n";
    return c;
}

// ---- openssl s_server ----

bool SilentTlsServer::Start() {
    folder = PeerProcess::MakeFolder("tls-silent");
    if (folder.empty() || !MakeSelfSignedCertificate(folder, "s")) {
        error = "openssl could not make a certificate";
        return false;
    }
    // Its input is a FIFO held open for reading and writing: it never ends (at the end of its input
    // s_server would stop) and never gives a byte to send.
    const std::string fifo = folder + "/stdin.fifo";
    // The FIFO must exist before the shell opens it as s_server's input.
    if (PeerProcess::Run({"/usr/bin/mkfifo", fifo}, folder + "/mkfifo.log") != 0) {
        error = "mkfifo failed";
        return false;
    }
    port = process.HoldFreePort(false, error);
    if (port == 0) return false;
    // No -www: the request is read and nothing is ever answered.
    const std::string command = std::string("exec ") + kOpenssl + " s_server -accept 127.0.0.1:" +
                                std::to_string(port) + " -cert " + folder + "/s.crt -key " + folder +
                                "/s.key -quiet 0<>" + fifo;
    if (StartAnswering(process, {"/bin/sh", "-c", command}, folder + "/stdout.log", port, error)) return true;
    error = "openssl s_server could not be started: " + error;
    return false;
}

bool SilentTlsServer::Say(const std::string& bytes) {
    // Opening for writing does not block, since s_server holds the FIFO open for reading; bytes
    // written reach s_server's input, which it sends to the connected client.
    std::ofstream fifo(folder + "/stdin.fifo", std::ios::binary);
    fifo.write(bytes.data(), std::streamsize(bytes.size()));
    fifo.flush();
    // True only if the open, the write and the flush all succeeded.
    return bool(fifo);
}

void SilentTlsServer::Stop() {
    process.Stop();
    PeerProcess::RemoveFolder(folder);
    folder.clear();
}

}  // namespace qvtest
