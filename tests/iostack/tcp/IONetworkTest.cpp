// The TCP connection against a loopback server: addresses, connect (refused, timed out), sessions,
// exchanges through the HTTP client, the peer's close and the reconnect after it.
#include "iostack/HTTPClientFactory.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IHTTPClient.h"
#include "iostack/IOErrors.h"
#include "iostack/IONetwork.h"

#include "tests/iostack/support/TestProgress.h"
#include "tests/iostack/tcp/FakeNetworkDevice.h"
#include "tests/iostack/tcp/LoopbackServer.h"
#include "tests/support/Elapsed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace QVIOStack;
using qvtest::LoopbackServer;

using qvtest::MsSince;

namespace {

using Clock = std::chrono::steady_clock;

// Each char becomes one char16_t unchanged, which is right only for ASCII, as every address and
// path here is.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string LoopbackAddress(bool ipv6, int port) {
    return Widen((ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port));
}

// Each UTF-16 unit is narrowed to one char, and null becomes "(null)" so a missing host or port
// compares as plain text in EXPECT_EQ.
std::string Text(const WCHAR* text) { return text ? std::string(text, text + std::char_traits<char16_t>::length(text)) : "(null)"; }

// A connection with one reference, released at the end of the test.
struct Connection {
    // The AddRef here pairs with the Dispose in the destructor; p is used directly wherever an
    // interface pointer is needed, as for CHTTPClientFactory.
    Connection() : p(CreateNetworkConnection(false)) { p->AddRef(); }
    ~Connection() { p->Dispose(); }
    CIONetwork* operator->() const { return p; }
    CIONetwork* p;
};

// A null buffer or a length of 0xFFFFFFFF both give an empty string; otherwise exactly length
// bytes are copied, so a failed exchange never matches an expected non-empty body.
std::string ClientContent(IHTTPClient* client) {
    const BYTE* data = client->GetContent();
    ULONG length = client->GetContentLength();
    return data && length != 0xFFFFFFFFu ? std::string(reinterpret_cast<const char*>(data), length) : "";
}

class IONetworkTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

// A bare host gets port 8080, "[fe80::1]:631" splits into host "fe80::1", port "631" and AF_INET6,
// and a single label without a dot, an empty text and null all fail with host and port left null.
TEST_F(IONetworkTest, InitTakesAddresses) {
    struct Case {
        const char16_t* address;
        HRESULT result;
        const char* host;
        const char* port;
        USHORT family;
    } cases[] = {
        {u"192.168.0.10", S_OK, "192.168.0.10", "8080", AF_INET},
        {u"192.168.0.10:80", S_OK, "192.168.0.10", "80", AF_INET},
        {u"[fe80::1]:631", S_OK, "fe80::1", "631", AF_INET6},
        {u"fe80::1", S_OK, "fe80::1", "8080", AF_INET6},
        {u"printer.local", S_OK, "printer.local", "8080", AF_INET},
        {u"printer", IOError_Fail, "(null)", "(null)", AF_INET},
        {u"", IOError_Fail, "(null)", "(null)", AF_INET},
        {nullptr, IOError_Fail, "(null)", "(null)", AF_INET},
    };
    for (const Case& c : cases) {
        // A fresh connection per case keeps an address from an earlier case from hiding a failure.
        Connection connection;
        SCOPED_TRACE(c.address ? Text(c.address) : "null");
        EXPECT_EQ(connection->Initialize(c.address), c.result);
        EXPECT_EQ(Text(connection->GetAddress()), c.host);
        EXPECT_EQ(Text(connection->GetPort()), c.port);
        EXPECT_EQ(connection->GetAddressFamily(), c.family);
        // The service address is compared only for accepted inputs, where it must equal the text
        // given.
        if (c.result == S_OK) {
            EXPECT_EQ(Text(connection->GetServiceAddress()), Text(c.address));
        }
    }
}

