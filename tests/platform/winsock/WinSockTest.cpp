// WinSock start-up counting, loopback TCP connections and socket events.
#include <windows.h>

#include "platform/sendqueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// Starts WinSock for one test and stops it again.
class WinSockTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    // Cleanup fails if the test body already dropped the last start-up, so an unbalanced
    // WSACleanup in a test shows up here.
    void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }
};

// A loopback listener on an ephemeral port of the family; only bound when not `listening` (its
// port then refuses connections, and no one else takes it while it is held).
struct Listener {
    SOCKET socket = INVALID_SOCKET;
    // Holds the parsed loopback address first, then what getsockname reports, which includes the
    // port the system picked.
    SOCKADDR_STORAGE address{};
    // getsockname writes back through this, so it ends as the real size of the bound address.
    int length = sizeof(address);

    explicit Listener(int family, bool listening = true) {
        // The overlapped flag matches how the client sockets below are created.
        socket = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        std::u16string text = family == AF_INET6 ? u"::1" : u"127.0.0.1";
        int size = sizeof(address);
        // The text has no port, so bind picks an ephemeral one. The chain stops at the first
        // failing step and records a non-fatal failure, so a test continues with whatever was set
        // up.
        if (WSAStringToAddressW(text.data(), family, nullptr, reinterpret_cast<LPSOCKADDR>(&address), &size) != 0 ||
            bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 || (listening && listen(socket, 4) != 0) ||
            getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "listener: " << WSAGetLastError();
        }
    }
    // Closing releases the port, so a test relying on a refused port must keep the Listener alive
    // while it connects.
    ~Listener() { closesocket(socket); }
    // The port is read through the SOCKADDR_IN layout; this also serves IPv6, because sin_port and
    // sin6_port sit at the same offset.
    USHORT Port() const { return ntohs(reinterpret_cast<const SOCKADDR_IN*>(&address)->sin_port); }
};

// Echoes everything it receives on one accepted connection, then closes it (lingering 0 when
// asked: the peer sees a reset).
void ServeEcho(SOCKET listener, bool reset) {
    // If accept fails the function returns at once, so the thread still ends and join does not
    // hang.
    SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    char buffer[256];
    int got;
    while ((got = recv(peer, buffer, sizeof(buffer), 0)) > 0) send(peer, buffer, got, 0);
    if (reset) {
        // Linger on with a zero timeout makes closesocket abort the connection, so the client sees
        // a reset instead of an orderly close.
        LINGER hard{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
    }
    closesocket(peer);
}

// Waits for the event and returns the recorded network events.
WSANETWORKEVENTS NextEvents(SOCKET s, WSAEVENT event) {
    WSANETWORKEVENTS events{};
    // The five-second limit keeps a missing event from hanging the test. The enumeration then
    // clears the recorded events and resets the event.
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WSAEnumNetworkEvents(s, event, &events), 0);
    return events;
}

// Connects the way the device connection does: non-blocking, FD_CONNECT on an event.
SOCKET ConnectWithEvent(int family, USHORT port, WSAEVENT event, int* connectError) {
    SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    EXPECT_NE(s, INVALID_SOCKET);
    // The receive buffer is set before connecting, and the test expects the 4-byte int option to
    // be accepted.
    int bufferSize = 17520;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferSize), 4), 0);
    // WSAEventSelect makes the socket non-blocking, which is why WSAConnect must fail with
    // WSAEWOULDBLOCK rather than connect at once.
    EXPECT_EQ(WSAEventSelect(s, event, FD_CONNECT), 0);
    std::string digits = std::to_string(port);
    std::u16string text = (family == AF_INET6 ? u"[::1]:" : u"127.0.0.1:") + std::u16string(digits.begin(), digits.end());
    SOCKADDR_STORAGE address{};
    int length = sizeof(address);
    EXPECT_EQ(WSAStringToAddressW(text.data(), family, nullptr, reinterpret_cast<LPSOCKADDR>(&address), &length), 0);
    EXPECT_EQ(WSAConnect(s, reinterpret_cast<sockaddr*>(&address), length, nullptr, nullptr, nullptr, nullptr),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    WSANETWORKEVENTS events = NextEvents(s, event);
    EXPECT_TRUE(events.lNetworkEvents & FD_CONNECT);
    *connectError = events.iErrorCode[FD_CONNECT_BIT];
    return s;
}

