// WinSock address text (WSAStringToAddressW/WSAAddressToStringW, inet_pton) and name resolution.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class WinSockAddress : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }

    // Formats an address through WSAAddressToStringW into an 80-character buffer. On failure it
    // returns a marker holding only the last decimal digit of the error code, so a mismatch shows
    // up in the comparison instead of stopping the loop.
    static std::u16string ToText(const SOCKADDR_STORAGE& address, int length) {
        WCHAR text[80];
        DWORD size = 80;
        if (WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(const_cast<SOCKADDR_STORAGE*>(&address)), length,
                                nullptr, text, &size) != 0)
            return u"<error " + std::u16string(1, char16_t(u'0' + WSAGetLastError() % 10)) + u">";
        // On success the size written back counts the terminator, so it must be one more than the
        // string length; for example "::1" gives 4.
        EXPECT_EQ(size, std::char_traits<char16_t>::length(text) + 1);
        return text;
    }
};

// Each text is parsed, the fields of the result are checked, and the result is formatted back. The
// expected text differs from the input where formatting normalises it: brackets are dropped when
// there is no port, hex digits are lowered, and zero runs are compressed.
TEST_F(WinSockAddress, TextRoundTrips) {
    struct Case {
        std::u16string text;
        int family;
        USHORT port;
        ULONG scope;
        std::u16string back;  // WSAAddressToStringW of the parsed address
    } cases[] = {
        {u"127.0.0.1", AF_INET, 0, 0, u"127.0.0.1"},
        {u"192.168.1.20:8080", AF_INET, 8080, 0, u"192.168.1.20:8080"},
        {u"::1", AF_INET6, 0, 0, u"::1"},
        {u"[::1]:631", AF_INET6, 631, 0, u"[::1]:631"},
        {u"[::1]", AF_INET6, 0, 0, u"::1"},
        {u"fe80::1%3", AF_INET6, 0, 3, u"fe80::1%3"},
        {u"[fe80::2:1%12]:80", AF_INET6, 80, 12, u"[fe80::2:1%12]:80"},
        {u"[FE80:0:0:0:0:0:0:AB%4]:65535", AF_INET6, 65535, 4, u"[fe80::ab%4]:65535"},
        {u"::ffff:10.0.0.1", AF_INET6, 0, 0, u"::ffff:10.0.0.1"},
    };
    for (auto& c : cases) {
        SOCKADDR_STORAGE address;
        // Filling with 0xCC makes any byte the parser leaves unwritten visible, which is why
        // sin_zero and sin6_flowinfo are checked for zero below.
        std::memset(&address, 0xCC, sizeof(address));
        // The length goes in as the buffer size and comes back as the size of the family's
        // address: 16 for SOCKADDR_IN, 28 for SOCKADDR_IN6.
        int length = sizeof(address);
        ASSERT_EQ(WSAStringToAddressW(c.text.data(), c.family, nullptr, reinterpret_cast<LPSOCKADDR>(&address), &length),
                  0)
            << std::string(c.text.begin(), c.text.end()) << " " << WSAGetLastError();
        EXPECT_EQ(address.ss_family, c.family);
        EXPECT_EQ(length, c.family == AF_INET ? 16 : 28);
        if (c.family == AF_INET6) {
            auto* v6 = reinterpret_cast<SOCKADDR_IN6*>(&address);
            // The port is stored in network order, so ntohs turns "[::1]:631" back into 631. A
            // text without a port leaves 0.
            EXPECT_EQ(ntohs(v6->sin6_port), c.port);
            // The number after % becomes the scope id, so "fe80::1%3" gives 3.
            EXPECT_EQ(v6->sin6_scope_id, c.scope);
            EXPECT_EQ(v6->sin6_flowinfo, 0u);
        } else {
            auto* v4 = reinterpret_cast<SOCKADDR_IN*>(&address);
            EXPECT_EQ(ntohs(v4->sin_port), c.port);
            EXPECT_EQ(std::memcmp(v4->sin_zero, "\0\0\0\0\0\0\0\0", 8), 0);
        }
        EXPECT_EQ(ToText(address, length), c.back);
    }
    SOCKADDR_IN v4{};
    int length = sizeof(v4);
    std::u16string text = u"10.1.2.3";
    ASSERT_EQ(WSAStringToAddressW(text.data(), AF_INET, nullptr, reinterpret_cast<LPSOCKADDR>(&v4), &length), 0);
    EXPECT_EQ(v4.sin_addr.S_un.S_un_b.s_b1, 10);
    EXPECT_EQ(v4.sin_addr.S_un.S_un_b.s_b4, 3);
    EXPECT_EQ(ntohl(v4.sin_addr.s_addr), 0x0A010203u);
}

