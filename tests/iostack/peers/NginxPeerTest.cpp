// The HTTP client's redirections, idle closes and IPv6 loopback against a real nginx, with curl as
// a second client to prove the server's set-up.
#include "tests/iostack/peers/PeerExchange.h"
#include "tests/iostack/peers/PeerProcess.h"

#include "iostack/HTTPRedirection.h"
#include "iostack/IOErrors.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace qvtest;

namespace {

const char* const kNginx = "/usr/sbin/nginx";
const char* const kUser = "peer";
// The space is kept inside one argument: Run execs htpasswd without a shell, and curl gets it
// inside the single "-u" argument "peer:Open-Sesame 7".
const char* const kPassword = "Open-Sesame 7";

// Two servers of one nginx: the main one on 127.0.0.1 and ::1, the other on 127.0.0.1 only.
struct Nginx {
    // Empty until Start makes it; TearDownTestSuite hands it to RemoveFolder, which does nothing
    // for an empty path.
    std::string folder;
    int port = 0;
    int otherPort = 0;
    PeerProcess process;
    // Empty exactly when Start succeeded; SetUp asserts on it, so every test reports the start
    // failure instead of talking to no server.
    std::string error;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string Url(const std::string& path, int at = 0) const {
        return "http://127.0.0.1:" + std::to_string(at ? at : port) + path;
    }
    std::string AccessLog() const { return folder + "/access.log"; }

    // The order matters: both ports must be known before Config runs, because the redirection
    // targets written into nginx.conf embed them.
    bool Start() {
        folder = PeerProcess::MakeFolder("nginx");
        if (folder.empty()) return Fail("cannot make a temporary folder");
        std::filesystem::create_directories(folder + "/www/files");
        std::filesystem::create_directories(folder + "/www/other");
        // Opened to all users so nginx's workers can read the files when they run as another user
        // (the workers' user when the test runs as root).
        for (const char* dir : {"/www", "/www/files", "/www/other"})
            std::filesystem::permissions(folder + dir, std::filesystem::perms(0755));
        // htpasswd's -c creates the file, -b takes the password from the command line and -m
        // stores it as an MD5 hash.
        bool ok = PeerProcess::WriteFile(folder + "/www/files/a.txt", "file a\n") &&
                  PeerProcess::WriteFile(folder + "/www/other/b.txt", "file b on the other port\n") &&
                  PeerProcess::Run({"/usr/bin/htpasswd", "-c", "-b", "-m", folder + "/basic.pw", kUser, kPassword},
                                   folder + "/htpasswd.log") == 0;
        if (!ok) return Fail("cannot write the server's files in " + folder);
        // The workers must be able to read the password file, or every /away request fails instead
        // of reaching the redirection.
        std::filesystem::permissions(folder + "/basic.pw", std::filesystem::perms(0644));
        port = process.HoldFreePort(true, error);
        // The second port is only sought when the first was found, so `error` keeps the first
        // failure's reason.
        otherPort = port == 0 ? 0 : process.HoldFreePort(false, error);
        if (port == 0 || otherPort == 0) return Fail(error);
        PeerProcess::WriteFile(folder + "/nginx.conf", Config());
        // StartNginx waits for the listeners in this order and stops the server if any of them
        // does not listen in time; nginx's own stdout and error log are appended to the reason.
        if (process.StartNginx(folder, {{"127.0.0.1", port}, {"::1", port}, {"127.0.0.1", otherPort}}, error))
            return true;
        return Fail(error + "\n" + PeerProcess::NginxOutput(folder));
    }

    // Returns false so Start can end with `return Fail(...)`; any reason already in `error` is
    // replaced by the prefixed message.
    bool Fail(const std::string& why) {
        error = "nginx (" + std::string(kNginx) + ") could not be started: " + why;
        return false;
    }

