// The HTTP client over TCP against a scripted hostile peer on loopback: a peer that lies about
// lengths, trickles, floods and stalls. Every exchange ends with a clear result, ended by the
// client long before the peer's own limit, and delivers exactly the body the peer announced. (The
// bounds themselves are measured to the millisecond on the virtual clock, TimeBoundTest.cpp.)
#include "iostack/HTTPClient.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"
#include "iostack/IONetwork.h"
#include "platform/format.h"

#include "tests/iostack/tcp/LoopbackServer.h"
#include "tests/support/Elapsed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

using namespace QVIOStack;
using qvtest::LoopbackServer;

namespace {

// The connection's read timeout: short, so that every bound below is short.
constexpr ULONG kTimeout = 400;

bool SendAll(int fd, const std::string& bytes) { return LoopbackServer::SendAll(fd, bytes); }

// What the flooding peer of the current case managed to send.
std::atomic<unsigned long long> g_flooded{0};

// Repeats `bytes` as fast as the client takes them until it closes, or for at most `limitMs`.
void Flood(int fd, const std::string& bytes, int limitMs) {
    auto start = std::chrono::steady_clock::now();
    while (qvtest::MsSince(start) < limitMs && SendAll(fd, bytes)) g_flooded += bytes.size();
}

// Sends `bytes` one at a time, `gapMs` apart, then repeats `tail` the same way, until the client
// closes or `limitMs` passes; true when the client ended it.
bool Trickle(int fd, const std::string& bytes, const std::string& tail, int gapMs, int limitMs) {
    auto start = std::chrono::steady_clock::now();
    std::string text = bytes;
    for (size_t i = 0; qvtest::MsSince(start) < limitMs; ++i) {
        if (i == text.size()) text += tail.empty() ? std::string(1, ' ') : tail;
        if (!SendAll(fd, text.substr(i, 1)) || LoopbackServer::PeerClosedWithin(fd, gapMs)) return true;
    }
    return false;
}

// Holds the connection until the client closes it (or `limitMs`).
void Stall(int fd, int limitMs) { LoopbackServer::WaitPeerClose(fd, limitMs); }

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// Far longer than any bound below: without its bound the exchange would outlast this, which is
// also the guard against an exchange that waits for the peer.
constexpr int kForever = 80 * int(kTimeout);

struct HostileCase {
    const char* behaviour;
    std::function<void(int fd)> peer;  // after the request has been read
    HRESULT result;
    LONG status;
    const char* body;       // delivered, byte for byte
    int bodyTimeouts = 0;   // the body's bound in read timeouts (0: the read timeout)
    int floodMiB = 0;       // a flooding peer gets at most this many MiB taken (0: not checked)
};

const HostileCase kCases[] = {
    {"announces 100 bytes, sends 5 and stalls",
     [](int fd) {
         SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello");
         Stall(fd, kForever);
     },
     Error_IO_Read_Fail, 200, "hello"},
    {"announces 5 bytes and sends 1029 in one write",
     [](int fd) {
         SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + std::string(1024, 'X'));
         Stall(fd, kForever);
     },
     S_OK, 200, "hello"},
    {"announces a length of -4294967295",
     [](int fd) {
         SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: -4294967295\r\n\r\nhello");
         Stall(fd, kForever);
     },
     Error_Fail, 200, ""},
    {"announces two different lengths",
     [](int fd) {
         SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello");
         Stall(fd, kForever);
     },
     Error_Fail, 200, ""},
    {"trickles the status line and headers without end, a byte per half timeout",
     [](int fd) { Trickle(fd, "HTTP/1.1 200 OK\r\n", "X-Slow: 1\r\n", int(kTimeout / 2), kForever); },
     Error_IO_Read_Fail, 0, ""},
    {"floods a header that never ends",
     [](int fd) { Flood(fd, "HTTP/1.1 200 OK\r\n" + std::string(8192, 'h'), kForever); },
     Error_IO_Read_Fail, 0, ""},
    {"floods interim responses",
     [](int fd) { Flood(fd, "HTTP/1.1 100 Continue\r\n\r\n", kForever); },
     Error_IO_Read_Fail, 100, ""},
    {"sends a chunk-size line without hex digits",
     [](int fd) {
         SendAll(fd, kChunkedHead + "5\r\nhello\r\n;x\r\n");
         Stall(fd, kForever);
     },
     Error_Fail, 200, "hello"},
    {"stalls after the first chunk",
     [](int fd) {
         SendAll(fd, kChunkedHead + "5\r\nhello\r\n");
         Stall(fd, kForever);
     },
     Error_Timeout, 200, "hello"},
    {"floods trailers",
     [](int fd) {
         SendAll(fd, kChunkedHead + "2\r\nok\r\n0\r\n");
         Flood(fd, "X-Trailer: " + std::string(100, 't') + "\r\n", kForever);
     },
     Error_Fail, 200, "ok"},
    {"closes before the head is complete",
     [](int fd) { SendAll(fd, "HTTP/1.1 200 OK\r\nContent-"); },
     Error_IO_Read_Fail, 0, ""},
    // Bodies the caller is not given are drained at most to the content cap (64 MiB over loopback).
    {"floods a 404 body announced as 2 GB",
     [](int fd) {
         SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 2000000000\r\n\r\n");
         Flood(fd, std::string(1 << 16, 'n'), kForever);
     },
     S_OK, 404, "", 36, 72},
    {"floods a chunked 500 body",
     [](int fd) {
         SendAll(fd, "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n");
         Flood(fd, "10000\r\n" + std::string(0x10000, 'e') + "\r\n", kForever);
     },
     S_OK, 500, "", 36, 72},
};

