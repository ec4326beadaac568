// The subnet test against this machine's real adapters and against a crafted adapter list, and
// host name lookup.
#include "foundation/utils/NetworkUtils.h"
#include "foundation/winapi/IPHelperApi.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using QVUtils::CNetworkUtils;

namespace {

// Widens byte by byte, so only ASCII text comes out right, which is enough for dotted addresses.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// b must point at four bytes in network order, as sin_addr holds them; each byte prints as an
// unpadded decimal.
std::string Ipv4Text(const BYTE* b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

class NetworkUtilsTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

// Uses the two-call pattern. The first call, with no buffer, must report ERROR_BUFFER_OVERFLOW and
// the size needed; the second call fills a buffer of that size. The returned buffer holds the
// whole linked adapter list, so pointers into it are valid only while it lives.
std::unique_ptr<BYTE[]> RealAdapters(ULONG family, ULONG flags) {
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersAddresses(family, flags, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    EXPECT_EQ(GetAdaptersAddresses(family, flags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.get()),
                                   &size),
              ERROR_SUCCESS);
    return buffer;
}

TEST_F(NetworkUtilsTest, AdapterListOfThisMachine) {
    auto buffer = RealAdapters(AF_INET, GAA_FLAG_INCLUDE_PREFIX);
    bool loopback = false;
    for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.get()); a; a = a->Next) {
        EXPECT_EQ(a->Length, sizeof(IP_ADAPTER_ADDRESSES));
        // ASSERT stops the test at the first adapter that has no unicast address.
        ASSERT_NE(a->FirstUnicastAddress, nullptr) << a->AdapterName;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            EXPECT_EQ(u->Address.lpSockaddr->sa_family, AF_INET);  // the family filter holds
        }
        for (auto* p = a->FirstPrefix; p; p = p->Next) {
            ASSERT_EQ(p->Address.lpSockaddr->sa_family, AF_INET);
            // The prefix's sin_addr bytes, in network order, are what Ipv4Text expects.
            const BYTE* bytes = reinterpret_cast<const BYTE*>(&reinterpret_cast<SOCKADDR_IN*>(p->Address.lpSockaddr)->sin_addr);
            if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK && Ipv4Text(bytes) == "127.0.0.0" && p->PrefixLength == 8) {
                loopback = a->OperStatus == IfOperStatusUp;
            }
        }
    }
    EXPECT_TRUE(loopback) << "the loopback adapter with prefix 127.0.0.0/8, up";

    // A short buffer gives the size needed; bad arguments are refused.
    ULONG size = 16;
    BYTE small[16];
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(small), &size),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_GT(size, sizeof(IP_ADAPTER_ADDRESSES));
    // Neither this family value nor a null size pointer is accepted.
    EXPECT_EQ(GetAdaptersAddresses(17, 0, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(NetworkUtilsTest, SubnetTestAgainstTheRealAdapters) {
    // Any 127.x.y.z address falls inside the loopback adapter's /8 prefix.
    EXPECT_TRUE(CNetworkUtils::IsOnSubnet(u"127.0.0.5"));
    EXPECT_TRUE(CNetworkUtils::IsOnSubnet(u"127.200.1.1"));

    // Every up adapter's IPv4 prefix: another host on that network is on the subnet.
    auto buffer = RealAdapters(AF_INET, 0x3F);
    std::vector<std::string> prefixes;
    for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.get()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp) continue;
        for (auto* p = a->FirstPrefix; p; p = p->Next) {
            // Skips /0, which IsOnSubnet never matches (see PrefixMatching). Also skips prefixes
            // longer than /30, where setting the value 2 in the last byte could move the address
            // outside the prefix.
            if (p->PrefixLength == 0 || p->PrefixLength > 30) continue;
            BYTE bytes[4];
            std::memcpy(bytes, &reinterpret_cast<SOCKADDR_IN*>(p->Address.lpSockaddr)->sin_addr, 4);
            bytes[3] |= 2;  // a host inside the prefix
            EXPECT_TRUE(CNetworkUtils::IsOnSubnet(Widen(Ipv4Text(bytes)))) << Ipv4Text(bytes) << "/" << p->PrefixLength;
            prefixes.push_back(Ipv4Text(bytes));
        }
    }
    // The machine needs at least one up adapter with a qualifying IPv4 prefix; an up loopback
    // adapter is enough.
    EXPECT_FALSE(prefixes.empty());

    // TEST-NET-3 is on no adapter of a test machine; nor is text that is no address.
    EXPECT_FALSE(CNetworkUtils::IsOnSubnet(u"203.0.113.77"));
    EXPECT_FALSE(CNetworkUtils::IsOnSubnet(u"not-an-address"));
    EXPECT_FALSE(CNetworkUtils::IsOnSubnet(u""));
}