TEST_F(IONetworkTest, ExchangeThroughHTTPClientOnIPv4AndIPv6) {
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "::1" : "127.0.0.1");
        std::string request;
        // The server waits up to 5 s for the client's close before closing its own end, so the
        // IsOpen check after Navigate sees a shutdown made by the client side, not by the server.
        LoopbackServer server(ipv6, [&](int fd, int) {
            request = LoopbackServer::ReadRequest(fd);
            LoopbackServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
            LoopbackServer::WaitPeerClose(fd, 5000);
            LoopbackServer::CloseFd(fd);
        });
        ASSERT_NE(server.Port(), 0);
        Connection connection;
        ASSERT_EQ(connection->Initialize(LoopbackAddress(ipv6, server.Port()).c_str()), S_OK);
        EXPECT_EQ(connection->GetAddressFamily(), ipv6 ? AF_INET6 : AF_INET);
        IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(connection.p);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->Navigate(u"/DevMgmt/DiscoveryTree.xml", HTTPRequestMethod_GET, nullptr), S_OK);
        EXPECT_EQ(client->GetStatusCode(), 200);
        EXPECT_EQ(ClientContent(client), "hello");
        // The client's session was the only one: the socket is shut down after the exchange.
        EXPECT_FALSE(connection->IsOpen());
        client->Dispose();
        // rfind with position 0 matches only at the start, so this is a starts-with test on the
        // captured request line.
        EXPECT_EQ(request.rfind("GET /DevMgmt/DiscoveryTree.xml HTTP/1.1\r\n", 0), 0u) << request;
    }
}

TEST_F(IONetworkTest, RefusedConnectFailsAndHoldsNoSocket) {
    qvtest::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    Connection connection;
    ASSERT_EQ(connection->Initialize(LoopbackAddress(false, refusing.Port()).c_str()), S_OK);
    // The refusing port rejects the connect, and the connection keeps neither a socket nor a
    // session from the attempt.
    EXPECT_EQ(connection->Open(nullptr), IOError_Fail);
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_EQ(connection->GetSessionCount(), 0);
    // A failed open can be tried again and fails the same way.
    EXPECT_EQ(connection->Open(nullptr), IOError_Fail);
}

TEST_F(IONetworkTest, StopAskedBeforeTheConnectAborts) {
    LoopbackServer server(false, [](int fd, int) { LoopbackServer::CloseFd(fd); });
    // stopAt 1 and 2 put the stop on the first and on the second progress poll; in both cases Open
    // returns IOError_Aborted and the server counts no accepted connection.
    for (int stopAt : {1, 2}) {
        SCOPED_TRACE(stopAt);
        Connection connection;
        ASSERT_EQ(connection->Initialize(LoopbackAddress(false, server.Port()).c_str()), S_OK);
        qvtest::StopAfterProgress progress(stopAt);
        EXPECT_EQ(connection->Open(&progress), IOError_Aborted);
        EXPECT_FALSE(connection->IsOpen());
        EXPECT_EQ(connection->GetSessionCount(), 0);
    }
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(IONetworkTest, ConnectThatGetsNoAnswerTimesOut) {
    qvtest::SilentPort silent;
    // Port is 0 when every connect to the full backlog was completed by the host, and then there
    // is nothing to time out against.
    ASSERT_NE(silent.Port(), 0) << "the host completed every connect to a full backlog";
    Connection connection;
    ASSERT_EQ(connection->Initialize(LoopbackAddress(false, silent.Port()).c_str()), S_OK);
    // With a 300 ms open timeout the failure must come after at least 250 ms and well before 5000
    // ms; the lower bound leaves room for timer slack.
    connection->SetOpenTimeout(300);
    auto start = Clock::now();
    EXPECT_EQ(connection->Open(nullptr), IOError_Timeout);
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_GE(MsSince(start), 250);
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_EQ(connection->GetSessionCount(), 0);
}

// Two Opens share one socket (Accepted is 1) and count two sessions; the first Close keeps the
// socket, so the server must not see a close within 200 ms, and only the second Close lets it see
// one.
TEST_F(IONetworkTest, SessionsNestAndTheLastCloseShutsTheSocket) {
    std::mutex lock;
    std::condition_variable changed;
    bool peerClosed = false;
    // The handler records under the lock whether WaitPeerClose saw the close within 10 s, which
    // the main thread waits on twice.
    LoopbackServer server(false, [&](int fd, int) {
        bool closed = LoopbackServer::WaitPeerClose(fd, 10000);
        LoopbackServer::CloseFd(fd);
        std::lock_guard<std::mutex> guard(lock);
        peerClosed = closed;
        changed.notify_all();
    });
    Connection connection;
    ASSERT_EQ(connection->Initialize(LoopbackAddress(false, server.Port()).c_str()), S_OK);
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    EXPECT_EQ(connection->GetSessionCount(), 2);
    EXPECT_EQ(connection->Close(), S_OK);
    EXPECT_TRUE(connection->IsOpen());
    {
        std::unique_lock<std::mutex> guard(lock);
        // wait_for with a predicate returns false when the time runs out with the predicate still
        // false, which is the expected outcome while one session remains.
        EXPECT_FALSE(changed.wait_for(guard, std::chrono::milliseconds(200), [&] { return peerClosed; }));
    }
    EXPECT_EQ(connection->Close(), S_OK);
    EXPECT_FALSE(connection->IsOpen());
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return peerClosed; }));
    EXPECT_EQ(server.Accepted(), 1);
}