// Every entry must fail with WSAEINVAL. The entries cover an out-of-range octet or port (70000),
// an empty or non-digit port, unbalanced or trailing brackets, an empty or non-numeric scope, a
// host name, an empty string, a family that does not match the text, a non-ASCII character among
// the digits, and an unknown family.
TEST_F(WinSockAddress, RefusesMalformedTextAndShortBuffers) {
    struct Case {
        std::u16string text;
        int family;
    } bad[] = {
        {u"256.1.1.1", AF_INET},   {u"1.2.3.4:70000", AF_INET}, {u"1.2.3.4:", AF_INET},
        {u"1.2.3.4:8x", AF_INET},  {u"::1", AF_INET},           {u"[::1", AF_INET6},
        {u"[::1]x", AF_INET6},     {u"[::1]:", AF_INET6},       {u"fe80::1%x", AF_INET6},
        {u"fe80::1%", AF_INET6},   {u"localhost", AF_INET},     {u"", AF_INET},
        {u"127.0.0.1", AF_INET6},  {u"1.2.3.\u00e44", AF_INET}, {u"127.0.0.1", 99},
    };
    for (auto& c : bad) {
        SOCKADDR_STORAGE address{};
        int length = sizeof(address);
        EXPECT_EQ(WSAStringToAddressW(c.text.data(), c.family, nullptr, reinterpret_cast<LPSOCKADDR>(&address), &length),
                  SOCKET_ERROR)
            << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << std::string(c.text.begin(), c.text.end());
    }

    std::u16string text = u"[::1]:80";
    SOCKADDR_STORAGE address{};
    // A 16-byte length cannot hold an IPv6 address, so the call fails with WSAEFAULT and writes
    // the needed size into length. The retry below reuses that value.
    int length = 16;
    EXPECT_EQ(WSAStringToAddressW(text.data(), AF_INET6, nullptr, reinterpret_cast<LPSOCKADDR>(&address), &length),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(length, 28);  // the size it needs
    ASSERT_EQ(WSAStringToAddressW(text.data(), AF_INET6, nullptr, reinterpret_cast<LPSOCKADDR>(&address), &length), 0);
    // Four WCHARs cannot hold the text. The failed call reports in size how many are needed.
    WCHAR out[4];
    DWORD size = 4;
    EXPECT_EQ(WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&address), length, nullptr, out, &size), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(size, 9u);  // "[::1]:80" and its terminator
    // size still holds 9 from the previous call, so this failure comes from the address length,
    // not the output buffer.
    EXPECT_EQ(WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&address), 16, nullptr, out, &size), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);  // shorter than an IPv6 address
}