    std::string Config() const {
        const std::string p = std::to_string(port);
        std::string c = PeerProcess::NginxConfigHead(folder);
        // Tests find lines by "PORT PATH " at the start and by " STATUS conn=" and " auth="
        // inside. nginx logs "-" for a request without an Authorization header, and $connection
        // numbers each TCP connection, so two lines with different conn= values came on different
        // connections.
        c += "  log_format peers '$server_port $request_uri $status conn=$connection auth=$http_authorization';\n";
        c += "  access_log " + folder + "/access.log peers;\n";
        // An idle connection is closed after a second.
        c += "  keepalive_timeout 1s;\n";
        c += "  server {\n    listen 127.0.0.1:" + p + ";\n    listen [::1]:" + p + ";\n";
        c += "    root " + folder + "/www;\n";
        c += "    location = /moved { return 301 " + Url("/files/a.txt") + "; }\n";
        c += "    location = /temporary { return 307 " + Url("/files/a.txt") + "; }\n";
        // Two hops: /chain to /temporary, then /temporary to /files/a.txt, so the client lists two
        // redirections.
        c += "    location = /chain { return 301 " + Url("/temporary") + "; }\n";
        // Points at itself, so a client that follows redirections never reaches a final answer.
        c += "    location = /loop { return 301 " + Url("/loop") + "; }\n";
        // The redirection leaves only after the credentials are checked (the content phase).
        c += "    location = /away {\n      auth_basic \"peers\";\n      auth_basic_user_file " + folder +
             "/basic.pw;\n      try_files /none @away;\n    }\n";
        // The target is on otherPort, a different origin from the one the credentials were given
        // to.
        c += "    location @away { return 307 " + Url("/other/b.txt", otherPort) + "; }\n";
        c += "  }\n";
        c += "  server {\n    listen 127.0.0.1:" + std::to_string(otherPort) + ";\n    root " + folder +
             "/www;\n  }\n";
        c += "}\n";
        return c;
    }
};

class NginxPeerTest : public ::testing::Test {
protected:
    // Runs once for all the tests. A failed start is not reported here but kept in `error` for
    // SetUp.
    static void SetUpTestSuite() {
        s_nginx = new Nginx;
        s_nginx->Start();
    }
    static void TearDownTestSuite() {
        // Stopped before the folder is removed, since nginx writes its logs and pid file there.
        s_nginx->process.Stop();
        PeerProcess::RemoveFolder(s_nginx->folder);
        delete s_nginx;
        s_nginx = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_nginx->error.empty()) << s_nginx->error; }

    static Nginx* s_nginx;
    ScopedRoot m_root;
};

Nginx* NginxPeerTest::s_nginx = nullptr;

// curl is an independent client: when these cases pass, a failure in the later tests points at the
// HTTP client, not at the server's set-up.
TEST_F(NginxPeerTest, CurlProvesTheSetUp) {
    const std::string output = s_nginx->folder + "/curl.out";
    struct Case {
        std::vector<std::string> options;
        std::string url;
        std::string expected;  // status code, then the final URL
    };
    // -g turns off curl's URL globbing so the brackets of [::1] reach it unchanged, -L follows
    // redirections, and -u sends the credentials.
    const Case cases[] = {
        {{}, s_nginx->Url("/files/a.txt"), "200 " + s_nginx->Url("/files/a.txt")},
        {{"-g"}, "http://[::1]:" + std::to_string(s_nginx->port) + "/files/a.txt",
         "200 http://[::1]:" + std::to_string(s_nginx->port) + "/files/a.txt"},
        {{"-L"}, s_nginx->Url("/chain"), "200 " + s_nginx->Url("/files/a.txt")},
        {{}, s_nginx->Url("/away?curl"), "401 " + s_nginx->Url("/away?curl")},
        {{"-L", "-u", std::string(kUser) + ":" + kPassword}, s_nginx->Url("/away?curl"),
         "200 " + s_nginx->Url("/other/b.txt", s_nginx->otherPort)},
    };
    // curl's requests carry "?curl": the client's tests find their own log lines by the plain path.
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{url_effective}"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(c.url);
        // Run gives curl's exit status, or -1 when curl could not be started or was killed at its
        // time limit.
        EXPECT_EQ(PeerProcess::Run(argv, output), 0) << c.url;
        EXPECT_EQ(PeerProcess::ReadFile(output), c.expected) << c.url;
    }
}