// Cleanup drops both sessions at once, where Close drops one; a Close with no session left still
// returns S_OK, and the next Open counts from 1 on a new socket.
TEST_F(IONetworkTest, CleanupDropsEverySessionAndReopens) {
    LoopbackServer server(false, [](int fd, int) {
        LoopbackServer::WaitPeerClose(fd, 10000);
        LoopbackServer::CloseFd(fd);
    });
    Connection connection;
    ASSERT_EQ(connection->Initialize(LoopbackAddress(false, server.Port()).c_str()), S_OK);
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    connection->Cleanup();
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_EQ(connection->GetSessionCount(), 0);
    EXPECT_EQ(connection->Close(), S_OK);  // nothing held: harmless
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    EXPECT_EQ(connection->GetSessionCount(), 1);
    EXPECT_TRUE(connection->IsOpen());
    EXPECT_EQ(connection->Close(), S_OK);
    EXPECT_FALSE(connection->IsOpen());
}

// The server sends its text and closes at once; with a 10 s read timeout, ending within 2 s shows
// the read loop stopped on the close itself, and the last Read gives IOError_Fail with zero bytes.
TEST_F(IONetworkTest, PeerCloseIsNoticedAtOnceAndStaysSeen) {
    LoopbackServer server(false, [](int fd, int) {
        LoopbackServer::Send(fd, "last words");
        LoopbackServer::CloseFd(fd);
    });
    Connection connection;
    ASSERT_EQ(connection->Initialize(LoopbackAddress(false, server.Port()).c_str()), S_OK);
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    connection->SetReadTimeout(10000);
    char buffer[64];
    std::string received;
    ULONG read = 0;
    HRESULT hr = S_OK;
    auto start = Clock::now();
    while ((hr = connection->Read(buffer, sizeof buffer, &read, nullptr)) == S_OK) received.append(buffer, read);
    EXPECT_EQ(hr, IOError_Fail);
    EXPECT_EQ(read, 0u);
    EXPECT_LT(MsSince(start), 2000) << "the read waited for its timeout instead of seeing the close";
    EXPECT_EQ(received, "last words");
    EXPECT_TRUE(connection->ClosedByPeer());
    EXPECT_FALSE(connection->IsOpen());
    // Asked a second time, IsOpen still reports the close.
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_EQ(connection->Close(), S_OK);
}

