// Following 301 and 307 over new connections: the list of locations, the bound on their depth,
// bad locations, and which hops the credentials may reach.
#include "tests/iostack/auth/HopFixture.h"

using namespace QVIOStack;
using namespace qvtest;

namespace {

class RedirectionTest : public HopFixture {};

// Content-Length is 4, the length of "done".
const std::string kOk = Response("200 OK", "", "done");
const std::string kBasicChallenge = Response("401 Unauthorized", "WWW-Authenticate: Basic realm=\"dev\"\r\n");

// The main device's first answer redirects with 301; its second, a 302, is only reached by the
// second Run. Hop 1 answers with a 307 whose scheme is upper case, and hop 2 answers 200.
TEST_F(RedirectionTest, FollowsSameOrigin301And307) {
    Scripts({{{{Moved(301, "http://10.0.0.7:8080/b")}}, {{Response("302 Found", "Location: http://10.0.0.7:8080/z\r\n")}}},
             {{{Moved(307, "HTTP://10.0.0.7:8080/c/d")}}},
             {{{kOk}}}});
    // The root is put before each redirected path on the wire ("/root/b"), while the locations and
    // the params keep the path without it.
    m_client->SetRoot(u"/root");
    CHTTPNavigateParams params;
    ASSERT_EQ(Run(params, u"/a"), S_OK);
    EXPECT_EQ(m_client->GetStatusCode(), 200);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_client->GetContent()), m_client->GetContentLength()),
              "done");
    // Locations are recorded as the Location header spelled them, upper-case scheme included.
    EXPECT_EQ(Redirections(), (std::vector<std::u16string>{u"http://10.0.0.7:8080/b", u"HTTP://10.0.0.7:8080/c/d"}));
    EXPECT_EQ(std::u16string(params.GetURI()), u"/c/d");
    ASSERT_EQ(m_hops.size(), 3u);
    // The hop's address is the host and port from the location, without scheme or path.
    EXPECT_EQ(m_hops[1].channel->address, u"10.0.0.7:8080");
    EXPECT_FALSE(m_hops[1].channel->secure);
    EXPECT_EQ(RequestLine(Requests(1)[0]), "GET /root/b HTTP/1.1");
    EXPECT_EQ(RequestLine(Requests(2)[0]), "GET /root/c/d HTTP/1.1");
    // Every session closed exactly once, and the client is back on its own connection.
    for (const Hop& hop : m_hops) EXPECT_EQ(hop.channel->Sessions(), 0);
    EXPECT_EQ(m_client->GetDeviceConnection(), Main());
    // The list is kept across exchanges.
    CHTTPNavigateParams second;
    EXPECT_EQ(Run(second, u"/a"), S_OK);
    EXPECT_EQ(m_client->GetStatusCode(), 302);  // not followed
    EXPECT_EQ(Redirections().size(), 2u);
}

