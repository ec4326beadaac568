// The HTTP client's Basic and Digest answers against a real Apache httpd on loopback, with curl as
// a second client to prove the server's set-up.
#include "tests/iostack/peers/PeerExchange.h"
#include "tests/iostack/peers/PeerProcess.h"

#include "foundation/utils/Md5.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

const char* const kApache = "/usr/sbin/apache2";
const char* const kModules = "/usr/lib/apache2/modules/";
const char* const kUser = "peer";
// The password holds a space and a digit. The failing cases below differ from it by one digit or
// only by letter case.
const char* const kPassword = "Open-Sesame 7";
const char* const kRealm = "peers";

// The server and its folder for the whole suite; `error` says why it is not there.
struct Apache {
    // The suite's state: the server's folder and port, the server process, and the reason it
    // failed, if any.
    std::string folder;
    int port = 0;
    PeerProcess process;
    std::string error;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string Url(const std::string& path) const { return "http://" + Address() + path; }
    std::string AccessLog() const { return folder + "/access.log"; }

    // Each step stops at its first failure through Fail. The port is taken before the
    // configuration is written because Config embeds it.
    bool Start() {
        folder = PeerProcess::MakeFolder("apache");
        if (folder.empty()) return Fail("cannot make a temporary folder");
        if (!WriteContent()) return Fail("cannot write the server's files in " + folder);
        port = process.HoldFreePort(false, error);
        if (port == 0) return Fail(error);
        PeerProcess::WriteFile(folder + "/httpd.conf", Config());
        if (process.StartApache(folder, {{"127.0.0.1", port}}, error)) return true;
        // On a failed start, the reason also carries the server's stdout and error logs.
        return Fail(error + "\n" + PeerProcess::ReadFile(folder + "/stdout.log") +
                    PeerProcess::ReadFile(folder + "/error.log"));
    }

    // Fail always returns false, so callers can return its result directly.
    bool Fail(const std::string& why) {
        error = "Apache httpd (" + std::string(kApache) + ") could not be started: " + why;
        return false;
    }

    bool WriteContent() {
        QVUtils::MD5 ha1;
        // The digest password file holds user:realm:MD5(user:realm:password) as 32 lowercase hex
        // digits.
        const std::string secret = std::string(kUser) + ":" + kRealm + ":" + kPassword;
        ha1.Update(secret.data(), unsigned(secret.size()));
        ha1.Finalize();
        if (ha1.GetHexDigestA().size() != 32) return false;
        bool ok = PeerProcess::WriteFile(folder + "/digest.pw",
                                         std::string(kUser) + ":" + kRealm + ":" + ha1.GetHexDigestA() + "\n");
        // htpasswd from apache2-utils makes the Basic file in the server's own format.
        ok = ok && PeerProcess::Run({"/usr/bin/htpasswd", "-c", "-b", "-m", folder + "/basic.pw", kUser, kPassword},
                                    folder + "/htpasswd.log") == 0;
        std::filesystem::create_directories(folder + "/htdocs");
        ok = ok && PeerProcess::WriteFile(folder + "/htdocs/late-401.html", "credentials needed\n");
        // Each area gets the same four files, and each file's content names its area, so content
        // fetched from one area cannot match another.
        for (const char* area : {"digest", "basic", "both", "late"}) {
            const std::string dir = folder + "/htdocs/" + area;
            std::filesystem::create_directories(dir);
            // Directory modes are set explicitly to 0755 rather than left to the process defaults.
            std::filesystem::permissions(dir, std::filesystem::perms(0755));
            for (const char* name : {"ok.txt", "wrong.txt", "empty.txt", "curl.txt"})
                ok = ok && PeerProcess::WriteFile(dir + "/" + name, std::string("the ") + area + " file\n");
        }
        std::filesystem::permissions(folder + "/htdocs", std::filesystem::perms(0755));
        std::filesystem::permissions(folder + "/basic.pw", std::filesystem::perms(0644));
        return ok;
    }

