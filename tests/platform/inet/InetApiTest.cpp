// The WinINet functions over plain HTTP against a canned-answer peer: handles, headers on the
// wire, response queries and their buffer rules, body framings, reads, options, failures and the
// close from another thread that ends a blocked call.
#include "tests/iostack/tcp/LoopbackServer.h"
#include "tests/platform/inet/BlockedCall.h"
#include "tests/platform/inet/ScriptedServer.h"
#include "tests/support/ScopedRoot.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

using namespace qvtest;

namespace {

using Answer = ScriptedServer::Answer;

// A complete answer whose 2-byte body hi is framed by Content-Length.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";

// A session, a connection and a request on 127.0.0.1:port, closed at the end.
struct Exchange {
    // Each handle is opened from the one before it; the destructor closes request, connect, then
    // session, skipping any left null, so a test that closes request itself must null it first.
    HINTERNET session = nullptr;
    HINTERNET connect = nullptr;
    HINTERNET request = nullptr;

    explicit Exchange(int port, const WCHAR* verb = u"GET", const WCHAR* object = u"/x", DWORD flags = 0,
                      const WCHAR* host = u"127.0.0.1") {
        session = InternetOpenW(u"ZQ", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        connect = InternetConnectW(session, host, INTERNET_PORT(port), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        request = HttpOpenRequestW(connect, verb, object, nullptr, nullptr, nullptr, flags, 1);
    }
    ~Exchange() {
        if (request) InternetCloseHandle(request);
        if (connect) InternetCloseHandle(connect);
        if (session) InternetCloseHandle(session);
    }
    // ASSERT in a void helper returns from the helper only: the failure is recorded but the test
    // goes on.
    void SetTimeout(DWORD option, DWORD ms) { ASSERT_TRUE(InternetSetOptionW(request, option, &ms, sizeof(ms))); }
    bool Send() { return HttpSendRequestW(request, nullptr, 0, nullptr, 0) != FALSE; }
    // The whole body with InternetReadFile in reads of `piece` bytes.
    std::string Body(DWORD piece = 4096) {
        // Reads until a read of 0 bytes ends the body; a failed read appends <error N> from
        // GetLastError, so a test can compare data and failure in one string.
        std::string body;
        std::string buffer(piece, '\0');
        for (;;) {
            DWORD read = 0;
            if (!InternetReadFile(request, buffer.data(), piece, &read))
                return body + "<error " + std::to_string(GetLastError()) + ">";
            if (read == 0) return body;
            body.append(buffer, 0, read);
        }
    }
};

std::u16string QueryW(HINTERNET request, DWORD level) {
    // The first call must fail with ERROR_INSUFFICIENT_BUFFER and give the size in bytes with the
    // terminator; the second gives it without, so for 201 the sizes are 8 then 6, and 3 characters
    // are kept.
    DWORD size = 0;
    if (HttpQueryInfoW(request, level, nullptr, &size, nullptr) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return u"<no size>";
    std::u16string text(size / 2, u'\0');
    if (!HttpQueryInfoW(request, level, text.data(), &size, nullptr)) return u"<failed>";
    text.resize(size / 2);
    return text;
}

// Each test gets its own ScopedRoot, built before the test body and destroyed after it.
class InetApiTest : public ::testing::Test {
protected:
    ScopedRoot m_root;
};

// Port 80 is never contacted: nothing is sent on these handles.
TEST_F(InetApiTest, HandlesAreCheckedByKindAndClosedWithTheirParent) {
    HINTERNET session = InternetOpenW(u"ZQ", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    HINTERNET connect = InternetConnectW(session, u"127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connect, nullptr);
    HINTERNET request = HttpOpenRequestW(connect, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    ASSERT_NE(request, nullptr);

    // A call given a handle of the wrong kind fails with ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
    EXPECT_EQ(InternetConnectW(request, u"h", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    EXPECT_FALSE(HttpSendRequestW(connect, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    EXPECT_EQ(HttpOpenRequestW(session, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    // An FTP connection and a proxy session are both refused; only their failure is checked, not a
    // code.
    EXPECT_EQ(InternetConnectW(session, u"h", 21, nullptr, nullptr, INTERNET_SERVICE_FTP, 0, 0), nullptr);
    EXPECT_EQ(InternetOpenW(u"ZQ", INTERNET_OPEN_TYPE_PROXY, u"proxy:8080", nullptr, 0), nullptr);
    // Nothing has been received yet.
    DWORD read = 0;
    char byte;
    // Reading before any send is a state error, not a handle error.
    EXPECT_FALSE(InternetReadFile(request, &byte, 1, &read));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INCORRECT_HANDLE_STATE));

    // Closing the session closes what was opened from it; a closed handle is unknown.
    EXPECT_TRUE(InternetCloseHandle(session));
    for (HINTERNET gone : {session, connect, request}) {
        EXPECT_FALSE(InternetCloseHandle(gone));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    EXPECT_FALSE(HttpSendRequestW(request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(InternetCloseHandle(nullptr));
}

// Each case opens a fresh request from the shared connection, so one case's headers never leak
// into the next.
TEST_F(InetApiTest, AddedHeadersFollowTheModifiers) {
    HINTERNET session = InternetOpenW(u"ZQ", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connect = InternetConnectW(session, u"127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    struct Case {
        const char16_t* text;
        DWORD modifiers;
        BOOL ok;
        DWORD error;
        const char16_t* value;  // of X-A afterwards (request headers); null = absent
    };
    // Each case starts from a request that has "X-A: one".
    const Case cases[] = {
        {u"X-A: two\r\n", HTTP_ADDREQ_FLAG_COALESCE, TRUE, 0, u"one, two"},
        {u"X-A: two\r\n", HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON, TRUE, 0, u"one; two"},
        {u"X-A: two\r\n", HTTP_ADDREQ_FLAG_REPLACE, TRUE, 0, u"two"},
        {u"X-A:\r\n", HTTP_ADDREQ_FLAG_REPLACE, TRUE, 0, nullptr},
        {u"X-B: two\r\n", HTTP_ADDREQ_FLAG_REPLACE, FALSE, ERROR_HTTP_HEADER_NOT_FOUND, u"one"},
        {u"X-A: two\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW, FALSE, ERROR_HTTP_HEADER_ALREADY_EXISTS, u"one"},
        {u"X-A: two\r\n", HTTP_ADDREQ_FLAG_ADD, TRUE, 0, u"one"},  // a second line; the first is found first
        {u"X-A: two\r\nX-B: b", HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD, TRUE, 0, u"two"},
        // Line breaks inside a line would smuggle another header: refused, nothing added.
        {u"X-A: two\rX-Evil: 1\r\n", HTTP_ADDREQ_FLAG_REPLACE, FALSE, ERROR_INVALID_PARAMETER, u"one"},
        {u"X-A: two\nX-Evil: 1", HTTP_ADDREQ_FLAG_REPLACE, FALSE, ERROR_INVALID_PARAMETER, u"one"},
        {u"X-A: two\r\n\nX-Evil: 1", HTTP_ADDREQ_FLAG_REPLACE, FALSE, ERROR_INVALID_PARAMETER, u"one"},
        {u"X-A: two\r\nX-Evil\r\n", HTTP_ADDREQ_FLAG_REPLACE, FALSE, ERROR_HTTP_INVALID_HEADER, u"one"},
    };
    // An empty value with REPLACE removes the header, REPLACE on a missing name fails, and REPLACE
    // | ADD replaces X-A and adds X-B even without a trailing CRLF.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).c_str());
        HINTERNET request = HttpOpenRequestW(connect, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
        // DWORD(-1) as the length has the text read up to its terminator.
        ASSERT_TRUE(HttpAddRequestHeadersW(request, u"X-A: one\r\n", DWORD(-1), HTTP_ADDREQ_FLAG_ADD));
        EXPECT_EQ(HttpAddRequestHeadersW(request, c.text, DWORD(-1), c.modifiers), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        // For HTTP_QUERY_CUSTOM the buffer carries the name in and the value out; size comes back
        // in bytes without the terminator, hence size / 2 characters.
        WCHAR value[64] = u"X-A";
        DWORD size = sizeof(value);
        BOOL found =
            HttpQueryInfoW(request, HTTP_QUERY_CUSTOM | HTTP_QUERY_FLAG_REQUEST_HEADERS, value, &size, nullptr);
        if (c.value) {
            ASSERT_TRUE(found);
            EXPECT_EQ(std::u16string(value, size / 2), c.value);
        } else {
            EXPECT_FALSE(found);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_HTTP_HEADER_NOT_FOUND));
        }
        // Whatever the case, no X-Evil header may have been created.
        WCHAR evil[64] = u"X-Evil";
        size = sizeof(evil);
        EXPECT_FALSE(
            HttpQueryInfoW(request, HTTP_QUERY_CUSTOM | HTTP_QUERY_FLAG_REQUEST_HEADERS, evil, &size, nullptr));
        InternetCloseHandle(request);
    }
    // The request line cannot be broken either.
    EXPECT_EQ(HttpOpenRequestW(connect, nullptr, u"/a\r\nX-Evil: 1", nullptr, nullptr, nullptr, 0, 0), nullptr);
    // A space in the verb would split the request line just as CR LF in the object would.
    EXPECT_EQ(HttpOpenRequestW(connect, u"GET /x", nullptr, nullptr, nullptr, nullptr, 0, 0), nullptr);
    // CR LF in the agent would add a line after User-Agent, so the session itself is refused.
    EXPECT_EQ(InternetOpenW(u"ZQ\r\nX-Evil: 1", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0), nullptr);
    InternetCloseHandle(session);
}

TEST_F(InetApiTest, TheRequestOnTheWire) {
    ScriptedServer server({Answer{{{kOk}}}});
    // The space in the object must reach the wire as %20.
    Exchange x(server.Port(), u"POST", u"/scan/job 1");
    ASSERT_TRUE(HttpAddRequestHeadersW(x.request, u"X-A: 1\r\nX-B: b\r\n", DWORD(-1), HTTP_ADDREQ_FLAG_COALESCE));
    // COALESCE folds this value into the existing X-A line, which keeps its place before X-B.
    ASSERT_TRUE(HttpAddRequestHeadersW(x.request, u"X-A: 2", 6, HTTP_ADDREQ_FLAG_COALESCE));  // a length without "\r\n"
    char body[] = "data";
    // Headers passed to the send follow the added ones, and Content-Length comes from the 4
    // optional bytes; Host carries the port and User-Agent the agent given to InternetOpenW.
    ASSERT_TRUE(HttpSendRequestW(x.request, u"X-C: c\r\n", DWORD(-1), body, 4));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0],
              "POST /scan/job%201 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                  "\r\nUser-Agent: ZQ\r\nX-A: 1, 2\r\nX-B: b\r\nX-C: c\r\nContent-Length: 4\r\n\r\ndata");
    EXPECT_EQ(x.Body(), "hi");
}

TEST_F(InetApiTest, ResponseQueriesFollowTheWindowsBufferRules) {
    // An interim 100 answer comes first; only the 201 after it may be reported.
    const std::string answer =
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Made It\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\n"
        "Set-Cookie: b=2\r\nContent-Length: 5\r\n\r\nhello";
    ScriptedServer server({Answer{{{answer}}}});
    Exchange x(server.Port());
    DWORD size = 0;
    // Before the send there is no response to query.
    EXPECT_FALSE(HttpQueryInfoW(x.request, HTTP_QUERY_STATUS_CODE, nullptr, &size, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
    ASSERT_TRUE(x.Send());

    // The interim answer is skipped; the raw header of the final one, each line with "\r\n".
    const std::string raw = "HTTP/1.1 201 Made It\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\n"
                            "Set-Cookie: b=2\r\nContent-Length: 5\r\n\r\n";
    size = 0;
    EXPECT_FALSE(HttpQueryInfoA(x.request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The ANSI size asked for counts the terminating NUL: raw.size() + 1.
    EXPECT_EQ(size, raw.size() + 1);
    std::string text(size, '\0');
    size -= 1;  // one byte short
    // One byte short still fails and reports the full size again, which the next call then uses.
    EXPECT_FALSE(HttpQueryInfoA(x.request, HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &size, nullptr));
    EXPECT_EQ(size, raw.size() + 1);
    ASSERT_TRUE(HttpQueryInfoA(x.request, HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &size, nullptr));
    // On success size drops to the text length, with a NUL written just after it.
    EXPECT_EQ(size, raw.size());
    EXPECT_EQ(text.substr(0, size), raw);
    EXPECT_EQ(text[size], '\0');

    // Wide: sizes in bytes, the terminator counted only when asking.
    size = 0;
    EXPECT_FALSE(HttpQueryInfoW(x.request, HTTP_QUERY_STATUS_CODE, nullptr, &size, nullptr));
    // 8 bytes = (3 characters of 201 + terminator) * 2.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(QueryW(x.request, HTTP_QUERY_STATUS_CODE), u"201");
    EXPECT_EQ(QueryW(x.request, HTTP_QUERY_STATUS_TEXT), u"Made It");
    EXPECT_EQ(QueryW(x.request, HTTP_QUERY_CONTENT_TYPE), u"text/plain");
    EXPECT_EQ(QueryW(x.request, HTTP_QUERY_VERSION), u"HTTP/1.1");

    DWORD number = 0;
    size = sizeof(number);
    // FLAG_NUMBER returns the value as a DWORD with size 4.
    ASSERT_TRUE(HttpQueryInfoW(x.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &size, nullptr));
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(size, 4u);
    size = 2;
    // A 2-byte buffer is too small for the DWORD; size is set to the 4 it needs.
    EXPECT_FALSE(HttpQueryInfoW(x.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number, &size, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 4u);

    // Repeated headers by index; a custom name in the buffer; a missing header.
    DWORD index = 0;
    char cookie[32] = "Set-Cookie";
    size = sizeof(cookie);
    ASSERT_TRUE(HttpQueryInfoA(x.request, HTTP_QUERY_CUSTOM, cookie, &size, &index));
    EXPECT_EQ(std::string(cookie, size), "a=1");
    EXPECT_EQ(index, 1u);
    std::strcpy(cookie, "set-cookie");
    // size must be reset before each query because a success shrinks it to the value's length; the
    // name match ignores case.
    size = sizeof(cookie);
    ASSERT_TRUE(HttpQueryInfoA(x.request, HTTP_QUERY_CUSTOM, cookie, &size, &index));
    EXPECT_EQ(std::string(cookie, size), "b=2");
    size = sizeof(cookie);
    EXPECT_FALSE(HttpQueryInfoA(x.request, HTTP_QUERY_SET_COOKIE, cookie, &size, &index));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_HTTP_HEADER_NOT_FOUND));
    size = sizeof(cookie);
    // A header the answer lacks fails the same way.
    EXPECT_FALSE(HttpQueryInfoA(x.request, HTTP_QUERY_LOCATION, cookie, &size, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_HTTP_HEADER_NOT_FOUND));
    // The body is still readable after all the queries.
    EXPECT_EQ(x.Body(), "hello");
}

TEST_F(InetApiTest, BodiesInEveryFraming) {
    struct Case {
        const char* name;
        const WCHAR* verb;
        std::vector<AnswerStep> steps;
        std::string body;
    };
    // HEAD and 204 give an empty body despite their lengths; a body cut short, or a malformed
    // chunk, still delivers the bytes before the fault, then fails with the code in the string.
    const Case cases[] = {
        {"chunked in pieces", u"GET",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", 50}, {"lo\r\n6;x=y\r\n world\r\n", 50},
          {"0\r\nT: 1\r\n\r\n"}},
         "hello world"},
        {"until close", u"GET", {{"HTTP/1.0 200 OK\r\n\r\nuntil the end", 30}}, "until the end"},
        {"head request", u"HEAD", {{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}}, ""},
        {"no content", u"GET", {{"HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n"}}, ""},
        {"length cut short", u"GET", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}},
         "abc<error " + std::to_string(ERROR_INTERNET_CONNECTION_ABORTED) + ">"},
        {"broken chunk", u"GET", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcZZ"}},
         "abc<error " + std::to_string(ERROR_HTTP_INVALID_SERVER_RESPONSE) + ">"},
    };
    // Each case runs against its own server and reads in 3-byte pieces, so reads cross chunk and
    // step boundaries.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({Answer{c.steps}});
        Exchange x(server.Port(), c.verb);
        ASSERT_TRUE(x.Send()) << GetLastError();
        EXPECT_EQ(x.Body(3), c.body);
    }
}

TEST_F(InetApiTest, NoWaitReadsTakeWhatArrivedAndAvailabilityWaits) {
    // The body comes in two steps: abc with the head, def later.
    ScriptedServer server(
        {Answer{{{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc", 400}, {"def"}}}});
    Exchange x(server.Port());
    ASSERT_TRUE(x.Send());
    char buffer[256];
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof(buffers);
    buffers.lpvBuffer = buffer;
    buffers.dwBufferLength = 255;
    ASSERT_TRUE(InternetReadFileExA(x.request, &buffers, IRF_NO_WAIT, 0));
    EXPECT_EQ(std::string(buffer, buffers.dwBufferLength), "abc");
    // Nothing more has arrived: no bytes, and that is not the end.
    buffers.dwBufferLength = 255;
    ASSERT_TRUE(InternetReadFileExA(x.request, &buffers, IRF_NO_WAIT, 0));
    EXPECT_EQ(buffers.dwBufferLength, 0u);
    DWORD available = 0;
    // InternetQueryDataAvailable waits for def instead, so it reports 3 once the later step has
    // come.
    ASSERT_TRUE(InternetQueryDataAvailable(x.request, &available, 0, 0));
    EXPECT_EQ(available, 3u);
    // dwBufferLength is set again before each read because each read overwrites it with the count
    // read.
    buffers.dwBufferLength = 255;
    ASSERT_TRUE(InternetReadFileExA(x.request, &buffers, IRF_NO_WAIT, 0));
    EXPECT_EQ(std::string(buffer, buffers.dwBufferLength), "def");
    ASSERT_TRUE(InternetQueryDataAvailable(x.request, &available, 0, 0));
    // 0 available after the whole length means the end of the body.
    EXPECT_EQ(available, 0u);
    buffers.dwStructSize = 40;
    EXPECT_FALSE(InternetReadFileExA(x.request, &buffers, IRF_NO_WAIT, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(InetApiTest, SendFailuresCarryTheirCodes) {
    struct Case {
        const char* name;
        Answer answer;
        DWORD error;
    };
    // A close with no answer is an abort, but a close inside a header is an invalid response; the
    // silent peer runs into the 300 ms receive timeout.
    const Case cases[] = {
        {"not HTTP", Answer{{{"SSH-2.0-OpenSSH_9.2\r\n\r\n"}}}, ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"closed without a word", Answer{{}}, ERROR_INTERNET_CONNECTION_ABORTED},
        {"closed within the header", Answer{{{"HTTP/1.1 200 OK\r\nContent-"}}}, ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"silent", Answer{{}, true}, ERROR_INTERNET_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.answer});
        Exchange x(server.Port());
        // The short receive timeout keeps the silent case fast; the 5 s bound on every case checks
        // that no longer wait is taken.
        x.SetTimeout(INTERNET_OPTION_RECEIVE_TIMEOUT, 300);
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(x.Send());
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // Nobody listening; a name that does not resolve.
    const qvtest::RefusingPort closed;
    ASSERT_NE(closed.Port(), 0);
    Exchange refused(closed.Port());
    EXPECT_FALSE(refused.Send());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_CANNOT_CONNECT));
    // Names under .invalid never resolve, so this failure does not depend on the network setup.
    Exchange unknown(80, u"GET", u"/", 0, u"no-such-host.invalid");
    EXPECT_FALSE(unknown.Send());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_NAME_NOT_RESOLVED));
    // The codes have texts for the log.
    WCHAR text[128];
    // The system message table must know the WinINet code.
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_INTERNET_CANNOT_CONNECT, 0, text, 128, nullptr),
              0u);
    EXPECT_EQ(std::u16string(text), u"A connection with the server could not be established\r\n");
}

TEST_F(InetApiTest, OptionsAreCheckedAndInherited) {
    HINTERNET session = InternetOpenW(u"ZQ", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    DWORD value = 1234;
    // A value set on the session is seen through connect and request, which are opened after it.
    ASSERT_TRUE(InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof(value)));
    HINTERNET connect = InternetConnectW(session, u"127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestW(connect, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID, 0);
    // size stays 4 across these queries, since each writes a DWORD.
    DWORD size = sizeof(value);
    value = 0;
    ASSERT_TRUE(InternetQueryOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, &size));
    EXPECT_EQ(value, 1234u);
    ASSERT_TRUE(InternetQueryOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &value, &size));
    // 60000 ms is the connect timeout when none was set.
    EXPECT_EQ(value, 60000u);
    ASSERT_TRUE(InternetQueryOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &value, &size));
    // The open flags INTERNET_FLAG_SECURE and INTERNET_FLAG_IGNORE_CERT_CN_INVALID show up as the
    // matching SECURITY_FLAG bits, and a set adds to them.
    EXPECT_EQ(value, DWORD(SECURITY_FLAG_SECURE | SECURITY_FLAG_IGNORE_CERT_CN_INVALID));
    value |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ASSERT_TRUE(InternetSetOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &value, sizeof(value)));
    ASSERT_TRUE(InternetQueryOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &value, &size));
    EXPECT_EQ(value,
              DWORD(SECURITY_FLAG_SECURE | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_UNKNOWN_CA));

    struct Case {
        const char* name;
        HINTERNET handle;
        DWORD option;
        bool set;
        DWORD length;
        DWORD error;
    };
    // chain is used only for its size, the length a pointer option takes.
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // DWORD options need exactly 4 bytes to set, and a short query fails with the 4 it needs; the
    // server chain is query-only and needs a finished handshake; the last handle value was never
    // opened.
    const Case cases[] = {
        {"short set", request, INTERNET_OPTION_SEND_TIMEOUT, true, 2, ERROR_INTERNET_BAD_OPTION_LENGTH},
        {"long set", request, INTERNET_OPTION_SEND_TIMEOUT, true, 8, ERROR_INTERNET_BAD_OPTION_LENGTH},
        {"short query", request, INTERNET_OPTION_SEND_TIMEOUT, false, 3, ERROR_INSUFFICIENT_BUFFER},
        {"unknown", request, 9999, false, 4, ERROR_INTERNET_INVALID_OPTION},
        {"security flags of a session", session, INTERNET_OPTION_SECURITY_FLAGS, false, 4,
         ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
        {"chain before a handshake", request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, false, sizeof(chain),
         ERROR_INTERNET_INCORRECT_HANDLE_STATE},
        {"chain is not settable", request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, true, sizeof(chain),
         ERROR_INTERNET_OPTION_NOT_SETTABLE},
        {"closed handle", reinterpret_cast<HINTERNET>(0x7777770), INTERNET_OPTION_SEND_TIMEOUT, false, 4,
         ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight zeroed bytes cover every length the cases pass.
        BYTE buffer[8] = {};
        DWORD length = c.length;
        BOOL ok = c.set ? InternetSetOptionW(c.handle, c.option, buffer, length)
                        : InternetQueryOptionW(c.handle, c.option, buffer, &length);
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), c.error);
        if (c.error == ERROR_INSUFFICIENT_BUFFER) {
            EXPECT_EQ(length, 4u);
        }
    }
    InternetCloseHandle(session);
}

// A call blocked on a silent peer ends with ERROR_INTERNET_OPERATION_CANCELLED as soon as another
// thread closes the request handle (the watchdog's move), whichever call it is.
TEST_F(InetApiTest, ClosingTheHandleEndsABlockedCall) {
    // Send blocks waiting for a head, Read after 4 of 100 body bytes, and Available on a chunked
    // body with no chunk yet.
    enum Call { Send, Read, Available };
    struct Case {
        const char* name;
        Call call;
        std::string answer;  // sent before the peer falls silent
    };
    const Case cases[] = {
        {"send", Send, ""},
        {"read", Read, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome"},
        {"available", Available, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({Answer{{{c.answer}}, true}});
        Exchange x(server.Port());
        // For Read and Available the send must finish first, since they work on the received
        // response.
        if (c.call != Send) {
            ASSERT_TRUE(x.Send());
        }
        // The call runs on another thread, leaving this thread free to close the handle under it.
        BlockedCall<std::pair<BOOL, DWORD>> caller([&] {
            BOOL ok = FALSE;
            char buffer[64];
            DWORD count = 0;
            switch (c.call) {
            case Send:
                ok = x.Send();
                break;
            case Read:
                ok = InternetReadFile(x.request, buffer, sizeof(buffer), &count);
                break;
            case Available:
                ok = InternetQueryDataAvailable(x.request, &count, 0, 0);
                break;
            }
            // GetLastError is per thread, so the code is taken inside the call's own thread.
            return std::make_pair(ok, ok ? 0 : GetLastError());
        });
        ASSERT_TRUE(caller.WaitsOnTheSocket());
        auto& result = caller.Result();
        // A result ready within 100 ms would mean the call had not blocked.
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);  // really blocked
        EXPECT_TRUE(InternetCloseHandle(x.request));
        // Well before the request's 30 s receive timeout: the close ended it (so says its code).
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), std::make_pair(BOOL(FALSE), DWORD(ERROR_INTERNET_OPERATION_CANCELLED)));
        // The handle is gone after the close, so a second close fails; nulling it keeps Exchange
        // from closing it again.
        EXPECT_FALSE(InternetCloseHandle(x.request));  // no double close
        x.request = nullptr;
    }
}

}  // namespace
