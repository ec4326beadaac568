// Whole exchanges that answer a 401: the one retry, its "Authorization" line, a refused password,
// and a Digest input too long to compute a response from.
#include "tests/iostack/auth/HopFixture.h"

#include "foundation/utils/Md5.h"

using namespace QVIOStack;
using namespace qvtest;

namespace {

// The tests use HopFixture's helpers as they are: Scripts, Run, Requests, RequestHeader,
// RequestLine, m_client and Main.
class AuthExchangeTest : public HopFixture {};

// A 200 reply with the body "page", served as the answer to a successful retry.
const std::string kOk = Response("200 OK", "", "page");

TEST_F(AuthExchangeTest, DigestRetryUsesTheTargetAsSent) {
    // The first reply is a Digest 401 whose quoted realm holds a comma, with two qop values and an
    // opaque; the second reply is kOk.
    Scripts({{{{Response("401 Unauthorized",
                         "WWW-Authenticate: Digest realm=\"dev, main\", nonce=\"abc\", qop=\"auth,auth-int\", "
                         "opaque=\"op\"\r\n",
                         "denied")}},
              {{kOk}}}});
    // With the root "/root", the target sent is "/root/DevMgmt/x.xml". The Digest uri and hash
    // must use this full target, not the path given to Run.
    m_client->SetRoot(u"/root");
    m_client->SetUserName(u"admin");
    m_client->SetPassword(u"secret");
    CHTTPNavigateParams params;
    ASSERT_EQ(Run(params, u"/DevMgmt/x.xml"), S_OK);
    EXPECT_EQ(m_client->GetStatusCode(), 200);
    EXPECT_TRUE(params.TriedAuthenticating());
    EXPECT_EQ(params.GetAuthScheme(), HTTPAuthScheme_DigestAuth);

    std::vector<std::string> requests = Requests(0);
    ASSERT_EQ(requests.size(), 2u);
    // The first request goes out with no credentials, and the second request is the retry.
    EXPECT_EQ(RequestHeader(requests[0], "Authorization"), "<none>");
    EXPECT_EQ(RequestLine(requests[1]), "GET /root/DevMgmt/x.xml HTTP/1.1");
    // The expected response is computed independently with the cnonce the params chose. It uses
    // qop "auth", picked over auth-int, together with method GET and count 00000001.
    QVUtils::MD5 expected(u"abc", params.GetCNonce(), u"admin", u"dev, main", u"secret", u"auth",
                          u"/root/DevMgmt/x.xml", u"GET", u"00000001");
    std::u16string cnonce = params.GetCNonce();
    // The whole header value is compared as one string, so the order of its parameters and their
    // quoting are checked too.
    EXPECT_EQ(RequestHeader(requests[1], "Authorization"),
              "Digest username=\"admin\", realm=\"dev, main\", nonce=\"abc\", uri=\"/root/DevMgmt/x.xml\", "
              "algorithm=MD5, qop=auth, nc=00000001, cnonce=\"" +
                  std::string(cnonce.begin(), cnonce.end()) + "\", response=\"" + expected.GetHexDigestA() +
                  "\", opaque=\"op\"");
    // Once the exchange has ended, the main hop must report no sessions still open.
    EXPECT_EQ(Main()->Sessions(), 0);
}

TEST_F(AuthExchangeTest, BasicRetryWithLongCredentialsIsOneHeaderLine) {
    Scripts({{{{Response("401 Unauthorized", "WWW-Authenticate: Basic realm=\"dev\"\r\n")}}, {{kOk}}}});
    CHTTPNavigateParams params;
    params.SetUserName(std::u16string(30, u'u').c_str());
    params.SetPassword(std::u16string(30, u'p').c_str());
    ASSERT_EQ(Run(params, u"/x"), S_OK);
    EXPECT_EQ(m_client->GetStatusCode(), 200);
    std::vector<std::string> requests = Requests(0);
    ASSERT_EQ(requests.size(), 2u);
    // 61 bytes of credentials: 84 characters, past the 76 after which a MIME line would break.
    std::string value = RequestHeader(requests[1], "Authorization");
    EXPECT_EQ(value.substr(0, 6), "Basic ");
    // The credentials are 30 + 1 + 30 = 61 bytes. Base64 turns them into 84 characters, and the 6
    // characters of "Basic " come first.
    EXPECT_EQ(value.size(), 6u + 84u);
    // The only blank line in the request is its very end, so the long value was not folded onto a
    // continuation line.
    EXPECT_EQ(requests[1].find("\r\n\r\n"), requests[1].size() - 4);
}

// Two challenges and kOk are scripted, but only one retry is made. The second 401 ends the
// exchange with status 401, and Run still returns S_OK.
TEST_F(AuthExchangeTest, WrongPasswordEndsWithTheSecond401AfterOneRetry) {
    const std::string challenge = Response("401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
    Scripts({{{{challenge}}, {{challenge}}, {{kOk}}}});
    CHTTPNavigateParams params;
    params.SetUserName(u"admin");
    params.SetPassword(u"wrong");
    EXPECT_EQ(Run(params, u"/x"), S_OK);
    EXPECT_EQ(m_client->GetStatusCode(), 401);
    EXPECT_TRUE(params.TriedAuthenticating());
    EXPECT_EQ(Requests(0).size(), 2u);
    EXPECT_EQ(Main()->Sessions(), 0);
}

TEST_F(AuthExchangeTest, UnansweredChallengesEndTheExchange) {
    // Neither challenge can be answered: Negotiate is never answered, and Basic is refused without
    // parameters. Each run therefore sends one request and keeps 401, which makes two requests
    // across both runs.
    Scripts({{{{Response("401 Unauthorized", "WWW-Authenticate: Negotiate abc\r\n")}},
              {{Response("401 Unauthorized", "WWW-Authenticate: Basic\r\n")}},
              {{kOk}}}});
    for (int i = 0; i < 2; ++i) {
        CHTTPNavigateParams params;
        params.SetUserName(u"admin");
        EXPECT_EQ(Run(params, u"/x"), S_OK);
        EXPECT_EQ(m_client->GetStatusCode(), 401);
        EXPECT_EQ(params.GetAuthScheme(), HTTPAuthScheme_None);
    }
    EXPECT_EQ(Requests(0).size(), 2u);
}

TEST_F(AuthExchangeTest, ADigestInputTooLongFailsTheRetryWithoutSendingIt) {
    // A nonce of 1100 characters is over the Digest limit, which AuthenticationTest places between
    // 1023 (accepted) and 1024 (refused). The retry therefore fails with Error_InvalidArg before
    // it is sent.
    std::string nonce(1100, 'n');
    Scripts({{{{Response("401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"" + nonce + "\"\r\n")}},
              {{kOk}}}});
    CHTTPNavigateParams params;
    params.SetUserName(u"admin");
    EXPECT_EQ(Run(params, u"/x"), Error_InvalidArg);
    EXPECT_EQ(Requests(0).size(), 1u);
    EXPECT_EQ(Main()->Sessions(), 0);
}

}  // namespace

namespace {

// The challenges of one 401 (each string one header line), and what the retry answers: the scheme
// and nonce its "Authorization" carries, or no retry at all.
TEST_F(AuthExchangeTest, TheStrongestChallengeOfferedIsAnswered) {
    // The rules these cases check: a Digest with MD5, in any case and quoted or not, wins over
    // Basic whatever the order of lines or values. A Digest with SHA-256 or MD5-sess is passed
    // over, so Basic is answered if it is offered and nothing otherwise.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        const char* answer;  // how the retry's "Authorization" opens; null: no retry
        const char* nonce;   // the Digest nonce it carries
    } cases[] = {
        {"Basic line, then Digest line",
         {"Basic realm=\"dev\"", "Digest realm=\"dev\", nonce=\"d1\", qop=\"auth\""}, "Digest ", "d1"},
        {"Digest line, then Basic line",
         {"Digest realm=\"dev\", nonce=\"d2\", qop=\"auth\"", "Basic realm=\"dev\""}, "Digest ", "d2"},
        {"both in one value, Basic first",
         {"Basic realm=\"a, b\", Digest realm=\"dev\", nonce=\"d3\", qop=\"auth\""}, "Digest ", "d3"},
        {"both in one value, Digest first",
         {"Digest realm=\"dev\", nonce=\"d4\", Basic realm=\"dev\""}, "Digest ", "d4"},
        {"algorithm MD5 in another case and quoted",
         {"Basic realm=\"dev\"", "Digest realm=\"dev\", nonce=\"d5\", algorithm=\"md5\""}, "Digest ", "d5"},
        {"SHA-256 first, then MD5",
         {"Digest realm=\"dev\", nonce=\"s6\", algorithm=SHA-256, Digest realm=\"dev\", nonce=\"d6\", algorithm=MD5"},
         "Digest ", "d6"},
        {"SHA-256 beside Basic", {"Digest realm=\"dev\", nonce=\"s7\", algorithm=SHA-256", "Basic realm=\"dev\""},
         "Basic ", nullptr},
        {"MD5-sess beside Basic, one value", {"Digest realm=\"dev\", nonce=\"s8\", algorithm=MD5-sess, Basic realm=x"},
         "Basic ", nullptr},
        {"SHA-256 only", {"Digest realm=\"dev\", nonce=\"s9\", algorithm=SHA-256"}, nullptr, nullptr},
        {"MD5-sess only", {"Digest realm=\"dev\", nonce=\"s10\", algorithm=\"MD5-sess\""}, nullptr, nullptr},
        {"Negotiate and NTLM only", {"Negotiate", "NTLM"}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case tears down and rebuilds the fixture, clearing its hops in between, so one
        // case's scripts, sessions and recorded requests never reach the next.
        TearDown();
        m_hops.clear();
        SetUp();
        std::string headers;
        // Each string of the case becomes its own WWW-Authenticate header line.
        for (const std::string& line : c.lines) headers += "WWW-Authenticate: " + line + "\r\n";
        Scripts({{{{Response("401 Unauthorized", headers)}}, {{kOk}}}});
        CHTTPNavigateParams params;
        params.SetUserName(u"admin");
        params.SetPassword(u"secret");
        ASSERT_EQ(Run(params, u"/x"), S_OK);
        std::vector<std::string> requests = Requests(0);
        // With no scheme it can answer, the exchange stops at the first reply: status 401 and a
        // single request.
        if (!c.answer) {
            EXPECT_EQ(m_client->GetStatusCode(), 401);
            EXPECT_EQ(requests.size(), 1u);
            continue;
        }
        EXPECT_EQ(m_client->GetStatusCode(), 200);
        ASSERT_EQ(requests.size(), 2u);
        const std::string value = RequestHeader(requests[1], "Authorization");
        EXPECT_EQ(value.substr(0, std::string(c.answer).size()), c.answer) << value;
        if (c.nonce) {
            EXPECT_NE(value.find("nonce=\"" + std::string(c.nonce) + "\""), std::string::npos) << value;
        }
    }
}

}  // namespace