    std::string Config() const {
        std::string c = PeerProcess::ApacheConfigHead(folder);
        c += "Listen 127.0.0.1:" + std::to_string(port) + "\n";
        for (const char* m : {"authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "auth_digest",
                              "headers"})
            c += "LoadModule " + std::string(m) + "_module " + kModules + "mod_" + m + ".so\n";
        c += "DocumentRoot \"" + folder + "/htdocs\"\n";
        c += "<Directory \"" + folder + "/htdocs\">\n  Require all granted\n</Directory>\n";
        // Each access log line holds the URL path, the final status and the request's
        // Authorization header. A request with no such header logs as "-", which the tests match
        // as auth=-.
        c += "LogFormat \"%U %>s auth=%{Authorization}i\" peers\n";
        c += "CustomLog \"" + folder + "/access.log\" peers\n";
        // This server refuses "AuthDigestQop none": a challenge without qop cannot be had from it.
        c += "<Location \"/digest/\">\n  AuthType Digest\n  AuthName \"" + std::string(kRealm) +
             "\"\n  AuthDigestDomain /digest/\n  AuthDigestQop auth\n  AuthDigestProvider file\n  AuthUserFile \"" +
             folder + "/digest.pw\"\n  Require valid-user\n</Location>\n";
        // Digest, with a Basic challenge added beside the server's own Digest one (the server
        // itself accepts only Digest there).
        c += "<Location \"/both/\">\n  AuthType Digest\n  AuthName \"" + std::string(kRealm) +
             "\"\n  AuthDigestDomain /both/\n  AuthDigestQop auth\n  AuthDigestProvider file\n  AuthUserFile \"" +
             folder + "/digest.pw\"\n  Require valid-user\n"
             "  Header always add WWW-Authenticate \"Basic realm=\\\"" + std::string(kRealm) +
             "\\\"\" \"expr=%{REQUEST_STATUS} == 401\"\n</Location>\n";
        // The same, with the Basic challenge after the Digest one: the error page that answers
        // the 401 adds it, after the server's own challenge.
        c += "<Location \"/late/\">\n  AuthType Digest\n  AuthName \"" + std::string(kRealm) +
             "\"\n  AuthDigestDomain /late/\n  AuthDigestQop auth\n  AuthDigestProvider file\n"
             "  AuthUserFile \"" + folder + "/digest.pw\"\n  Require valid-user\n"
             "  ErrorDocument 401 /late-401.html\n</Location>\n";
        // The error page's own location adds the Basic challenge, so it lands after the Digest one
        // already set for the 401.
        c += "<Location \"/late-401.html\">\n  Header always add WWW-Authenticate \"Basic realm=\\\"" +
             std::string(kRealm) + "\\\"\"\n</Location>\n";
        c += "<Location \"/basic/\">\n  AuthType Basic\n  AuthName \"" + std::string(kRealm) +
             "\"\n  AuthBasicProvider file\n  AuthUserFile \"" + folder + "/basic.pw\"\n  Require valid-user\n"
             "</Location>\n";
        return c;
    }
};

class ApachePeerTest : public ::testing::Test {
protected:
    // Start's result is not checked here. Its reason is kept in error, and SetUp fails every test
    // with it.
    static void SetUpTestSuite() {
        s_apache = new Apache;
        s_apache->Start();
    }
    static void TearDownTestSuite() {
        // The process is stopped before its folder is removed.
        s_apache->process.Stop();
        PeerProcess::RemoveFolder(s_apache->folder);
        delete s_apache;
        s_apache = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_apache->error.empty()) << s_apache->error; }

    static Apache* s_apache;
    ScopedRoot m_root;
};

Apache* ApachePeerTest::s_apache = nullptr;

TEST_F(ApachePeerTest, CurlProvesTheSetUp) {
    struct Case {
        const char* area;
        const char* scheme;
        const char* password;
        const char* status;
    };
    const Case cases[] = {
        {"digest", "--digest", kPassword, "200"}, {"basic", "--basic", kPassword, "200"},
        {"digest", "--digest", "nope", "401"},    {"basic", "--basic", "nope", "401"},
        {"basic", "--basic", nullptr, "401"},
    };
    for (const Case& c : cases) {
        // With the body sent to /dev/null, the output file holds only the status code that -w
        // prints.
        std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", c.scheme};
        // The row without a password passes no -u, so curl sends no credentials at all.
        if (c.password) argv.insert(argv.end(), {"-u", std::string(kUser) + ":" + c.password});
        argv.push_back(s_apache->Url("/" + std::string(c.area) + "/curl.txt"));
        const std::string output = s_apache->folder + "/curl.out";
        EXPECT_EQ(PeerProcess::Run(argv, output), 0) << c.area;
        EXPECT_EQ(PeerProcess::ReadFile(output), c.status) << c.area << " " << c.scheme;
    }
}

