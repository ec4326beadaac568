// The HTTPS connection's 401 answer against Apache httpd with mod_ssl (Digest, credentials only to
// their origin), and its watchdog against a TLS server that never answers.
#include "tests/iostack/secure/SecureSession.h"
#include "tests/iostack/secure/TlsPeers.h"

#include "iostack/IOErrors.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace qvtest;
using namespace QVIOStack;

namespace {

class SecureApacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_apache = new TlsApache;
        s_apache->Start();
    }
    static void TearDownTestSuite() {
        s_apache->Stop();
        delete s_apache;
        s_apache = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_apache->error.empty()) << s_apache->error; }

    // The lines of `path` once the server has logged every request before.
    static std::vector<std::string> Logged(const std::string& path) {
        return PeerProcess::LogLines(s_apache->AccessLog(), " " + path + " ", "https://" + s_apache->Address());
    }
    static std::string TlsLine(const std::string& path, int status, const std::string& auth) {
        return std::to_string(s_apache->port) + " " + path + " " + std::to_string(status) + " auth=" + auth;
    }

    static TlsApache* s_apache;
    ScopedRoot m_root;
};

TlsApache* SecureApacheTest::s_apache = nullptr;

TEST_F(SecureApacheTest, ADigestChallengeIsAnsweredOnceAndARefusalEndsWithTheSecond401) {
    struct Case {
        const char* path;
        const char* password;
        LONG status;
    };
    const Case cases[] = {
        {"/digest/ok.txt", TlsApache::kPassword, 200},
        {"/digest/wrong.txt", "Open-Sesame 8", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SecureSession session(s_apache->Address());
        ASSERT_TRUE(session.Ready());
        CHTTPNavigateParams params;
        params.SetURI(Widen(c.path).c_str());
        params.SetUserName(Widen(TlsApache::kUser).c_str());
        params.SetPassword(Widen(c.password).c_str());
        EXPECT_EQ(session.client->Navigate(&params, nullptr), S_OK);
        EXPECT_EQ(session.client->GetStatusCode(), c.status);
        if (c.status == 200) {
            EXPECT_EQ(session.Content(), PeerProcess::ReadFile(s_apache->folder + "/htdocs" + c.path));
        }

        std::vector<std::string> lines = Logged(c.path);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], TlsLine(c.path, 401, "-"));
        const std::string answered = TlsLine(c.path, int(c.status), "Digest ");
        EXPECT_EQ(lines[1].substr(0, answered.size()), answered) << lines[1];
        EXPECT_NE(lines[1].find("uri=\\\"" + std::string(c.path) + "\\\""), std::string::npos) << lines[1];
    }
}

// A plain-HTTP exchange redirected to HTTPS: the credentials follow an upgrade of the same host,
// never another host, and a challenge there is then not answered.
TEST_F(SecureApacheTest, CredentialsFollowARedirectionToHttpsOnlyOnTheSameHost) {
    struct Case {
        const char* from;
        const char* path;
        LONG status;
        size_t requests;
    };
    const Case cases[] = {
        {"/up/up.txt", "/digest/up.txt", 200, 2},
        {"/away/away.txt", "/digest/away.txt", 401, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        CIONetwork* plain = CreateNetworkConnection(false);
        ASSERT_NE(plain, nullptr);
        plain->AddRef();
        ASSERT_EQ(plain->Initialize(Widen("127.0.0.1:" + std::to_string(s_apache->plainPort)).c_str()), S_OK);
        IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(plain);
        ASSERT_NE(client, nullptr);
        CHTTPNavigateParams params;
        params.SetURI(Widen(c.from).c_str());
        params.SetUserName(Widen(TlsApache::kUser).c_str());
        params.SetPassword(Widen(TlsApache::kPassword).c_str());
        EXPECT_EQ(client->Navigate(&params, nullptr), S_OK);
        EXPECT_EQ(client->GetStatusCode(), c.status);
        client->Dispose();
        plain->Dispose();

        std::vector<std::string> lines = Logged(c.path);
        ASSERT_EQ(lines.size(), c.requests);
        EXPECT_EQ(lines[0], TlsLine(c.path, 401, "-"));
        if (c.requests == 2) {
            EXPECT_EQ(lines[1].substr(0, TlsLine(c.path, 200, "Digest ").size()), TlsLine(c.path, 200, "Digest "));
        }
    }
}

// A fresh platform root and an openssl s_server that accepts and never answers unless told to.
class SecureWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()) << server.error; }

    ScopedRoot root;
    SilentTlsServer server;
};