// The server sends a part and then keeps the socket open, so the second Read runs out its 300 ms
// and returns IOError_Timeout; a timeout neither marks a peer close nor closes the connection.
TEST_F(IONetworkTest, ReadTimeoutBeforeThePeerClosesIsATimeout) {
    LoopbackServer server(false, [](int fd, int) {
        LoopbackServer::Send(fd, "partial");
        LoopbackServer::WaitPeerClose(fd, 10000);
        LoopbackServer::CloseFd(fd);
    });
    Connection connection;
    ASSERT_EQ(connection->Initialize(LoopbackAddress(false, server.Port()).c_str()), S_OK);
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    connection->SetReadTimeout(300);
    char buffer[64];
    ULONG read = 0;
    ASSERT_EQ(connection->Read(buffer, sizeof buffer, &read, nullptr), S_OK);
    EXPECT_EQ(std::string(buffer, read), "partial");
    EXPECT_EQ(connection->Read(buffer, sizeof buffer, &read, nullptr), IOError_Timeout);
    EXPECT_FALSE(connection->ClosedByPeer());
    EXPECT_TRUE(connection->IsOpen());
    EXPECT_EQ(connection->Close(), S_OK);
}

// The answer has no Content-Length, so its body is all that arrives before the server closes;
// ending under 450 ms shows the client stopped at the close, not after a pause.
TEST_F(IONetworkTest, BodyWithoutLengthEndsAtThePeersClose) {
    LoopbackServer server(false, [](int fd, int) {
        LoopbackServer::ReadRequest(fd);
        LoopbackServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst part, ");
        LoopbackServer::Send(fd, "second part");
        LoopbackServer::CloseFd(fd);
    });
    Connection connection;
    ASSERT_EQ(connection->Initialize(LoopbackAddress(false, server.Port()).c_str()), S_OK);
    // This holds right after Initialize, before any socket is opened.
    EXPECT_TRUE(connection->EndsBodyAtPeerClose());
    IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(connection.p);
    ASSERT_NE(client, nullptr);
    auto start = Clock::now();
    EXPECT_TRUE(SUCCEEDED(client->Navigate(u"/Scan/Status", HTTPRequestMethod_GET, nullptr)));
    EXPECT_LT(MsSince(start), 450) << "the body waited for a pause instead of ending at the close";
    EXPECT_EQ(client->GetStatusCode(), 200);
    EXPECT_EQ(ClientContent(client), "first part, second part");
    EXPECT_TRUE(connection->ClosedByPeer());
    client->Dispose();
}

