// Exchanges with a scripted device over a stream pair: the request text byte for byte, bodies
// the caller is not given consumed before an exchange that skips the drain, statuses without a
// body that are not waited for, the 401 retry, argument errors and the busy retry of a session.
#include "iostack/HTTPClient.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"

#include "platform/clock.h"
#include "tests/iostack/support/StreamChannel.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

using namespace QVIOStack;
using qvtest::ScriptedPeer;

namespace {

// A whole 200 response whose Content-Length of 5 matches the five body bytes; each test that
// scripts it after another answer checks that the later exchange reads this text and not bytes
// left from the earlier response.
const std::string kClean = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nclean";

// The client talks through a CStreamChannel on one end of a stream pair, and a ScriptedPeer
// answers on the other end once a test calls Script; until then the fixture still holds the peer's
// handle.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        HANDLE ours = INVALID_HANDLE_VALUE;
        ASSERT_TRUE(plat::io::CreateStreamPair(&ours, &m_peerHandle));
        m_channel = new qvtest::CStreamChannel(ours, 3000);
        m_channel->AddRef();
        m_client = static_cast<CHTTPClient*>(CHTTPClientFactory::CreateHTTPClient(m_channel));
    }
    // Hanging up first lets a peer that is still reading end, so Join returns; the peer handle is
    // closed here only when no ScriptedPeer was made from it. The client goes before the channel
    // it was created over.
    void TearDown() override {
        m_channel->Hangup();
        if (m_peer) m_peer->Join();
        else CloseHandle(m_peerHandle);
        m_client->Dispose();
        m_channel->Dispose();
    }
    // Each step answers one request in turn, as the request counts checked below show (five steps,
    // five requests).
    void Script(std::vector<ScriptedPeer::Step> steps) {
        m_peer = std::make_unique<ScriptedPeer>(m_peerHandle, std::move(steps));
    }
    // Sets the URI and method on the caller's parameters and navigates with no progress; the
    // parameters stay with the caller after the call.
    HRESULT Run(CHTTPNavigateParams& params, const char16_t* uri, LONG method = HTTPRequestMethod_GET) {
        params.SetURI(uri);
        params.SetHTTPRequestMethod(method);
        return m_client->Navigate(&params, nullptr);
    }
    // A length of 0xFFFFFFFF is taken as no known length, so bytes are copied only for a real
    // length.
    std::string Content() {
        const BYTE* data = m_client->GetContent();
        ULONG length = m_client->GetContentLength();
        return data && length != 0xFFFFFFFF ? std::string(reinterpret_cast<const char*>(data), length) : "";
    }

    qvtest::ScopedRoot m_root;
    HANDLE m_peerHandle = INVALID_HANDLE_VALUE;
    qvtest::CStreamChannel* m_channel = nullptr;
    CHTTPClient* m_client = nullptr;
    std::unique_ptr<ScriptedPeer> m_peer;
};