// An IP helper that hands out a crafted adapter list.
class CraftedIPHelperApi : public QVWinApi::CIPHelperApi {
public:
    // An address containing a dot is read as IPv4. Any other address must be exactly 32 hex
    // digits, read two at a time as the 16 IPv6 bytes.
    struct PrefixSpec {
        const char* address;  // IPv4 dotted or IPv6 as 16 hex bytes "20010db8..."
        ULONG length;
    };
    // Appends an adapter, links a prefix chain for it whose sockaddrs live in m_addresses, then
    // relinks every adapter in the order they were added. All pointers stay valid because
    // emplace_back on a deque does not move earlier elements.
    void AddAdapter(bool up, std::vector<PrefixSpec> prefixes) {
        auto& adapter = m_adapters.emplace_back();
        // Zeroing leaves Next, FirstUnicastAddress and the other pointers null, so only the
        // status, name and prefix chain need setting.
        std::memset(&adapter, 0, sizeof(adapter));
        adapter.Length = sizeof(adapter);
        adapter.OperStatus = up ? IfOperStatusUp : IfOperStatusDown;
        adapter.FriendlyName = const_cast<WCHAR*>(u"crafted");
        IP_ADAPTER_PREFIX* last = nullptr;
        for (const auto& spec : prefixes) {
            auto& storage = m_addresses.emplace_back();
            std::memset(&storage, 0, sizeof(storage));
            auto& prefix = m_prefixes.emplace_back();
            std::memset(&prefix, 0, sizeof(prefix));
            prefix.PrefixLength = spec.length;
            prefix.Address.lpSockaddr = reinterpret_cast<LPSOCKADDR>(&storage);
            if (std::strchr(spec.address, '.')) {
                auto* in4 = reinterpret_cast<SOCKADDR_IN*>(&storage);
                in4->sin_family = AF_INET;
                // inet_pton returns 1 on success, so a malformed IPv4 spec fails the test here.
                EXPECT_EQ(inet_pton(AF_INET, spec.address, &in4->sin_addr), 1);
                prefix.Address.iSockaddrLength = sizeof(SOCKADDR_IN);
            } else {
                auto* in6 = reinterpret_cast<SOCKADDR_IN6*>(&storage);
                in6->sin6_family = AF_INET6;
                for (int i = 0; i < 16; ++i) {
                    // Each two-character slice is parsed as hex, so "20010db8..." gives the bytes
                    // 0x20, 0x01, 0x0d, 0xb8 and so on.
                    in6->sin6_addr.s6_addr[i] = static_cast<UCHAR>(std::stoi(std::string(spec.address + 2 * i, 2), nullptr, 16));
                }
                prefix.Address.iSockaddrLength = sizeof(SOCKADDR_IN6);
            }
            // The first prefix becomes FirstPrefix and each later one hangs off the previous
            // prefix's Next.
            if (last) last->Next = &prefix; else adapter.FirstPrefix = &prefix;
            last = &prefix;
        }
        // Relinking after every add keeps the chain complete; the last adapter's Next stays null
        // from the memset.
        for (size_t i = 1; i < m_adapters.size(); ++i) m_adapters[i - 1].Next = &m_adapters[i];
    }
    // Answers the sizing call with one structure's size, then copies only the first adapter's
    // header. That header's Next and FirstPrefix still point into the fake's deques, so the whole
    // crafted list is reachable from the caller's buffer while the fake lives.
    ULONG GetAdaptersAddresses(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES buffer, PULONG size) override {
        // With no adapters added, the call reports ERROR_NO_DATA; NoAdaptersMeansNotOnSubnet
        // checks that IsOnSubnet then answers false.
        if (m_adapters.empty()) return ERROR_NO_DATA;
        if (!buffer || *size < sizeof(IP_ADAPTER_ADDRESSES)) {
            *size = sizeof(IP_ADAPTER_ADDRESSES);
            return ERROR_BUFFER_OVERFLOW;
        }
        std::memcpy(buffer, &m_adapters.front(), sizeof(IP_ADAPTER_ADDRESSES));
        return ERROR_SUCCESS;
    }

private:
    std::deque<IP_ADAPTER_ADDRESSES> m_adapters;  // deques keep element addresses
    std::deque<IP_ADAPTER_PREFIX> m_prefixes;
    std::deque<SOCKADDR_STORAGE> m_addresses;
};