TEST_F(NginxPeerTest, MovedAndTemporaryRedirectionsAreFollowedAndListed) {
    struct Case {
        const char16_t* uri;
        std::vector<std::string> redirections;
    };
    const Case cases[] = {
        {u"/moved", {s_nginx->Url("/files/a.txt")}},
        {u"/temporary", {s_nginx->Url("/files/a.txt")}},
        {u"/chain", {s_nginx->Url("/temporary"), s_nginx->Url("/files/a.txt")}},
    };
    for (const Case& c : cases) {
        // Each char16_t of the ASCII path is narrowed to one char for the trace message.
        SCOPED_TRACE(std::string(c.uri, c.uri + std::char_traits<char16_t>::length(c.uri)));
        PeerExchange got = Fetch(s_nginx->Address(), c.uri);
        ASSERT_EQ(got.failure, "");
        EXPECT_EQ(got.result, S_OK);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.content, "file a\n");
        std::vector<std::u16string> expected;
        // Wide widens byte by byte, which matches the client's UTF-16 list for these ASCII URLs.
        for (const std::string& r : c.redirections) expected.push_back(Wide(r));
        EXPECT_EQ(got.redirections, expected);
    }
}

TEST_F(NginxPeerTest, ARedirectionLoopEndsWithAnError) {
    PeerExchange got = Fetch(s_nginx->Address(), u"/loop");
    ASSERT_EQ(got.failure, "");
    EXPECT_EQ(got.result, QVIOStack::Error_TooManyRedirections);
    // The last answer the client saw is itself a redirection, since it stopped following.
    EXPECT_EQ(got.status, 301);
    EXPECT_EQ(got.redirections.size(), size_t(QVIOStack::CHTTPRedirection::kMaxRedirections));
    // The first request and one for each redirection followed; then the client stops.
    const std::string marker = std::to_string(s_nginx->port) + " /loop ";
    // LogLines first logs a fence request on the given origin and waits for that line, so every
    // earlier request is already in the file. With a limit of N redirections, N + 1 lines are
    // expected.
    EXPECT_EQ(PeerProcess::LogLines(s_nginx->AccessLog(), marker, s_nginx->Url("")).size(),
              size_t(QVIOStack::CHTTPRedirection::kMaxRedirections) + 1);
}

TEST_F(NginxPeerTest, ARedirectionToAnotherPortCarriesNoAuthorization) {
    // curl's check of the set-up reached the other port's file too: only the lines after it count.
    const std::string secondMarker = std::to_string(s_nginx->otherPort) + " /other/b.txt ";
    // Test order is not fixed, so the lines already present are counted, and only the one added by
    // this exchange is checked.
    const size_t before = PeerProcess::LogLines(s_nginx->AccessLog(), secondMarker, s_nginx->Url("")).size();
    PeerExchange got = Fetch(s_nginx->Address(), u"/away", Wide(kUser), Wide(kPassword));
    ASSERT_EQ(got.failure, "");
    EXPECT_EQ(got.result, S_OK);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.content, "file b on the other port\n");
    EXPECT_EQ(got.redirections, std::vector<std::u16string>{Wide(s_nginx->Url("/other/b.txt", s_nginx->otherPort))});

    // The marker "PORT /away " skips curl's "/away?curl" lines. The client's first request carries
    // no credentials (401); it sends Basic only on the retry, which gets the 307.
    std::vector<std::string> first =
        PeerProcess::LogLines(s_nginx->AccessLog(), std::to_string(s_nginx->port) + " /away ", s_nginx->Url(""));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0].find(" 401 conn="), std::string::npos) << first[0];
    EXPECT_NE(first[0].find(" auth=-"), std::string::npos) << first[0];
    EXPECT_NE(first[1].find(" 307 conn="), std::string::npos) << first[1];
    EXPECT_NE(first[1].find(" auth=Basic "), std::string::npos) << first[1];
    std::vector<std::string> second = PeerProcess::LogLines(s_nginx->AccessLog(), secondMarker, s_nginx->Url(""));
    // Exactly one new request reached the other port, and it carried no Authorization header.
    ASSERT_EQ(second.size(), before + 1);
    EXPECT_NE(second.back().find(" 200 conn="), std::string::npos) << second.back();
    EXPECT_NE(second.back().find(" auth=-"), std::string::npos) << second.back();
}