// The HOST value comes from the channel's host and port: "fe80::1%4" with "8080" loses its "%4"
// and gains brackets, giving "[fe80::1]:8080"; an empty port drops the colon, and an empty host
// leaves the value empty.
TEST_F(ExchangeTest, RequestTextByteForByte) {
    struct HostCase {
        const char16_t* host;
        const char16_t* port;
        const char* expected;  // the HOST line's value
    } hosts[] = {
        {u"fe80::1%4", u"8080", "[fe80::1]:8080"},
        {u"fe80::1%4", u"", "[fe80::1]"},
        {u"192.168.0.10", u"8080", "192.168.0.10:8080"},
        {u"", u"8080", ""},
    };
    const std::string noContent = "HTTP/1.1 204 No Content\r\n\r\n";
    // One 204 per request, four GETs and the POST; a 204 has no body, so each exchange ends at the
    // blank line.
    Script({{{noContent}}, {{noContent}}, {{noContent}}, {{noContent}}, {{noContent}}});
    // The root is put before every URI, so "/DevMgmt/DiscoveryTree.xml" goes out as
    // "/root/DevMgmt/DiscoveryTree.xml".
    m_client->SetRoot(u"/root");
    for (const HostCase& h : hosts) {
        m_channel->host = h.host;
        m_channel->port = h.port;
        CHTTPNavigateParams params;
        params.SetFlags(HTTPNavigateFlag_NoDrain);
        ASSERT_EQ(Run(params, u"/DevMgmt/DiscoveryTree.xml"), S_OK);
    }
    // A POST with a body: counted body lines first, then the extra headers in ordinal name order.
    CHTTPNavigateParams post;
    const char body[] = "<x/>";
    post.SetData(body);
    // False marks the length as known; BodiesAndTheirHeaderLines passes true and gets no
    // Content-Length line.
    post.SetDataLength(4, false);
    post.SetDataType(u"text/xml");
    post.SetFlags(HTTPNavigateFlag_NoDrain);
    // Given as If-None-Match then Accept, they go out as Accept, HOST, If-None-Match, because "H"
    // sorts before "I" in ordinal order.
    post.SetExtraHeaders(u"If-None-Match: \"e1\"\r\nAccept: */*");
    m_channel->host = u"10.1.2.3";
    m_channel->port = u"";
    ASSERT_EQ(Run(post, u"/Scan/Jobs", HTTPRequestMethod_POST), S_OK);
    // The peer must finish before its recorded requests are complete.
    m_channel->Hangup();
    m_peer->Join();

    auto requests = m_peer->Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(requests[i], std::string("GET /root/DevMgmt/DiscoveryTree.xml HTTP/1.1\r\nHOST: ") +
                                   hosts[i].expected + "\r\n\r\n");
    EXPECT_EQ(requests[4],
              "POST /root/Scan/Jobs HTTP/1.1\r\nContent-Length: 4\r\nContent-Type: text/xml\r\n"
              "Accept: */*\r\nHOST: 10.1.2.3\r\nIf-None-Match: \"e1\"\r\n\r\n<x/>");
}