// inet_pton returns 1 on success, 0 for text that is not an address of that family, and -1 for an
// unknown family. It writes raw network-order bytes, not a sockaddr.
TEST_F(WinSockAddress, NumericBytesWithInetPton) {
    unsigned char bytes[16] = {};
    EXPECT_EQ(inet_pton(AF_INET, "192.0.2.7", bytes), 1);
    EXPECT_EQ(std::memcmp(bytes, "\xC0\x00\x02\x07", 4), 0);
    // The same buffer is reused; the IPv6 parse overwrites all 16 bytes, from 0x20 first to 5
    // last.
    EXPECT_EQ(InetPtonW(AF_INET6, u"2001:db8::5", bytes), 1);
    EXPECT_EQ(bytes[0], 0x20);
    EXPECT_EQ(bytes[15], 5);
    char text[INET6_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET6, bytes, text, sizeof(text)), "2001:db8::5");
    // A 4-character buffer is too small for the text, so inet_ntop returns null.
    EXPECT_EQ(inet_ntop(AF_INET6, bytes, text, 4), nullptr);
    EXPECT_EQ(inet_pton(AF_INET, "1.2.3", bytes), 0);
    // A bare dotted quad is not IPv6 text, so it returns 0 rather than being mapped.
    EXPECT_EQ(inet_pton(AF_INET6, "1.2.3.4", bytes), 0);
    EXPECT_EQ(inet_pton(5, "1.2.3.4", bytes), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(WinSockAddress, ResolvesLoopbackNamesInWindowsLayout) {
    ADDRINFOA hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    PADDRINFOA result = nullptr;
    // The first entry must be the loopback address, with port 8080 in network order and ai_addrlen
    // equal to a SOCKADDR_IN.
    ASSERT_EQ(getaddrinfo("localhost", "8080", &hints, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_family, AF_INET);
    EXPECT_EQ(result->ai_socktype, SOCK_STREAM);
    ASSERT_EQ(result->ai_addrlen, sizeof(SOCKADDR_IN));
    auto* v4 = reinterpret_cast<SOCKADDR_IN*>(result->ai_addr);
    EXPECT_EQ(v4->sin_family, AF_INET);
    EXPECT_EQ(ntohs(v4->sin_port), 8080);
    EXPECT_EQ(ntohl(v4->sin_addr.s_addr), INADDR_LOOPBACK);
    freeaddrinfo(result);

    ADDRINFOW wideHints{};
    // AI_NUMERICHOST makes "::1" be parsed rather than looked up; AI_CANONNAME is accepted
    // alongside it.
    wideHints.ai_flags = AI_NUMERICHOST | AI_CANONNAME;
    wideHints.ai_family = AF_INET6;
    wideHints.ai_socktype = SOCK_STREAM;
    PADDRINFOW wide = nullptr;
    ASSERT_EQ(GetAddrInfoW(u"::1", u"631", &wideHints, &wide), 0);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->ai_family, AF_INET6);
    EXPECT_EQ(wide->ai_addr->sa_family, AF_INET6);
    EXPECT_EQ(ntohs(reinterpret_cast<SOCKADDR_IN6*>(wide->ai_addr)->sin6_port), 631);
    FreeAddrInfoW(wide);

    // wide still points at the freed list, so the null check proves that the failing call wrote
    // null into it.
    wideHints.ai_family = 77;
    EXPECT_EQ(GetAddrInfoW(u"::1", nullptr, &wideHints, &wide), EAI_FAMILY);
    EXPECT_EQ(wide, nullptr);
    // With AI_NUMERICHOST, a name that is not a numeric address fails with EAI_NONAME, and the
    // same code is set as the WinSock last error.
    hints.ai_flags = AI_NUMERICHOST;
    EXPECT_EQ(getaddrinfo("not-a-number", nullptr, &hints, &result), EAI_NONAME);
    EXPECT_EQ(WSAGetLastError(), EAI_NONAME);
    // With neither node nor service there is nothing to resolve; null hints are accepted.
    EXPECT_EQ(getaddrinfo(nullptr, nullptr, nullptr, &result), EAI_NONAME);
}

// Without a socket type Windows lists each address once (socket type and protocol 0); glibc would
// list it once per socket type.
TEST_F(WinSockAddress, WithoutASocketTypeEachAddressComesOnce) {
    // Null hints and zeroed hints both leave the socket type unspecified. For each numeric node,
    // every entry's raw sockaddr bytes are collected, and exactly one entry with socket type and
    // protocol 0 is expected.
    for (const char* node : {"::1", "127.0.0.1"}) {
        ADDRINFOA emptyHints{};
        const ADDRINFOA* hintsToTry[] = {nullptr, &emptyHints};
        for (const ADDRINFOA* hints : hintsToTry) {
            PADDRINFOA result = nullptr;
            ASSERT_EQ(getaddrinfo(node, nullptr, hints, &result), 0) << node;
            std::vector<std::vector<unsigned char>> seen;
            for (PADDRINFOA entry = result; entry; entry = entry->ai_next) {
                EXPECT_EQ(entry->ai_socktype, 0) << node;
                EXPECT_EQ(entry->ai_protocol, 0) << node;
                const auto* bytes = reinterpret_cast<const unsigned char*>(entry->ai_addr);
                // Entries are compared by their whole ai_addrlen bytes, so two entries naming the
                // same address and port count as a repeat.
                std::vector<unsigned char> address(bytes, bytes + entry->ai_addrlen);
                for (const auto& earlier : seen) EXPECT_NE(earlier, address) << node << " listed twice";
                seen.push_back(address);
            }
            EXPECT_EQ(seen.size(), 1u) << node;
            freeaddrinfo(result);
        }
    }
    // A socket type asked for is kept.
    ADDRINFOA stream{};
    stream.ai_socktype = SOCK_STREAM;
    PADDRINFOA result = nullptr;
    // With SOCK_STREAM asked for, a single entry comes back carrying that type.
    ASSERT_EQ(getaddrinfo("::1", nullptr, &stream, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(result->ai_next, nullptr);
    freeaddrinfo(result);
}

// This is a plain TEST without the fixture, so WinSock is not started. Parsing fails with
// WSANOTINITIALISED in the last error, while getaddrinfo returns that code directly and leaves the
// result null.
TEST(WinSockAddressStartup, NeedsWinSockStarted) {
    std::u16string text = u"127.0.0.1";
    SOCKADDR_IN address{};
    int length = sizeof(address);
    EXPECT_EQ(WSAStringToAddressW(text.data(), AF_INET, nullptr, reinterpret_cast<LPSOCKADDR>(&address), &length),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    PADDRINFOA result = nullptr;
    EXPECT_EQ(getaddrinfo("localhost", "80", nullptr, &result), WSANOTINITIALISED);
    EXPECT_EQ(result, nullptr);
}

}  // namespace