TEST_F(NginxPeerTest, IPv6LoopbackServesTheFile) {
    // The bracketed IPv6 literal with its port is the address form the connection's Initialize is
    // given.
    PeerExchange got = Fetch("[::1]:" + std::to_string(s_nginx->port), u"/files/a.txt");
    ASSERT_EQ(got.failure, "");
    EXPECT_EQ(got.result, S_OK);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.content, "file a\n");
}

// The caller keeps a session open over two exchanges; the server closes the idle connection between
// them and the second exchange connects again.
TEST_F(NginxPeerTest, AfterAnIdleCloseTheNextExchangeReconnects) {
    // Built by hand, not through Fetch, so that one client and session are kept across two
    // Navigate calls.
    QVIOStack::CIONetwork* connection = QVIOStack::CreateNetworkConnection(false);
    ASSERT_NE(connection, nullptr);
    connection->AddRef();
    ASSERT_EQ(connection->Initialize(Wide(s_nginx->Address()).c_str()), S_OK);
    QVIOStack::IHTTPClient* client = QVIOStack::CHTTPClientFactory::CreateHTTPClient(connection);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->OpenSession(nullptr, 0), S_OK);
    // The distinct queries keep these lines apart from every other request for /files/a.txt in the
    // shared log.
    for (const char16_t* uri : {u"/files/a.txt?idle=1", u"/files/a.txt?idle=2"}) {
        // Past the server's one-second keep-alive after the first exchange.
        if (uri[std::char_traits<char16_t>::length(uri) - 1] == u'2')
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(client->Navigate(uri, QVIOStack::HTTPRequestMethod_GET, nullptr), S_OK);
        EXPECT_EQ(client->GetStatusCode(), 200);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(client->GetContent()), client->GetContentLength()),
                  "file a\n");
    }
    EXPECT_EQ(client->CloseSession(), S_OK);
    // The client is disposed before its connection, in the same order as Fetch.
    client->Dispose();
    connection->Dispose();

    std::vector<std::string> lines =
        PeerProcess::LogLines(s_nginx->AccessLog(), std::to_string(s_nginx->port) + " /files/a.txt?idle=",
                              s_nginx->Url(""));
    ASSERT_EQ(lines.size(), 2u);
    // Cuts "conn=N" up to the next space: "12345 /files/a.txt?idle=1 200 conn=7 auth=-" gives
    // "conn=7".
    auto connectionOf = [](const std::string& line) {
        size_t at = line.find("conn=");
        return line.substr(at, line.find(' ', at) - at);
    };
    EXPECT_NE(lines[0].find(" 200 conn="), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" 200 conn="), std::string::npos) << lines[1];
    // Different numbers show that the second exchange came over a new TCP connection.
    EXPECT_NE(connectionOf(lines[0]), connectionOf(lines[1])) << lines[0] << "\n" << lines[1];
}