// The second exchange skips the drain, so any byte of the first response left unread would be
// taken as the start of the second response, and its content would not be "clean".
TEST_F(ExchangeTest, UndeliveredBodiesAreConsumedBeforeAnExchangeThatSkipsTheDrain) {
    struct Case {
        const char* name;
        LONG method;
        std::vector<std::string> pieces;
        LONG status;
        // HEAD, 204 and 304 get no body whatever their headers announce.
        bool waitsForNothing;  // no body by HTTP's rules: the exchange must not wait for one
    } cases[] = {
        {"404 with a body", HTTPRequestMethod_GET,
         {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot ", "here!"}, 404, false},
        {"401 with a body", HTTPRequestMethod_GET,
         {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\n", "denied"}, 401, false},
        {"500 chunked", HTTPRequestMethod_GET,
         {"HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n4\r\noops\r\n", "0\r\n\r\n"}, 500, false},
        {"200 chunked, final CR LF", HTTPRequestMethod_GET,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n", "\r\n"}, 200, false},
        {"201 with a body", HTTPRequestMethod_POST,
         {"HTTP/1.1 201 Created\r\nLocation: /Jobs/1\r\nContent-Length: 4\r\n\r\n", "made"}, 201, false},
        {"HEAD answered chunked", HTTPRequestMethod_HEAD,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}, 200, true},
        {"204 with a length", HTTPRequestMethod_GET, {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"}, 204,
         true},
        {"304 with a length", HTTPRequestMethod_GET,
         {"HTTP/1.1 304 Not Modified\r\nContent-Length: 120\r\n\r\n"}, 304, true},
    };
    // Each case's response is followed by kClean, matching the two requests the loop sends per
    // case.
    std::vector<ScriptedPeer::Step> script;
    for (const Case& c : cases) {
        script.push_back({c.pieces});
        script.push_back({{kClean}});
    }
    // A read that waited for a body would wait a minute.
    m_channel->SetReadTimeout(60000);
    Script(script);
    const char body[] = "{}";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHTTPNavigateParams first;
        if (c.method == HTTPRequestMethod_POST) {
            first.SetData(body);
            first.SetDataLength(2, false);
        }
        // Wall time is measured, since the wait would happen in a real read on the stream.
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Run(first, u"/first", c.method), S_OK);
        EXPECT_EQ(m_client->GetStatusCode(), c.status);
        if (c.waitsForNothing) {  // far under the read timeout
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30000));
        }
        CHTTPNavigateParams second;
        second.SetFlags(HTTPNavigateFlag_NoDrain);
        ASSERT_EQ(Run(second, u"/second"), S_OK);
        EXPECT_EQ(m_client->GetStatusCode(), 200);
        EXPECT_EQ(Content(), "clean");
    }
}

// The 401 carries a body "denied" and the 200 carries "page"; only "page" may reach the buffer and
// the content callback, and the peer must see exactly two requests.
TEST_F(ExchangeTest, BodyOfAnAnsweredChallengeNeverReachesTheCallersBuffer) {
    Script({{{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\ndenied"}},
            {{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npage"}}});
    std::vector<BYTE> room(64, 0);
    ContentBuffer buffer{room.data(), ULONG(room.size()), 0};
    CHTTPNavigateParams params;
    params.SetContentBuffer(&buffer);
    // Plays the challenge reading of the authentication code: the 401 header sets a scheme, so
    // the client answers it with a second request.
    params.SetReadStatusParam(&params);
    params.SetReadStatusCallback([](const BYTE* data, ULONG count, void* param) {
        auto* p = static_cast<CHTTPNavigateParams*>(param);
        // The scheme is set only before any attempt, so a 401 after the retry is not answered
        // again.
        if (std::string(reinterpret_cast<const char*>(data), count).find(" 401 ") != std::string::npos &&
            !p->TriedAuthenticating())
            p->SetAuthScheme(HTTPAuthScheme_Basic);
    });
    int contentCalls = 0;
    params.SetReadContentParam(&contentCalls);
    params.SetReadContentCallback([](ContentBuffer*, void* param) {
        ++*static_cast<int*>(param);
        return true;
    });
    ASSERT_EQ(Run(params, u"/page"), S_OK);
    EXPECT_EQ(m_client->GetStatusCode(), 200);
    EXPECT_EQ(std::string(room.begin(), room.begin() + buffer.ulUsed), "page");
    EXPECT_EQ(contentCalls, 1);
    EXPECT_TRUE(params.TriedAuthenticating());
    m_channel->Hangup();
    m_peer->Join();
    EXPECT_EQ(m_peer->Requests().size(), 2u);
}

TEST_F(ExchangeTest, BodiesAndTheirHeaderLines) {
    Script({{{"HTTP/1.1 204 No Content\r\n\r\n"}}, {{"HTTP/1.1 204 No Content\r\n\r\n"}}});
    // Every byte handed to the send-status callback is collected, so the checks below see the
    // whole request exactly as written.
    std::string sent;
    auto collect = [](const BYTE* data, ULONG count, void* param) {
        static_cast<std::string*>(param)->append(reinterpret_cast<const char*>(data), count);
    };
    // Length unknown: a Content-Type line, no Content-Length line, and the body is still sent.
    CHTTPNavigateParams unknown;
    const char body[] = "abcdef";
    unknown.SetData(body);
    // With the length unknown, the request carries an empty Content-Type, since no data type is
    // set, and no Content-Length, yet all six body bytes follow the head.
    unknown.SetDataLength(6, true);
    unknown.SetSendStatusParam(&sent);
    unknown.SetSendStatusCallback(collect);
    ASSERT_EQ(Run(unknown, u"/u", HTTPRequestMethod_PUT), S_OK);
    EXPECT_EQ(sent, "PUT /u HTTP/1.1\r\nContent-Type: \r\nHOST: 10.0.0.7:8080\r\n\r\nabcdef");
    // Data of length 0: "Content-Length: 0" and no body.
    sent.clear();
    CHTTPNavigateParams empty;
    empty.SetData(body);
    // Length 0 with six bytes of data: "Content-Length: 0" goes out and none of the data does.
    empty.SetDataLength(0, false);
    empty.SetSendStatusParam(&sent);
    empty.SetSendStatusCallback(collect);
    ASSERT_EQ(Run(empty, u"/e", HTTPRequestMethod_PUT), S_OK);
    EXPECT_EQ(sent, "PUT /e HTTP/1.1\r\nContent-Length: 0\r\nContent-Type: \r\nHOST: 10.0.0.7:8080\r\n\r\n");
}

// A body written apart from its head would wait for the device's acknowledgement of the head
// (Nagle on our side, a delayed acknowledgement on the device's): the head and a small body are
// one write, and a large body's start goes with the head; the device gets every byte in order.
TEST_F(ExchangeTest, TheHeadAndTheBodyGoInOneWrite) {
    // For each size the test checks two things: if the head and body fit within kSendCoalesceBytes
    // they go in one write, or else the first write is exactly kSendCoalesceBytes long.
    const size_t bodies[] = {1, 1191, 200000};
    Script(std::vector<ScriptedPeer::Step>(std::size(bodies), {{"HTTP/1.1 204 No Content\r\n\r\n"}}));
    for (size_t size : bodies) {
        std::string body(size, '\0');
        // Bytes cycle through "a" to "z", so a byte out of order changes the joined text.
        for (size_t i = 0; i < size; ++i) body[i] = char('a' + i % 26);
        std::vector<std::string> writes;
        CHTTPNavigateParams params;
        params.SetFlags(HTTPNavigateFlag_NoDrain);
        params.SetData(body.data());
        params.SetDataLength(ULONG(size), false);
        params.SetSendStatusParam(&writes);
        // One entry per write, so the count and size of the writes can be checked.
        params.SetSendStatusCallback([](const BYTE* data, ULONG count, void* param) {
            static_cast<std::vector<std::string>*>(param)->emplace_back(reinterpret_cast<const char*>(data), count);
        });
        ASSERT_EQ(Run(params, u"/Scan/Jobs", HTTPRequestMethod_POST), S_OK) << size;
        ASSERT_FALSE(writes.empty());
        const std::string head = "POST /Scan/Jobs HTTP/1.1\r\nContent-Length: " + std::to_string(size) +
                                 "\r\nContent-Type: \r\nHOST: 10.0.0.7:8080\r\n\r\n";
        std::string sent;
        for (const std::string& w : writes) sent += w;
        EXPECT_EQ(sent, head + body) << size;
        if (head.size() + size <= CHTTPClient::kSendCoalesceBytes)
            EXPECT_EQ(writes.size(), 1u) << size;
        else
            EXPECT_EQ(writes[0].size(), size_t(CHTTPClient::kSendCoalesceBytes)) << size;
    }
    m_channel->Hangup();
    m_peer->Join();
    const std::vector<std::string> requests = m_peer->Requests();
    ASSERT_EQ(requests.size(), std::size(bodies));
    // The body is what follows the blank line: the request's size, minus the blank line's
    // position, minus its 4 bytes, must be 200000.
    EXPECT_EQ(requests[2].size() - requests[2].find("\r\n\r\n") - 4, 200000u);
}

// A null parameter object, a method the client refuses and an empty URI, given both ways, each
// return Error_InvalidArg. None opens the channel, and the last response's status and content stay
// as they were.
TEST_F(ExchangeTest, ArgumentErrorsWriteNothingAndKeepTheLastResponse) {
    Script({{{kClean}}});
    CHTTPNavigateParams params;
    ASSERT_EQ(Run(params, u"/x"), S_OK);
    int opens = m_channel->openCalls;
    EXPECT_EQ(m_client->Navigate(static_cast<IHTTPNavigateParams*>(nullptr), nullptr), Error_InvalidArg);
    EXPECT_EQ(m_client->GetStatusCode(), 200);
    EXPECT_EQ(Content(), "clean");
    CHTTPNavigateParams badMethod;
    EXPECT_EQ(Run(badMethod, u"/x", 5), Error_InvalidArg);
    CHTTPNavigateParams noUri;
    EXPECT_EQ(Run(noUri, u""), Error_InvalidArg);
    EXPECT_EQ(m_client->Navigate(u"", HTTPRequestMethod_GET, nullptr), Error_InvalidArg);
    EXPECT_EQ(m_channel->openCalls, opens);
    EXPECT_EQ(m_channel->Sessions(), 0);
}

// During Navigate the client's user name and password are written over the ones in the parameters,
// which still hold them after the call.
TEST_F(ExchangeTest, ClientCredentialsReplaceTheParameters) {
    Script({{{kClean}}});
    m_client->SetUserName(u"admin");
    m_client->SetPassword(u"pw");
    CHTTPNavigateParams params;
    params.SetUserName(u"other");
    params.SetPassword(u"x");
    ASSERT_EQ(Run(params, u"/x"), S_OK);
    EXPECT_EQ(std::u16string(params.GetUserNameW()), u"admin");
    EXPECT_EQ(std::u16string(params.GetPassword()), u"pw");
}

// The status, raw header and content are set directly, with no exchange. The content type is found
// under the lowercase "content-type", GetHeader returns the text unchanged, and
// SetContent(nullptr, 0) clears the content.
TEST_F(ExchangeTest, ResponseHandedInByAConnectionThatPerformsHTTP) {
    m_client->SetStatusCode(200);
    m_client->SetHeaders("HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\nETag: \"9\"\r\n\r\n");
    const BYTE body[] = {'<', 'a', '/', '>'};
    m_client->SetContent(body, 4);
    EXPECT_EQ(m_client->GetStatusCode(), 200);
    EXPECT_EQ(std::u16string(m_client->GetContentType()), u"text/xml");
    EXPECT_EQ(m_client->GetContentLength(), 4u);
    EXPECT_EQ(Content(), "<a/>");
    EXPECT_EQ(std::string(m_client->GetHeader()), "HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\nETag: \"9\"\r\n\r\n");
    m_client->SetContent(nullptr, 0);
    EXPECT_EQ(m_client->GetContent(), nullptr);
    std::list<std::u16string> redirections;
    EXPECT_FALSE(m_client->GetRedirections(redirections));
}

TEST_F(ExchangeTest, BusyChannelRetryAcrossTheTickWrap) {
    // The virtual tick count starts 512 ms below the 32-bit wrap (0x100000000 - 0xFFFFFE00 =
    // 0x200), so the 1000 ms of busy time passes through zero.
    plat::clock::VirtualClock clock(0xFFFFFE00ull);
    m_channel->busy = true;
    m_channel->busyFrom = GetTickCount();
    m_channel->busyFor = 1000;
    // A timeout of 0 allows a single open and no retry.
    EXPECT_EQ(m_client->OpenSession(nullptr, 0), Error_DeviceBusy);
    EXPECT_EQ(m_channel->openCalls, 1);
    m_channel->openCalls = 0;
    EXPECT_EQ(m_client->OpenSession(nullptr, 3000), S_OK);  // frees after 1 s: five 200 ms pauses
    // The first open plus one after each of five 200 ms pauses makes six; the sixth, at 1000 ms,
    // finds the channel free.
    EXPECT_EQ(m_channel->openCalls, 6);
    EXPECT_EQ(m_client->CloseSession(), S_OK);
    m_channel->busyFrom = GetTickCount();
    m_channel->openCalls = 0;
    // With 500 ms allowed, opens happen at 0, 200 and 400 ms; another pause would pass 500 ms, so
    // there are three opens and the channel is still busy.
    EXPECT_EQ(m_client->OpenSession(nullptr, 500), Error_DeviceBusy);
    EXPECT_EQ(m_channel->openCalls, 3);
}

}  // namespace