class CraftedAdaptersTest : public NetworkUtilsTest {
protected:
    // The global IP helper is swapped for the fake before each test. TearDown restores it even
    // after a failed assertion.
    void SetUp() override {
        m_saved = QVWinApi::g_pIPHelperApi;
        QVWinApi::g_pIPHelperApi = &m_fake;
    }
    void TearDown() override { QVWinApi::g_pIPHelperApi = m_saved; }

    // m_fake is a member, so it outlives the test body, during which IsOnSubnet follows pointers
    // into its deques.
    CraftedIPHelperApi m_fake;
    QVWinApi::IIPHelperApi* m_saved = nullptr;
};

TEST_F(CraftedAdaptersTest, PrefixMatching) {
    // The first adapter is down, so its IPv4 and IPv6 prefixes must never match.
    m_fake.AddAdapter(false, {{"10.9.9.0", 24}, {"20010db8000000050000000000000000", 64}});  // down
    m_fake.AddAdapter(true, {{"0.0.0.0", 0},                                                  // never matches
                             {"192.168.10.0", 24},
                             {"172.16.0.0", 12},
                             {"00000000000000000000000000000000", 0},
                             {"20010db8000000a00000000000000000", 60}});
    const struct {
        const char16_t* address;
        bool onSubnet;
    } cases[] = {
        {u"192.168.10.77", true},
        {u"192.168.11.77", false},
        {u"172.31.255.1", true},   // inside /12
        {u"172.32.0.1", false},
        {u"10.9.9.9", false},      // only the down adapter has it
        {u"8.8.8.8", false},       // the /0 prefix does not match everything
        {u"2001:db8:0:a0::1", true},
        {u"2001:db8:0:af:ffff::1", true},   // the eighth byte's leading four bits agree
        {u"2001:db8:0:b0::1", false},       // they differ
        {u"2001:db8:1:a0::1", false},       // a whole byte differs
        {u"2001:db8:0:5::1", false},        // down adapter
    };
    for (const auto& c : cases) {
        std::u16string address = c.address;
        EXPECT_EQ(CNetworkUtils::IsOnSubnet(address), c.onSubnet) << std::string(address.begin(), address.end());
    }
}

// Nothing is added here, so the fake answers ERROR_NO_DATA.
TEST_F(CraftedAdaptersTest, NoAdaptersMeansNotOnSubnet) {
    EXPECT_FALSE(CNetworkUtils::IsOnSubnet(u"192.168.10.77"));
}

// Both outputs are reset before each lookup, so stale values are gone even for an empty or
// unresolvable name.
TEST_F(NetworkUtilsTest, HostNameLookup) {
    std::u16string ipv4 = u"stale";
    std::vector<std::u16string> ipv6 = {u"stale"};
    CNetworkUtils::GetIpAddrByHost(u"", ipv4, ipv6);
    EXPECT_EQ(ipv4, u"");
    EXPECT_TRUE(ipv6.empty());

    CNetworkUtils::GetIpAddrByHost(u"localhost", ipv4, ipv6);
    EXPECT_EQ(ipv4, u"127.0.0.1");
    // localhost may or may not yield IPv6 addresses; any that do come back must be "::1".
    for (const auto& text : ipv6) EXPECT_EQ(text, u"::1");

    // Each address once, as Windows lists it.
    CNetworkUtils::GetIpAddrByHost(u"::1", ipv4, ipv6);
    EXPECT_EQ(ipv4, u"");
    EXPECT_EQ(ipv6, std::vector<std::u16string>{u"::1"});

    ipv4 = u"stale";
    // A name under the reserved ".invalid" domain does not resolve, so both outputs end up empty.
    CNetworkUtils::GetIpAddrByHost(u"name.invalid", ipv4, ipv6);
    EXPECT_EQ(ipv4, u"");
    EXPECT_TRUE(ipv6.empty());
}

}  // namespace