// Calls ParseLocation directly: the https scheme is matched in any case, a scheme other than https
// (even ftp) gives a plain connection, no port is added when the location names none, and a
// location without a path keeps the current URI passed as the second argument.
TEST_F(RedirectionTest, LocationForms) {
    struct Case {
        const char* location;
        bool secure;
        const char16_t* address;
        const char* requestLine;
    } cases[] = {
        {"https://10.0.0.7/p", true, u"10.0.0.7", "GET /p HTTP/1.1"},
        {"HTTPS://printer:8443/p", true, u"printer:8443", "GET /p HTTP/1.1"},
        {"ftp://10.0.0.2:8080/a/b", false, u"10.0.0.2:8080", "GET /a/b HTTP/1.1"},
        {"http://10.0.0.2:8080", false, u"10.0.0.2:8080", "GET /DevMgmt/x.xml HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // Starts with the opposite of the expected value, so a ParseLocation that left the flag
        // alone would fail.
        bool secure = !c.secure;
        std::u16string address;
        std::u16string uri;
        std::string location(c.location);
        ASSERT_EQ(CHTTPRedirection::ParseLocation(std::u16string(location.begin(), location.end()),
                                                  u"/DevMgmt/x.xml", secure, address, uri),
                  S_OK);
        EXPECT_EQ(secure, c.secure);
        EXPECT_EQ(address, c.address);
        std::string line = "GET " + std::string(uri.begin(), uri.end()) + " HTTP/1.1";
        EXPECT_EQ(line, c.requestLine);
    }
}

// All cases run on the main connection, one scripted answer per case in the same order; none of
// them creates a hop or adds to the redirection list.
TEST_F(RedirectionTest, RedirectionsThatAreNotFollowed) {
    struct Case {
        const char* what;
        std::string response;
        bool refuseConnection;
        HRESULT result;
        LONG status;
    } cases[] = {
        {"bare path", Moved(301, "/elsewhere"), false, Error_BadLocation, 301},
        {"no Location", Response("307 Temporary Redirect"), false, Error_NoLocation, 307},
        {"303", Response("303 See Other", "Location: http://10.0.0.7:8080/x\r\n"), false, S_OK, 303},
        {"no connection", Moved(301, "http://10.0.0.7:8080/x"), true, S_OK, 301},
    };
    Script steps;
    for (const Case& c : cases) steps.push_back({{c.response}});
    Scripts({steps});
    for (const Case& c : cases) {
        // Makes NextHop return null, as if the new connection could not be made; the client then
        // keeps the 301 and still returns S_OK.
        m_refuseConnections = c.refuseConnection;
        CHTTPNavigateParams params;
        EXPECT_EQ(Run(params, u"/x"), c.result) << c.what;
        EXPECT_EQ(m_client->GetStatusCode(), c.status) << c.what;
        EXPECT_EQ(Main()->Sessions(), 0) << c.what;
    }
    EXPECT_EQ(m_hops.size(), 1u);
    EXPECT_TRUE(Redirections().empty());
}

// kMaxRedirections + 2 scripts are queued, one more than a loop could use: with N as the limit,
// the main connection and N hops each answer 301, and the 301 from hop N is not followed.
TEST_F(RedirectionTest, ALoopEndsWithAClearError) {
    std::vector<Script> scripts;
    for (int i = 0; i <= CHTTPRedirection::kMaxRedirections + 1; ++i)
        scripts.push_back({{{Moved(301, "http://10.0.0.7:8080/loop")}}});
    Scripts(scripts);
    CHTTPNavigateParams params;
    EXPECT_EQ(Run(params, u"/loop"), Error_TooManyRedirections);
    EXPECT_EQ(m_client->GetStatusCode(), 301);
    // Only the N followed locations are listed; the last 301 is refused and its status is what the
    // client reports.
    EXPECT_EQ(Redirections().size(), size_t(CHTTPRedirection::kMaxRedirections));
    EXPECT_EQ(m_hops.size(), size_t(CHTTPRedirection::kMaxRedirections) + 1);
    for (const Hop& hop : m_hops) EXPECT_EQ(hop.channel->Sessions(), 0);
    EXPECT_EQ(m_client->GetDeviceConnection(), Main());
}

// Each case runs on a fresh fixture, and the main device always sends the challenge first, so the
// retry on the origin carries credentials before any redirect.
TEST_F(RedirectionTest, CredentialsStayWithTheirOrigin) {
    struct Case {
        const char* what;
        std::vector<std::string> locations;  // one per hop
        std::vector<bool> authorized;        // whether each hop's request carries credentials
    } cases[] = {
        {"same origin", {"http://10.0.0.7:8080/p"}, {true}},
        {"other port", {"http://10.0.0.7:9090/p"}, {false}},
        {"other host", {"http://10.0.0.8:8080/p"}, {false}},
        {"upgrade to https", {"https://10.0.0.7/p"}, {true}},
        {"https down to http", {"https://10.0.0.7/p", "http://10.0.0.7:8080/q"}, {true, false}},
        {"away and back", {"http://10.0.0.8:8080/p", "http://10.0.0.7:8080/q"}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework already ran SetUp, so the first case tears that fixture down and the
        // framework's own TearDown closes the last; m_hops is cleared because SetUp pushes the
        // main hop again.
        TearDown();
        m_hops.clear();
        SetUp();
        // Main: challenge, then a 307 to the first location; each hop redirects with 301 to the
        // next location, and the last one answers 200; "https down to http" makes two hops.
        std::vector<Script> scripts{{{{kBasicChallenge}}, {{Moved(307, c.locations[0])}}}};
        for (size_t i = 0; i < c.locations.size(); ++i)
            scripts.push_back({{{i + 1 < c.locations.size() ? Moved(301, c.locations[i + 1]) : kOk}}});
        Scripts(scripts);
        CHTTPNavigateParams params;
        params.SetUserName(u"admin");
        params.SetPassword(u"secret");
        ASSERT_EQ(Run(params, u"/x"), S_OK);
        EXPECT_EQ(m_client->GetStatusCode(), 200);
        // The main connection's second request is the retry that answers the challenge.
        EXPECT_EQ(RequestHeader(Requests(0)[1], "Authorization"), "Basic YWRtaW46c2VjcmV0");
        ASSERT_EQ(m_hops.size(), c.locations.size() + 1);
        for (size_t i = 0; i < c.locations.size(); ++i) {
            std::string header = RequestHeader(Requests(i + 1)[0], "Authorization");
            // "away and back" shows that once a hop drops the credentials they are not sent again,
            // even on returning to the origin.
            EXPECT_EQ(header != "<none>", c.authorized[i]) << "hop " << i + 1 << ": " << header;
        }
    }
}

// A location without a port leads to the port the new connection uses (8080 over TCP, 443 over
// HTTPS, which also takes 8080 and 8088 as 443), not to the scheme's default: the credentials
// follow where that is their origin, and only there.
TEST_F(RedirectionTest, CredentialsFollowThePortTheConnectionReallyUses) {
    struct Case {
        const char* what;
        const char16_t* first;               // the address the client's connection was given
        std::vector<std::string> locations;  // one per hop
        std::vector<bool> authorized;        // whether each hop's request carries credentials
    } cases[] = {
        {"port 80, location without port (goes to 8080)", u"127.0.0.1:80", {"http://127.0.0.1/p"}, {false}},
        {"default 8080, location without port", u"127.0.0.1", {"http://127.0.0.1/p"}, {true}},
        {"default 8080, location naming 80", u"127.0.0.1", {"http://127.0.0.1:80/p"}, {false}},
        {"8080 named, location without port", u"127.0.0.1:8080", {"http://127.0.0.1/p"}, {true}},
        {"IPv6, location without port", u"[::1]", {"http://[::1]/p"}, {true}},
        {"https 443, then https naming 8088 (goes to 443)", u"127.0.0.1",
         {"https://127.0.0.1/p", "https://127.0.0.1:8088/q"}, {true, true}},
        {"https 443, then https naming 8443", u"127.0.0.1",
         {"https://127.0.0.1/p", "https://127.0.0.1:8443/q"}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        m_hops.clear();
        SetUp();
        // Hops get the host and port a real connection would use, so a location without a port is
        // compared by the port actually reached, not by the scheme's default.
        m_realAddresses = true;
        const std::u16string first = RealAddress(false, c.first);
        ASSERT_FALSE(first.empty());
        Main()->Initialize(first.c_str());
        std::vector<Script> scripts{{{{kBasicChallenge}}, {{Moved(307, c.locations[0])}}}};
        for (size_t i = 0; i < c.locations.size(); ++i)
            scripts.push_back({{{i + 1 < c.locations.size() ? Moved(301, c.locations[i + 1]) : kOk}}});
        Scripts(scripts);
        CHTTPNavigateParams params;
        params.SetUserName(u"admin");
        params.SetPassword(u"secret");
        ASSERT_EQ(Run(params, u"/x"), S_OK);
        EXPECT_EQ(m_client->GetStatusCode(), 200);
        ASSERT_EQ(m_hops.size(), c.locations.size() + 1);
        for (size_t i = 0; i < c.locations.size(); ++i) {
            std::string header = RequestHeader(Requests(i + 1)[0], "Authorization");
            EXPECT_EQ(header != "<none>", c.authorized[i]) << "hop " << i + 1 << ": " << header;
        }
    }
}

TEST_F(RedirectionTest, AChallengeFromAnotherOriginIsNotAnswered) {
    // Hop 1 on port 9090 answers with its own challenge; its second scripted answer is never used
    // because the client does not retry there.
    Scripts({{{{kBasicChallenge}}, {{Moved(307, "http://10.0.0.7:9090/p")}}}, {{{kBasicChallenge}}, {{kOk}}}});
    m_client->SetUserName(u"admin");
    m_client->SetPassword(u"secret");
    CHTTPNavigateParams params;
    EXPECT_EQ(Run(params, u"/x"), S_OK);
    EXPECT_EQ(m_client->GetStatusCode(), 401);
    // Set by the answer to the main connection's challenge, not by the hop's.
    EXPECT_TRUE(params.TriedAuthenticating());
    ASSERT_EQ(m_hops.size(), 2u);
    std::vector<std::string> requests = Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(RequestHeader(requests[0], "Authorization"), "<none>");
    EXPECT_EQ(RequestLine(requests[0]), "GET /p HTTP/1.1");
    // The 9090 from the location reached the hop, which is why it counts as another origin.
    EXPECT_EQ(m_hops[1].channel->address, u"10.0.0.7:9090");
}

}  // namespace