class HostilePeerTest : public ::testing::Test {
protected:
    // A TCP connection to the loopback server with the short read timeout, and its client.
    void Connect(int port) {
        m_connection = CreateNetworkConnection(false);
        ASSERT_NE(m_connection, nullptr);
        m_connection->AddRef();
        std::u16string address = u"127.0.0.1:" + plat::Format(u"%d", port);
        ASSERT_EQ(m_connection->Initialize(address.c_str()), S_OK);
        m_connection->SetReadTimeout(kTimeout);
        m_client = static_cast<CHTTPClient*>(CHTTPClientFactory::CreateHTTPClient(m_connection));
        ASSERT_NE(m_client, nullptr);
    }
    void TearDown() override {
        if (m_client) m_client->Dispose();
        if (m_connection) m_connection->Dispose();
    }
    HRESULT Get(const char16_t* uri, ULONG flags = 0, ULONG bodyTimeout = 0) {
        CHTTPNavigateParams params;
        params.SetURI(uri);
        params.SetFlags(flags);
        if (bodyTimeout) params.SetBodyTimeout(bodyTimeout);
        m_delivered.clear();
        params.SetReadContentParam(&m_delivered);
        params.SetReadContentCallback([](ContentBuffer* window, void* param) {
            static_cast<std::string*>(param)->append(reinterpret_cast<const char*>(window->pBuffer), window->ulUsed);
            return true;
        });
        return m_client->Navigate(&params, nullptr);
    }

    qvtest::ScopedRoot m_root;
    CIONetwork* m_connection = nullptr;
    CHTTPClient* m_client = nullptr;
    std::string m_delivered;
};

TEST_F(HostilePeerTest, EveryExchangeEndsClearlyWithinItsBound) {
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.behaviour);
        {
            LoopbackServer server(false, [&c](int fd, int) {
                if (!LoopbackServer::ReadRequest(fd).empty()) c.peer(fd);
                LoopbackServer::CloseFd(fd);
            });
            Connect(server.Port());
            // A session held around the exchange, as the scan service holds one: the channel
            // outlives the exchange unless the client drops it.
            ASSERT_EQ(m_client->OpenSession(nullptr, 0), S_OK);
            g_flooded = 0;
            auto start = std::chrono::steady_clock::now();
            // A flood is ended by the content cap: its body's time bound is set well above the
            // time the cap takes even on a loaded machine.
            EXPECT_EQ(Get(u"/hostile", 0, c.bodyTimeouts * kTimeout), c.result);
            EXPECT_LT(qvtest::MsSince(start), static_cast<long long>(kForever));
            EXPECT_EQ(m_client->GetStatusCode(), c.status);
            EXPECT_EQ(m_delivered, c.body);  // byte for byte
            // Whatever the peer left on the channel is not there for the next exchange.
            EXPECT_EQ(m_connection->GetSessionCount(), 0);
            EXPECT_FALSE(m_connection->IsOpen());
            m_client->CloseSession();
            TearDown();  // the client closes the connection before the server ends
            m_client = nullptr;
            m_connection = nullptr;
        }
        // The content cap plus what the sockets' buffers hold.
        if (c.floodMiB) {
            EXPECT_LT(g_flooded.load(), (unsigned long long)c.floodMiB << 20);
        }
    }
}