// Each case reads its own file, so the access log lines of the case are told apart by its path.
// Apache offers Digest and, through mod_headers, Basic beside it, before and after its own Digest
// challenge. The client answers Digest, the stronger one, either way.
TEST_F(ApachePeerTest, DigestIsAnsweredWhereBasicIsAlsoOffered) {
    struct Case {
        const char* area;
        std::vector<std::string> offered;  // what the 401's header must hold
    } cases[] = {
        {"both", {"WWW-Authenticate: Digest ", "WWW-Authenticate: Basic realm=\"peers\"\r\n"}},
        {"late", {"WWW-Authenticate: Digest realm=\"peers\", nonce=", "\r\nWWW-Authenticate: Basic realm=\"peers\"\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        const std::string area = "/" + std::string(c.area) + "/";
        const std::string output = s_apache->folder + "/" + c.area + ".head";
        // -D writes the 401's response headers to a file, which shows what the server actually
        // offered.
        ASSERT_EQ(PeerProcess::Run({"/usr/bin/curl", "-s", "-o", "/dev/null", "-D", output,
                                    s_apache->Url(area + "curl.txt")},
                                   s_apache->folder + "/" + c.area + ".curl"),
                  0);
        const std::string head = PeerProcess::ReadFile(output);
        for (const std::string& offered : c.offered) {
            // Both challenges must be in the header before the client is tested against them.
            ASSERT_NE(head.find(offered), std::string::npos) << head;
        }

        // Fetch runs the client against the server with the user and password.
        PeerExchange got = Fetch(s_apache->Address(), Wide(area + "ok.txt"), Wide(kUser), Wide(kPassword));
        ASSERT_EQ(got.failure, "");
        EXPECT_EQ(got.result, S_OK);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.content, PeerProcess::ReadFile(s_apache->folder + "/htdocs" + area + "ok.txt"));
        std::vector<std::string> lines =
            PeerProcess::LogLines(s_apache->AccessLog(), area + "ok.txt ", s_apache->Url(""));
        // Exactly two requests are expected: the bare one that drew the 401, then the single
        // answer.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], area + "ok.txt 401 auth=-");
        const std::string answered = area + "ok.txt 200 auth=Digest ";
        EXPECT_EQ(lines[1].substr(0, answered.size()), answered) << lines[1];
    }
}

TEST_F(ApachePeerTest, OneChallengeThenTheFileOrTheSecond401) {
    struct Case {
        const char* path;
        const char* password;
        LONG status;
        const char* scheme;  // how the answer to the challenge opens
    };
    const Case cases[] = {
        {"/digest/ok.txt", kPassword, 200, "Digest "},
        {"/basic/ok.txt", kPassword, 200, "Basic "},
        {"/digest/wrong.txt", "Open-Sesame 8", 401, "Digest "},
        {"/digest/empty.txt", "", 401, "Digest "},
        {"/basic/wrong.txt", "open-sesame 7", 401, "Basic "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PeerExchange got = Fetch(s_apache->Address(), Wide(c.path), Wide(kUser), Wide(c.password));
        ASSERT_EQ(got.failure, "");
        EXPECT_EQ(got.result, S_OK);
        EXPECT_EQ(got.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(got.content, PeerProcess::ReadFile(s_apache->folder + "/htdocs" + c.path));
        }

        std::vector<std::string> lines =
            PeerProcess::LogLines(s_apache->AccessLog(), std::string(c.path) + " ", s_apache->Url(""));
        // Two lines mean the client answered the challenge once and did not retry after a second
        // 401.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string(c.path) + " 401 auth=-");
        const std::string answered = std::string(c.path) + " " + std::to_string(c.status) + " auth=" + c.scheme;
        EXPECT_EQ(lines[1].substr(0, answered.size()), answered) << lines[1];
        if (std::string(c.scheme) == "Digest ") {
            // The answer uses the qop the server set and a nonce count of 1 for the first use of
            // the nonce.
            EXPECT_NE(lines[1].find(", qop=auth, nc=00000001, "), std::string::npos) << lines[1];
            // The log writes the header's quotes as \".
            EXPECT_NE(lines[1].find("uri=\\\"" + std::string(c.path) + "\\\""), std::string::npos) << lines[1];
            // The answer carries no opaque field.
            EXPECT_EQ(lines[1].find("opaque="), std::string::npos) << lines[1];
        }
    }
}

}  // namespace