// Start-ups are counted: the two successful starts below need two cleanups. A third cleanup fails,
// showing that the rejected starts added no count.
TEST(WinSockStartup, IsCountedAndRefusesCallsAfterTheLastCleanup) {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    // Asking for 3.1, above the highest supported version, still succeeds and negotiates 2.2.
    // Asking for 0.9 or passing null data fails.
    ASSERT_EQ(WSAStartup(MAKEWORD(3, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));  // capped at the highest version
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);

    // This socket is opened under the first start-up and deliberately left open across both
    // cleanups.
    SOCKET open = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    ASSERT_NE(open, INVALID_SOCKET);
    EXPECT_EQ(WSACleanup(), 0);
    SOCKET second = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    EXPECT_NE(second, INVALID_SOCKET);  // one start-up still holds
    EXPECT_EQ(WSACleanup(), 0);

    // The last cleanup closed what was left open.
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    // After the last cleanup the old handle fails with WSANOTINITIALISED. After a new start-up it
    // reports WSAENOTSOCK, because it no longer names a socket.
    EXPECT_EQ(send(open, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(send(open, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(WSACleanup(), 0);
}

// The test is parameterised by address family; the instantiation below runs it for AF_INET and
// AF_INET6, named IPv4 and IPv6.
class LoopbackEcho : public WinSockTest, public ::testing::WithParamInterface<int> {};

TEST_P(LoopbackEcho, ConnectsEchoesAndSeesThePeerClose) {
    int family = GetParam();
    Listener listener(family);
    // The server thread accepts one connection and echoes until this side shuts down sending.
    std::thread server(ServeEcho, listener.socket, false);
    WSAEVENT event = WSACreateEvent();
    ASSERT_NE(event, WSA_INVALID_EVENT);
    int connectError = -1;
    SOCKET s = ConnectWithEvent(family, listener.Port(), event, &connectError);
    EXPECT_EQ(connectError, 0);

    // Resetting the event signalled by FD_CONNECT, then reselecting, replaces the old selection.
    // The next wait therefore sees only read and close events.
    EXPECT_EQ(WSAResetEvent(event), TRUE);
    ASSERT_EQ(WSAEventSelect(s, event, FD_READ | FD_CLOSE), 0);
    char buffer[64];
    EXPECT_EQ(recv(s, buffer, sizeof(buffer), 0), SOCKET_ERROR);  // non-blocking now
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_EQ(send(s, "hello", 5, 0), 5);
    std::string echoed;
    // The echo may arrive in pieces, so FD_READ events are consumed until all five bytes are
    // collected.
    while (echoed.size() < 5) {
        WSANETWORKEVENTS events = NextEvents(s, event);
        ASSERT_TRUE(events.lNetworkEvents & FD_READ);
        int got = recv(s, buffer, sizeof(buffer), 0);
        ASSERT_GT(got, 0);
        echoed.append(buffer, got);
    }
    EXPECT_EQ(echoed, "hello");

    ASSERT_EQ(shutdown(s, SD_SEND), 0);  // the server's recv ends, it closes its side
    // After SD_SEND, sending fails with WSAESHUTDOWN while receiving still works.
    EXPECT_EQ(send(s, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    WSANETWORKEVENTS events = NextEvents(s, event);
    // Only FD_CLOSE is expected, because no data follows the echo. Error 0 marks an orderly close,
    // and recv then returns 0 for end of stream.
    EXPECT_EQ(events.lNetworkEvents, FD_CLOSE);
    EXPECT_EQ(events.iErrorCode[FD_CLOSE_BIT], 0);
    EXPECT_EQ(recv(s, buffer, sizeof(buffer), 0), 0);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(WSACloseEvent(event), TRUE);
    // The server has already returned after closing its side, so join does not block.
    server.join();
}

INSTANTIATE_TEST_SUITE_P(Families, LoopbackEcho, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return info.param == AF_INET6 ? "IPv6" : "IPv4"; });

// The device connection selects FD_CLOSE only and moves data through ReadFile/WriteFile on the
// socket handle; a reset by the peer shows as FD_CLOSE with WSAECONNRESET.
TEST_F(WinSockTest, SocketHandleCarriesFileIoAndReportsAReset) {
    Listener listener(AF_INET);
    std::thread server(ServeEcho, listener.socket, true);
    WSAEVENT event = WSACreateEvent();
    int connectError = -1;
    SOCKET s = ConnectWithEvent(AF_INET, listener.Port(), event, &connectError);
    ASSERT_EQ(connectError, 0);
    WSAResetEvent(event);
    ASSERT_EQ(WSAEventSelect(s, event, FD_CLOSE), 0);

    // The SOCKET value is used directly as a file HANDLE for WriteFile and ReadFile.
    HANDLE io = reinterpret_cast<HANDLE>(s);
    DWORD done = 0;
    // Without an OVERLAPPED, the write must complete synchronously with all 4 bytes.
    ASSERT_TRUE(WriteFile(io, "ping", 4, &done, nullptr));
    EXPECT_EQ(done, 4u);
    char buffer[8] = {};
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // ReadFile may complete at once or return ERROR_IO_PENDING; GetOverlappedResult with wait TRUE
    // handles both cases.
    if (!ReadFile(io, buffer, 4, &done, &overlapped)) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    }
    ASSERT_TRUE(GetOverlappedResult(io, &overlapped, &done, TRUE));
    EXPECT_EQ(std::string(buffer, done), "ping");
    // Only FD_CLOSE is selected, so the arriving echo leaves the event unsignalled.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // data is no close

    // Shutting down sending ends the server's echo loop. The server then closes with zero linger,
    // so FD_CLOSE carries WSAECONNRESET.
    ASSERT_EQ(shutdown(s, SD_SEND), 0);
    WSANETWORKEVENTS events = NextEvents(s, event);
    EXPECT_EQ(events.lNetworkEvents, FD_CLOSE);
    EXPECT_EQ(events.iErrorCode[FD_CLOSE_BIT], WSAECONNRESET);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // reset by the enumeration
    CloseHandle(overlapped.hEvent);
    closesocket(s);
    WSACloseEvent(event);
    server.join();
}

// The bytes a peer has not acknowledged keep their count after it resets the connection: most of
// a job to a peer that read nothing (its receive buffer is 4 KiB), none of one it read whole.
TEST_F(WinSockTest, UnacknowledgedBytesKeepTheirCountAfterAReset) {
    // 64 KiB is far more than the peer's 4 KiB receive buffer, so when the peer reads nothing most
    // of it stays unacknowledged.
    const std::string data(64 * 1024, 'd');
    for (bool peerReads : {false, true}) {
        SCOPED_TRACE(peerReads ? "the peer read everything" : "the peer read nothing");
        Listener listener(AF_INET);
        const int receiveBuffer = 4096;
        // The buffer is set on the listener before any connection exists, so the accepted socket
        // carries the smaller size.
        ASSERT_EQ(setsockopt(listener.socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                             sizeof(receiveBuffer)),
                  0);
        SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&listener.address), listener.length), 0);
        SOCKET peer = accept(listener.socket, nullptr, nullptr);
        ASSERT_NE(peer, INVALID_SOCKET);
        ASSERT_EQ(send(s, data.data(), int(data.size()), 0), int(data.size()));
        ULONG before = 0;
        // The count taken right after sending is the upper bound for the count after the reset
        // when the peer read nothing.
        ASSERT_EQ(plat::net::GetUnacknowledgedBytes(s, &before), 0);
        char buffer[4096];
        // When the peer reads, it drains all 64 KiB in 4 KiB chunks, so every byte can be
        // acknowledged before the reset.
        for (size_t got = 0; peerReads && got < data.size();) {
            const int n = recv(peer, buffer, sizeof(buffer), 0);
            ASSERT_GT(n, 0);
            got += size_t(n);
        }
        // Zero linger makes the close a reset, which s sees on its next recv as WSAECONNRESET.
        LINGER hard{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
        closesocket(peer);
        EXPECT_EQ(recv(s, buffer, sizeof(buffer), 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
        ULONG after = 0;
        // The count stays readable after the reset. It is 0 when the peer read everything.
        // Otherwise it must exceed half the data (32 KiB) without exceeding the count taken
        // before.
        ASSERT_EQ(plat::net::GetUnacknowledgedBytes(s, &after), 0);
        if (peerReads) {
            EXPECT_EQ(after, 0u);
        } else {
            EXPECT_GT(after, data.size() / 2);
            EXPECT_LE(after, before);
        }
        closesocket(s);
    }
}

TEST_F(WinSockTest, RefusedConnectReportsWsaeconnrefused) {
    // Bound without listen, the port stays reserved, so connects to it are refused rather than
    // reaching another program.
    const Listener unused(AF_INET, false);  // held, never listening
    const USHORT port = unused.Port();
    WSAEVENT event = WSACreateEvent();
    int connectError = 0;
    SOCKET s = ConnectWithEvent(AF_INET, port, event, &connectError);
    EXPECT_EQ(connectError, WSAECONNREFUSED);
    closesocket(s);

    // A blocking connect reports the refusal directly. The socket is then left unconnected, so
    // recv fails with WSAENOTCONN.
    SOCKET blocking = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(blocking, reinterpret_cast<sockaddr*>(&address), sizeof(address)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    char byte;
    EXPECT_EQ(recv(blocking, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    closesocket(blocking);
    WSACloseEvent(event);
}

// A listener with FD_ACCEPT signals the pending connection; the accepted socket takes over its
// selection (non-blocking). A blocking receive gives up after SO_RCVTIMEO.
TEST_F(WinSockTest, AcceptEventAndReceiveTimeout) {
    Listener listener(AF_INET);
    WSAEVENT event = WSACreateEvent();
    // Selecting FD_ACCEPT makes the listener non-blocking, so accept with nothing pending fails
    // with WSAEWOULDBLOCK.
    ASSERT_EQ(WSAEventSelect(listener.socket, event, FD_ACCEPT), 0);
    EXPECT_EQ(accept(listener.socket, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    SOCKET client = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    // The blocking connect completes through the listen backlog even though nothing has been
    // accepted yet.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&listener.address), listener.length), 0);
    WSANETWORKEVENTS events = NextEvents(listener.socket, event);
    EXPECT_EQ(events.lNetworkEvents, FD_ACCEPT);
    SOCKADDR_IN peer{};
    int peerLength = sizeof(peer);
    SOCKET accepted = accept(listener.socket, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(peerLength, int(sizeof(SOCKADDR_IN)));
    char byte;
    // The accepted socket took over the listener's selection, so it is non-blocking and a receive
    // with no data fails at once.
    EXPECT_EQ(recv(accepted, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    DWORD timeout = 150;
    // The client never had an event selected, so it blocks and SO_RCVTIMEO applies. The elapsed
    // check allows 140 ms, 10 ms below the 150 ms timeout.
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout)), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recv(client, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_EQ(send(accepted, "z", 1, 0), 1);
    EXPECT_EQ(recv(client, &byte, 1, 0), 1);  // still usable after the timeout
    EXPECT_EQ(byte, 'z');
    closesocket(accepted);
    closesocket(client);
    WSACloseEvent(event);
}

TEST_F(WinSockTest, RejectsBadArguments) {
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    WSAEVENT event = WSACreateEvent();
    Listener listening(AF_INET);
    struct Case {
        const char* name;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"unknown event bit", [&] { return WSAEventSelect(s, event, 1 << 12); }, WSAEINVAL},
        {"no such event", [&] { return WSAEventSelect(s, reinterpret_cast<HANDLE>(0x7ff0), FD_READ); }, WSAEINVAL},
        {"no record", [&] { return WSAEnumNetworkEvents(s, event, nullptr); }, WSAEFAULT},
        {"unknown option", [&] { return setsockopt(s, SOL_SOCKET, 0x7777, "\1\0\0\0", 4); }, WSAENOPROTOOPT},
        {"bad direction", [&] { return shutdown(s, 7); }, WSAEINVAL},
        {"invalid socket", [&] { return closesocket(INVALID_SOCKET); }, WSAENOTSOCK},
        {"event as socket", [&] { return closesocket(reinterpret_cast<SOCKET>(event)); }, WSAENOTSOCK},
        {"null buffer", [&] { return recv(s, nullptr, 4, 0); }, WSAEFAULT},
        {"unacknowledged, no count", [&] { return plat::net::GetUnacknowledgedBytes(s, nullptr); }, WSAEFAULT},
        {"unacknowledged of a datagram socket",
         [&] {
             ULONG bytes;
             // The temporary datagram socket is closed after the call, and the error is saved and
             // restored around closesocket so the check sees the call's own code.
             SOCKET datagram = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
             const int result = plat::net::GetUnacknowledgedBytes(datagram, &bytes);
             const int error = WSAGetLastError();
             closesocket(datagram);
             WSASetLastError(error);
             return result;
         },
         WSAEOPNOTSUPP},
        {"unacknowledged of a listener",
         [&] {
             ULONG bytes;
             // A listening socket has no connection to count, which is expected to give WSAEINVAL.
             return plat::net::GetUnacknowledgedBytes(listening.socket, &bytes);
         },
         WSAEINVAL},
    };
    for (const auto& c : cases) {
        // The last error is zeroed before each call, so a code left by an earlier case cannot
        // satisfy the check.
        WSASetLastError(0);
        EXPECT_EQ(c.call(), SOCKET_ERROR) << c.name;
        EXPECT_EQ(WSAGetLastError(), c.error) << c.name;
    }
    // An unknown family is refused when the socket is created.
    EXPECT_EQ(WSASocketW(99, SOCK_STREAM, 0, nullptr, 0, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    int value = 0, length = sizeof(value);
    // SO_ERROR on a socket that never connected reads 0.
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(closesocket(s), 0);
    // Closing the same handle again fails with WSAENOTSOCK, because the first close ended it.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    WSACloseEvent(event);
}

}  // namespace