// After the first part the server waits for the client's close, so the body never ends; Navigate
// must fail after the 700 ms read timeout rather than take the pause as the end, and 600 ms allows
// for timer slack.
TEST_F(IONetworkTest, BodyWithoutLengthThatStallsBeforeTheCloseFails) {
    LoopbackServer server(false, [](int fd, int) {
        LoopbackServer::ReadRequest(fd);
        LoopbackServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst part, ");
        LoopbackServer::WaitPeerClose(fd, 10000);
        LoopbackServer::CloseFd(fd);
    });
    Connection connection;
    ASSERT_EQ(connection->Initialize(LoopbackAddress(false, server.Port()).c_str()), S_OK);
    connection->SetReadTimeout(700);
    IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(connection.p);
    ASSERT_NE(client, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(client->Navigate(u"/Scan/Status", HTTPRequestMethod_GET, nullptr), Error_IO_Read_Fail)
        << "a pause before the close was taken for the end of the body";
    EXPECT_GE(MsSince(start), 600) << "the body did not wait for the connection's read timeout";
    EXPECT_FALSE(connection->ClosedByPeer());
    client->Dispose();
}

TEST_F(IONetworkTest, ReconnectsAfterTheServerClosedAnIdleConnection) {
    std::mutex lock;
    std::condition_variable changed;
    int served = 0;
    // The server answers one request per accepted socket and then closes it; index counts accepted
    // sockets from 0, so the rounds expect "answer 0" and then "answer 1".
    LoopbackServer server(false, [&](int fd, int index) {
        LoopbackServer::ReadRequest(fd);
        std::string body = "answer " + std::to_string(index);
        LoopbackServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        // Idle: the server closes the kept-alive connection.
        LoopbackServer::CloseFd(fd);
        std::lock_guard<std::mutex> guard(lock);
        ++served;
        changed.notify_all();
    });
    Connection connection;
    ASSERT_EQ(connection->Initialize(LoopbackAddress(false, server.Port()).c_str()), S_OK);
    // This held session keeps the count at 1 through both rounds, so the socket is closed by the
    // server only, and the second Navigate must connect again.
    ASSERT_EQ(connection->Open(nullptr), S_OK);  // the session the owner keeps across exchanges
    IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(connection.p);
    ASSERT_NE(client, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(client->Navigate(u"/Scan/Status", HTTPRequestMethod_GET, nullptr), S_OK);
        EXPECT_EQ(ClientContent(client), "answer " + std::to_string(round));
        std::unique_lock<std::mutex> guard(lock);
        // Waiting for served before polling IsOpen makes sure the server's close has happened
        // before this side looks for it.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return served == round + 1; }));
        guard.unlock();
        // Give the close time to arrive at this side.
        for (int i = 0; i < 100 && connection->IsOpen(); ++i) Sleep(10);
        EXPECT_FALSE(connection->IsOpen());
    }
    EXPECT_EQ(server.Accepted(), 2);
    // One session remains: the one opened above; the client's exchanges leave none behind.
    EXPECT_EQ(connection->GetSessionCount(), 1);
    client->Dispose();
    EXPECT_EQ(connection->Close(), S_OK);
}

// Two clients on one connection (as the scan service's client and a page transfer's share it),
// each on its own thread, with no session held around them: the socket is closed after the last
// exchange and connected again for the next. Each client reads its own answers, every time.
TEST_F(IONetworkTest, TwoClientsOnOneConnectionReadTheirOwnAnswers) {
    LoopbackServer server(false, [](int fd, int) {
        // The server serves requests on one socket until ReadRequest returns empty or a send
        // fails, and each body is the request path, so a client can tell its own answers from the
        // other's.
        for (std::string request; !(request = LoopbackServer::ReadRequest(fd)).empty();) {
            // For "GET /a/3 HTTP/1.1" the space after the path is at 8, giving substr(4, 4) =
            // "/a/3".
            std::string path = request.substr(4, request.find(' ', 4) - 4);  // "GET <path> HTTP/1.1"
            if (!LoopbackServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) +
                                                 "\r\n\r\n" + path))
                break;
        }
        LoopbackServer::CloseFd(fd);
    });
    Connection connection;
    ASSERT_EQ(connection->Initialize(LoopbackAddress(false, server.Port()).c_str()), S_OK);
    constexpr int kExchanges = 150;
    // Each thread records its mismatches in its own vector, and both are compared only after the
    // join.
    auto run = [&connection](char name, std::vector<std::string>* faults) {
        IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(connection.p);
        for (int i = 0; i < kExchanges; ++i) {
            const std::string path = std::string("/") + name + "/" + std::to_string(i);
            const HRESULT hr = client->Navigate(Widen(path).c_str(), HTTPRequestMethod_GET, nullptr);
            // A wrong status, a failed Navigate or a body other than its own path counts as a
            // fault, which includes an answer meant for the other client.
            if (hr != S_OK || client->GetStatusCode() != 200 || ClientContent(client) != path)
                faults->push_back(path + ": " + std::to_string(hr) + " " + ClientContent(client));
        }
        client->Dispose();
    };
    std::vector<std::string> first, second;
    // Client b runs on its own thread while client a runs on this one, so their 150 exchanges each
    // interleave on the one connection.
    std::thread other(run, 'b', &second);
    run('a', &first);
    other.join();
    EXPECT_EQ(first, std::vector<std::string>());
    EXPECT_EQ(second, std::vector<std::string>());
    // With no session held around the clients, none is left once both finish.
    EXPECT_EQ(connection->GetSessionCount(), 0);
}