// A body trickled a byte at a time renews every read's timeout: it still ends by its bound (by
// default the read timeout from the end of its head), or by the bound its parameters set. The peer
// sends its head as soon as it accepts and the exchange starts once the head has been sent, so the
// head is there to be read however late the peer's thread runs; a read timeout far above the
// parameters' bound leaves that bound alone to end the body, however late a byte comes.
TEST_F(HostilePeerTest, ATrickledBodyEndsByItsBound) {
    const struct {
        const char* behaviour;
        std::string head, byte;  // the head at once, then the byte again and again
        ULONG bodyTimeout;       // the parameters' bound (0: the read timeout)
        ULONG readTimeout;       // the connection's
        // The result once a read has come back empty, the peer late by a whole read timeout (the
        // default bound): a stall, and a stalled chunked body ends as a timeout.
        HRESULT afterSilence;
    } cases[] = {
        {"a body of announced length", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "t", 0, kTimeout,
         Error_IO_Read_Fail},
        {"a chunked body", kChunkedHead, "1\r\nt\r\n", 0, kTimeout, Error_Timeout},
        {"a body of announced length with its parameters' bound far below the read timeout",
         "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "t", 2 * kTimeout, 20 * kTimeout,
         Error_IO_Read_Fail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::atomic<bool> endedByClient{false};
        std::promise<void> headSent;
        std::future<void> headWaiting = headSent.get_future();
        std::optional<LoopbackServer> server;
        server.emplace(false, [&c, &endedByClient, &headSent](int fd, int) {
            const bool sent = SendAll(fd, c.head);
            headSent.set_value();
            if (sent && !LoopbackServer::ReadRequest(fd).empty())
                endedByClient = Trickle(fd, "", c.byte, int(kTimeout / 4), kForever);
            LoopbackServer::CloseFd(fd);
        });
        Connect(server->Port());
        m_connection->SetReadTimeout(c.readTimeout);
        // Open before the exchange, which drains nothing from a new connection.
        ASSERT_EQ(m_client->OpenSession(nullptr, 0), S_OK);
        ASSERT_EQ(headWaiting.wait_for(std::chrono::milliseconds(kForever)), std::future_status::ready);
        CHTTPNavigateParams params;
        params.SetURI(u"/trickle");
        params.SetBodyTimeout(c.bodyTimeout);
        bool emptyRead = false;
        params.SetReadStatusParam(&emptyRead);
        params.SetReadStatusCallback([](const BYTE*, ULONG count, void* param) {
            if (count == 0) *static_cast<bool*>(param) = true;
        });
        auto start = std::chrono::steady_clock::now();
        const HRESULT result = m_client->Navigate(&params, nullptr);
        const long long elapsed = qvtest::MsSince(start);
        EXPECT_EQ(result, emptyRead ? c.afterSilence : Error_IO_Read_Fail);
        const ULONG bound = c.bodyTimeout ? c.bodyTimeout : c.readTimeout;
        // The deadline is not cut short (a stall only makes the exchange longer)...
        EXPECT_GE(elapsed, static_cast<long long>(bound));
        EXPECT_EQ(m_client->GetStatusCode(), 200);
        m_client->CloseSession();
        TearDown();
        server.reset();  // the peer has seen the close (or its own limit) and ended
        // ...and it is the client that ended the exchange while the peer still trickled: without
        // the bound the peer's own limit (kForever) ends it.
        EXPECT_TRUE(endedByClient);
        m_client = nullptr;
        m_connection = nullptr;
    }
}

TEST_F(HostilePeerTest, StaleBytesWithoutEndAreDroppedNotParsed) {
    // The first connection answers with a status whose body is not read (no length: it cannot be
    // delimited) and then streams on at full speed (a page cancelled in the middle of its
    // transfer); the second answers cleanly.
    LoopbackServer server(false, [](int fd, int index) {
        if (index == 0) {
            LoopbackServer::ReadRequest(fd);
            SendAll(fd, "HTTP/1.1 404 Not Found\r\n\r\nfirst");
            if (!LoopbackServer::PeerClosedWithin(fd, int(kTimeout / 2)))
                Flood(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale", kForever);
        } else {
            while (!LoopbackServer::ReadRequest(fd).empty()) SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nclean");
        }
        LoopbackServer::CloseFd(fd);
    });
    Connect(server.Port());
    ASSERT_EQ(m_client->OpenSession(nullptr, 0), S_OK);  // the channel outlives each exchange
    ASSERT_EQ(Get(u"/first"), S_OK);
    EXPECT_EQ(m_client->GetStatusCode(), 404);
    std::this_thread::sleep_for(std::chrono::milliseconds(kTimeout));  // the stream is under way
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Get(u"/second"), S_OK);
    EXPECT_LT(qvtest::MsSince(start), static_cast<long long>(kForever));  // the drain ends, the peer does not
    EXPECT_EQ(m_delivered, "clean");
    EXPECT_EQ(server.Accepted(), 2);  // the stale stream was dropped, not parsed
    m_client->CloseSession();
}

TEST_F(HostilePeerTest, ResponseLeftUnreadIsNotReadAsTheNextOne) {
    // The first connection stalls in the middle of a body, then sends the rest together with the
    // answer to the next request; the client must not read that as its next response.
    LoopbackServer server(false, [](int fd, int index) {
        if (index == 0) {
            LoopbackServer::ReadRequest(fd);
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello");
            if (!LoopbackServer::ReadRequest(fd).empty())
                SendAll(fd, "worldHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwrong");
            Stall(fd, kForever);
        } else {
            while (!LoopbackServer::ReadRequest(fd).empty()) SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nclean");
        }
        LoopbackServer::CloseFd(fd);
    });
    Connect(server.Port());
    ASSERT_EQ(m_client->OpenSession(nullptr, 0), S_OK);  // the channel outlives each exchange
    EXPECT_EQ(Get(u"/first"), Error_IO_Read_Fail);
    EXPECT_EQ(m_delivered, "hello");
    ASSERT_EQ(m_client->OpenSession(nullptr, 0), S_OK);
    ASSERT_EQ(Get(u"/second", HTTPNavigateFlag_NoDrain), S_OK);
    EXPECT_EQ(m_delivered, "clean");
    m_client->CloseSession();
}

}  // namespace