// The default ports: nginx on 127.0.0.1:80 and 127.0.0.1:8080, the TCP connection's own default.
// A location without a port leads to 8080, where the connection goes: credentials given to port
// 80 stay there, and credentials given to 8080 follow a same-server redirection. Only where this
// test may bind both ports; another run's test on them goes first.
TEST(NginxDefaultPortsTest, CredentialsFollowThePortTheConnectionUses) {
    PeerProcess process;
    std::string error;
    if (!process.HoldPorts({80, 8080}, 60000, error)) GTEST_SKIP() << error << ": skipped";
    ScopedRoot root;
    const std::string folder = PeerProcess::MakeFolder("nginx-default");
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directories(folder + "/www/files");
    std::filesystem::create_directories(folder + "/www/protected");
    for (const char* dir : {"/www", "/www/files", "/www/protected"})
        std::filesystem::permissions(folder + dir, std::filesystem::perms(0755));
    ASSERT_TRUE(PeerProcess::WriteFile(folder + "/www/files/a.txt", "file a\n"));
    ASSERT_TRUE(PeerProcess::WriteFile(folder + "/www/protected/p.txt", "protected\n"));
    ASSERT_EQ(PeerProcess::Run({"/usr/bin/htpasswd", "-c", "-b", "-m", folder + "/basic.pw", kUser, kPassword},
                               folder + "/htpasswd.log"),
              0);
    std::filesystem::permissions(folder + "/basic.pw", std::filesystem::perms(0644));
    // The same Basic check is placed into three locations: /to-default, /protected/ and /same.
    const std::string auth = "      auth_basic \"peers\";\n      auth_basic_user_file " + folder + "/basic.pw;\n";
    std::string c = PeerProcess::NginxConfigHead(folder);
    // Defined in the http block, so both servers write to one access.log; no conn= field is needed
    // here.
    c += "  log_format peers '$server_port $request_uri $status auth=$http_authorization';\n";
    c += "  access_log " + folder + "/access.log peers;\n";
    // The redirections leave only after the credentials are checked (the content phase).
    c += "  server {\n    listen 127.0.0.1:80;\n    root " + folder + "/www;\n";
    c += "    location = /to-default {\n" + auth + "      try_files /none @to-default;\n    }\n";
    // The Location names no port; per the comment above, the client's new connection goes to its
    // default, 8080.
    c += "    location @to-default { return 307 http://127.0.0.1/files/a.txt; }\n  }\n";
    c += "  server {\n    listen 127.0.0.1:8080;\n    root " + folder + "/www;\n";
    // /protected/p.txt answers 200 only when Basic credentials arrive with the followed request.
    c += "    location /protected/ {\n" + auth + "    }\n";
    c += "    location = /same {\n" + auth + "      try_files /none @same;\n    }\n";
    c += "    location @same { return 307 http://127.0.0.1/protected/p.txt; }\n  }\n}\n";
    ASSERT_TRUE(PeerProcess::WriteFile(folder + "/nginx.conf", c));
    if (!process.StartNginx(folder, {{"127.0.0.1", 80}, {"127.0.0.1", 8080}}, error)) {
        const std::string output = PeerProcess::NginxOutput(folder);
        // The folder is removed before GTEST_SKIP returns from the test, since the cleanup at the
        // end would not run.
        PeerProcess::RemoveFolder(folder);
        GTEST_SKIP() << "nginx could not listen on 127.0.0.1:80 and :8080 here: skipped (" << error << ")\n" << output;
    }

    // Given to port 80; the location names no port, so the new connection goes to 8080.
    PeerExchange away = Fetch("127.0.0.1:80", u"/to-default", Wide(kUser), Wide(kPassword));
    EXPECT_EQ(away.result, S_OK);
    EXPECT_EQ(away.status, 200);
    EXPECT_EQ(away.content, "file a\n");
    // The fence requests go to the 8080 server; its line lands in the shared log either way.
    const std::string origin = "http://127.0.0.1:8080";
    std::vector<std::string> arrived = PeerProcess::LogLines(folder + "/access.log", "8080 /files/a.txt ", origin);
    ASSERT_EQ(arrived.size(), 1u);
    // The whole line is compared: 200 with auth=- means the credentials given to port 80 did not
    // travel to 8080.
    EXPECT_EQ(arrived[0], "8080 /files/a.txt 200 auth=-");

    // Given to the connection's default port (8080), redirected to the same server.
    PeerExchange same = Fetch("127.0.0.1", u"/same", Wide(kUser), Wide(kPassword));
    EXPECT_EQ(same.result, S_OK);
    EXPECT_EQ(same.status, 200);
    EXPECT_EQ(same.content, "protected\n");
    std::vector<std::string> followed = PeerProcess::LogLines(folder + "/access.log", "8080 /protected/p.txt ", origin);
    ASSERT_EQ(followed.size(), 1u);
    // 37 is the length of "8080 /protected/p.txt 200 auth=Basic " (5 + 17 + 4 + 11); the encoded
    // credentials that follow are not compared.
    EXPECT_EQ(followed[0].substr(0, 37), "8080 /protected/p.txt 200 auth=Basic ") << followed[0];

    // Stopped before the folder goes, because nginx still writes its logs there.
    process.Stop();
    PeerProcess::RemoveFolder(folder);
}

}  // namespace