TEST_F(IONetworkTest, DeviceAddressComesFromItsFunctionsAndRediscovery) {
    // The server holds each accepted socket until the client closes it.
    LoopbackServer server(false, [](int fd, int) {
        LoopbackServer::WaitPeerClose(fd, 10000);
        LoopbackServer::CloseFd(fd);
    });
    qvtest::FakeNetworkDevice device;
    device.SetFunction(QVDeviceManager::FunctionType_Scan, u"192.0.2.7:80");
    // Three types are asked and two have addresses, Scan and ConfigurationChannel; the address
    // without a port gets 8080.
    device.SetFunction(QVDeviceManager::FunctionType_ConfigurationChannel, u"192.0.2.8/cfg");
    Connection connection;
    ASSERT_EQ(connection->Initialize(&device, {QVDeviceManager::FunctionType_Scan,
                                               QVDeviceManager::FunctionType_Fax,
                                               QVDeviceManager::FunctionType_ConfigurationChannel}),
              S_OK);
    // The function found last gives the address.
    EXPECT_EQ(Text(connection->GetAddress()), "192.0.2.8/cfg");
    EXPECT_EQ(Text(connection->GetPort()), "8080");

    // Open refreshes the device; the first listed type that has an address wins.
    device.addressAfterRefresh = LoopbackAddress(false, server.Port());
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    // Open refreshes the device once, and the address set by that refresh, the loopback server's,
    // replaces the one from Initialize.
    EXPECT_EQ(device.refreshes, 1);
    EXPECT_EQ(Text(connection->GetAddress()), "127.0.0.1");
    EXPECT_EQ(connection->Close(), S_OK);

    // A failed refresh is a device-manager error turned into a connection error.
    device.refreshResult = QVDeviceManager::DMError_WrongModel;
    // DMError_WrongModel from the refresh comes back as IOError_DeviceNotFound, and no socket
    // stays open.
    EXPECT_EQ(connection->Open(nullptr), IOError_DeviceNotFound);
    EXPECT_FALSE(connection->IsOpen());

    // Clones keep the device and its types.
    device.refreshResult = 0;
    // Clone(false) opens through the same device: it refreshes again, now successfully, and
    // reaches the loopback server.
    IDeviceConnection* clone = connection->Clone(false);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->Open(nullptr), S_OK);
    EXPECT_EQ(Text(clone->GetAddress()), "127.0.0.1");
    clone->Close();
    clone->Dispose();
}

// Refused in turn: a null device, a device with no functions, one whose only function is not asked
// for, an empty type list, and a USB device even when the asked type has an address.
TEST_F(IONetworkTest, InitializeRefusesDevicesWithoutUsableFunctions) {
    qvtest::FakeNetworkDevice device;
    Connection connection;
    EXPECT_EQ(connection->Initialize(nullptr, {QVDeviceManager::FunctionType_Scan}), IOError_Fail);
    EXPECT_EQ(connection->Initialize(&device, {QVDeviceManager::FunctionType_Scan}), IOError_Fail);
    device.SetFunction(QVDeviceManager::FunctionType_Print, u"192.0.2.7");
    EXPECT_EQ(connection->Initialize(&device, {QVDeviceManager::FunctionType_Scan}), IOError_Fail);
    EXPECT_EQ(connection->Initialize(&device, {}), IOError_Fail);
    device.connectionType = QVDeviceManager::ConnectionType_USB;
    EXPECT_EQ(connection->Initialize(&device, {QVDeviceManager::FunctionType_Print}), IOError_Fail);
}

// A clone keeps host, port and family; Clone(true) gives a connection that performs HTTP itself on
// the same port.
TEST_F(IONetworkTest, CloneOfAnAddressKeepsHostPortAndFamily) {
    Connection connection;
    ASSERT_EQ(connection->Initialize(u"[fe80::1]:631"), S_OK);
    IDeviceConnection* clone = connection->Clone(false);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(Text(clone->GetAddress()), "fe80::1");
    EXPECT_EQ(Text(clone->GetPort()), "631");
    EXPECT_EQ(static_cast<CIONetwork*>(clone)->GetAddressFamily(), AF_INET6);
    clone->Dispose();
    IDeviceConnection* secure = connection->Clone(true);  // HTTPS to the same host and port
    ASSERT_NE(secure, nullptr);
    EXPECT_TRUE(secure->PerformsHTTP());
    EXPECT_EQ(Text(secure->GetPort()), "631");
    secure->Dispose();
}

}  // namespace