TEST_F(SecureWatchdogTest, ADeviceThatNeverAnswersIsLeftAfterTheReadTimeout) {
    SecureSession session(server.Address());
    ASSERT_TRUE(session.Ready());
    session.connection->SetReadTimeout(1500);
    ASSERT_EQ(session.connection->Open(nullptr), S_OK);
    CHTTPNavigateParams params;
    params.SetURI(u"/never");
    auto start = std::chrono::steady_clock::now();
    SetLastError(0);
    EXPECT_EQ(session.connection->Navigate(&params, session.client, nullptr), IOError_Fail);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT)) << PeerProcess::ReadFile(server.Log());
    long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 1400);
    EXPECT_LT(elapsed, 60000);  // a hang guard: the requests the server read count the attempts
    session.connection->Close();

    // Through the client: a failed exchange.
    EXPECT_EQ(session.Get(u"/never-client"), Error_Fail);

    // The cancel event ends a send that waits for the answer long before the read timeout (two
    // minutes, so that the bound below is a wide hang guard, not a race with a busy machine).
    session.connection->SetReadTimeout(120000);
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CHTTPNavigateParams cancelled;
    cancelled.SetURI(u"/never-cancelled");
    cancelled.SetCancelEvent(cancel);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        SetEvent(cancel);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.client->Navigate(&cancelled, nullptr), Error_Cancelled);
    elapsed = MsSince(start);
    canceller.join();
    EXPECT_GE(elapsed, 450);
    EXPECT_LT(elapsed, 60000);  // half the read timeout

    // One attempt each, no repeat after the watchdog: the server reads its connections one after
    // the other, so once it has read the last exchange's request it has read all of the earlier.
    ASSERT_TRUE(PeerProcess::WaitForLine(server.Log(), "GET /never-cancelled ")) << PeerProcess::ReadFile(server.Log());
    EXPECT_EQ(PeerProcess::LogLinesNow(server.Log(), "GET /never ").size(), 1u) << PeerProcess::ReadFile(server.Log());
    EXPECT_EQ(PeerProcess::LogLinesNow(server.Log(), "GET /never-client ").size(), 1u)
        << PeerProcess::ReadFile(server.Log());
    EXPECT_EQ(PeerProcess::LogLinesNow(server.Log(), "GET /never-cancelled ").size(), 1u)
        << PeerProcess::ReadFile(server.Log());
    CloseHandle(cancel);
    server.Stop();
}

// A body that stops arriving: WinINet blocks in the read until the cancel event makes the watchdog
// close the request.
TEST_F(SecureWatchdogTest, TheCancelEventEndsABodyThatStopsArriving) {
    SecureSession session(server.Address());
    ASSERT_TRUE(session.Ready());
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<size_t> bytes{0};
    CHTTPNavigateParams params;
    params.SetURI(u"/stalls");
    params.SetCancelEvent(cancel);
    params.SetReadStatusParam(&bytes);
    params.SetReadStatusCallback(
        [](const BYTE*, ULONG count, void* param) { *static_cast<std::atomic<size_t>*>(param) += count; });
    HRESULT result = E_PENDING;
    std::thread exchange([&] { result = session.client->Navigate(&params, nullptr); });
    // The header and the first bytes of a body that never ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(server.Say("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789"));
    auto start = std::chrono::steady_clock::now();
    while (bytes < 10 && MsSince(start) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    start = std::chrono::steady_clock::now();
    SetEvent(cancel);
    exchange.join();
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(result, Error_Cancelled);
    EXPECT_EQ(session.client->GetStatusCode(), 200);
    CloseHandle(cancel);
    server.Stop();
}

// A body that stops arriving, with nobody to cancel it, fails after the read timeout: it neither
// hangs nor passes for a whole body.
TEST_F(SecureWatchdogTest, ABodyThatStopsArrivingFailsAfterTheReadTimeout) {
    SecureSession session(server.Address());
    ASSERT_TRUE(session.Ready());
    session.connection->SetReadTimeout(1500);
    HRESULT result = E_PENDING;
    auto start = std::chrono::steady_clock::now();
    std::thread exchange([&] { result = session.Get(u"/stalls"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(server.Say("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789"));
    exchange.join();
    EXPECT_EQ(result, Error_Fail);
    EXPECT_GE(MsSince(start), 1900);
    EXPECT_LT(MsSince(start), 6000);
    server.Stop();
}

}  // namespace
