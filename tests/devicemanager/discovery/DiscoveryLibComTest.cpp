// The discovery library over COM: counted initialisation, the one server, client registration,
// searches answered by the scripted proxy stand-in, and what each client gets to hear.
#include <windows.h>

#include "devicemanager/DiscoveryApi.h"
#include "tests/devicemanager/discoveryserver/StandInControl.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace QVDiscovery;

namespace {

// Tests drive the discovery library: counted initialisation, one shared server, client
// registration, and searches answered by a scripted COM proxy that records each search it
// receives. RecordingClient turns every callback into one string, so a test can compare a whole
// sequence of events, and Text writes a null text as "<null>". SetUp enters the multithreaded COM
// apartment and registers the scripted proxy, and the ScopedRoot member gives each test its own
// root. Each test must balance its InitDiscoveryLib calls with TermDiscoveryLib, because the
// library counts them.
std::u16string Text(LPCWSTR text) {
    return text ? std::u16string(text) : std::u16string(u"<null>");
}

class RecordingClient : public IDiscoveryClient {
public:
    // The record joins the device's texts and the context with "|", then adds the last digit of
    // the services and the network type as one digit each: services 0x3 and network type 2 give
    // "32". The record is stored before the optional throw, so even the failing client logs the
    // device.
    void Add(IDiscoveredDevice* device, BSTR context) override {
        events.push_back(u"add:" + Text(device->GetID()) + u"|" + Text(device->GetMAC()) + u"|" +
                         Text(device->GetHostName()) + u"|" + Text(device->GetIPAddress()) + u"|" +
                         Text(device->GetManufacturer()) + u"|" + Text(device->GetModelName()) + u"|" +
                         Text(device->GetSerialNumber()) + u"|" + Text(context) + u"|" +
                         std::u16string(1, char16_t(u'0' + device->GetServices() % 10)) +
                         std::u16string(1, char16_t(u'0' + device->GetNetworkType())));
        if (throwOnAdd) throw std::runtime_error("client failure");
    }
    void Remove(IDiscoveredDevice*, BSTR) override { events.push_back(u"remove"); }
    void SearchComplete(BSTR) override { events.push_back(u"complete"); }
    // Keeps the last decimal digit of the code and adds "+" for codes of 10 or more: a code of 3
    // gives "failed:3", and a code of 10 or more ending in 2 gives "failed:2+".
    void SearchFailed(INT code, BSTR) override { events.push_back(u"failed:" + std::u16string(1, char16_t(u'0' + code % 10)) + (code >= 10 ? u"+" : u"")); }
    // Progress is always answered with continue, so no search in these tests is stopped by a
    // client.
    bool SearchProgress(BYTE, BSTR) override { return true; }

    std::vector<std::u16string> events;
    bool throwOnAdd = false;
};

class DiscoveryLib : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        qvtest::RegisterDiscoveryStandIn();
    }
    void TearDown() override { CoUninitialize(); }

    // A complete answer whose fixed fields produce the record "...|SN1|ctx|32" in
    // RecordingClient::Add.
    StandInAnswer Device(LPCWSTR id, LPCWSTR ip) {
        StandInAnswer answer;
        answer.id = id;
        answer.mac = u"00:11:22:33:44:55";
        answer.hostName = u"printer1";
        answer.ipAddress = ip;
        answer.manufacturer = u"ACME";
        answer.modelName = u"Laser 200";
        answer.serialNumber = u"SN1";
        answer.context = u"ctx";
        answer.services = 0x3;
        answer.networkType = 2;
        return answer;
    }

    // The library initialised, its server, and the stand-in answering 10.0.0.1 with the device
    // uuid:a and 10.0.0.2 with uuid:b.
    IDiscoveryServer* ServerOfTwoDevices(qvtest::CStandInScript& script) {
        script.ByAddress(u"10.0.0.1", Device(u"uuid:a", u"10.0.0.1"));
        script.ByAddress(u"10.0.0.2", Device(u"uuid:b", u"10.0.0.2"));
        IDiscoveryServer* server = nullptr;
        EXPECT_EQ(DR_Success, InitDiscoveryLib());
        EXPECT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &server));
        return server;
    }

    qvtest::ScopedRoot m_root;
};

// Before InitDiscoveryLib, creating a server, terminating and destroying all fail with DR_Failed.
TEST_F(DiscoveryLib, CountedInitialisationAndTheOneServer) {
    IDiscoveryServer* server = nullptr;
    EXPECT_EQ(DR_Failed, CreateDiscoveryServer(DP_WSD, &server));
    EXPECT_EQ(DR_Failed, TermDiscoveryLib());
    EXPECT_EQ(DR_Failed, DestroyDiscoveryServer(nullptr));

    ASSERT_EQ(DR_Success, InitDiscoveryLib());
    ASSERT_EQ(DR_Success, InitDiscoveryLib());
    EXPECT_EQ(DR_InvalidArg, CreateDiscoveryServer(DP_WSD, nullptr));
    // Protocol value 1 is rejected with DR_InvalidArg, while DP_WSD is accepted.
    EXPECT_EQ(DR_InvalidArg, CreateDiscoveryServer(static_cast<DiscoveryProtocol>(1), &server));
    IDiscoveryServer* second = nullptr;
    ASSERT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &server));
    ASSERT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &second));
    // Both creations return the same pointer: the library keeps only one server.
    EXPECT_EQ(server, second);
    EXPECT_EQ(DR_Success, DestroyDiscoveryServer(server));

    qvtest::CStandInScript script;
    ASSERT_TRUE(script.Ready());
    // The library holds the proxy it created last and the server's own reference.
    EXPECT_LE(2u, script.LiveObjects());
    // Initialised twice, the library needs two terminations; only after the second one are the
    // proxy and the server's reference released.
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
    EXPECT_EQ(1u, script.LiveObjects());  // only the script object is left
    EXPECT_EQ(DR_Failed, TermDiscoveryLib());
}

TEST_F(DiscoveryLib, ProxyThatCannotBeCreatedLeavesAServerWhoseSearchesFail) {
    // Removing the proxy's class registration makes proxy creation fail. Init then reports
    // DR_ProxyNotCreated but still lets a server be created, and every search on that server fails
    // and reaches the client as "failed:2+".
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{8844CFC2-23D0-4585-8B39-8223E02BE3F8}"));
    EXPECT_EQ(DR_ProxyNotCreated, InitDiscoveryLib());
    IDiscoveryServer* server = nullptr;
    ASSERT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &server));
    RecordingClient client;
    ASSERT_EQ(DR_Success, server->RegisterClient(&client));
    EXPECT_EQ(DR_Failed, server->SearchById(u"uuid:1", nullptr));
    EXPECT_EQ(std::vector<std::u16string>{u"failed:2+"}, client.events);
    EXPECT_EQ(DR_Success, server->UnregisterClient(&client));
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

TEST_F(DiscoveryLib, Registration) {
    ASSERT_EQ(DR_Success, InitDiscoveryLib());
    IDiscoveryServer* server = nullptr;
    ASSERT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &server));
    RecordingClient client;
    EXPECT_EQ(DR_InvalidArg, server->RegisterClient(nullptr));
    EXPECT_EQ(DR_InvalidArg, server->UnregisterClient(nullptr));
    EXPECT_EQ(DR_Success, server->RegisterClient(&client));
    // Registering the same client twice and unregistering an absent client each give their own
    // error code.
    EXPECT_EQ(DR_AlreadyRegistered, server->RegisterClient(&client));
    EXPECT_EQ(DR_Success, server->UnregisterClient(&client));
    EXPECT_EQ(DR_NotRegistered, server->UnregisterClient(&client));
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

TEST_F(DiscoveryLib, SearchesReachEveryClientOfTheSearchingThread) {
    qvtest::CStandInScript script;
    script.ById(u"uuid:1", Device(u"uuid:1", u"10.0.0.5"));
    StandInAnswer none = Device(u"uuid:2", u"10.0.0.6");
    // An answer with message type 3 gives a failed search, just as the E_FAIL answer does.
    none.messageType = 3;
    script.ByAddress(u"10.0.0.6", none);
    StandInAnswer broken;
    broken.result = E_FAIL;
    script.ByAddress(u"10.0.0.7", broken);
    StandInAnswer bare;  // every text absent
    script.ByAddress(u"10.0.0.8", bare);

    ASSERT_EQ(DR_Success, InitDiscoveryLib());
    IDiscoveryServer* server = nullptr;
    ASSERT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &server));
    RecordingClient first, second;
    first.throwOnAdd = true;  // a failing client does not keep the others from hearing
    ASSERT_EQ(DR_Success, server->RegisterClient(&first));
    ASSERT_EQ(DR_Success, server->RegisterClient(&second));

    const std::u16string added = u"add:uuid:1|00:11:22:33:44:55|printer1|10.0.0.5|ACME|Laser 200|SN1|ctx|32";
    EXPECT_EQ(DR_Success, server->SearchById(u"uuid:1", nullptr));
    // Every failing search is also reported to each client, so every result below matches one
    // event in the expected list, in call order.
    EXPECT_EQ(DR_Failed, server->SearchByAddress(u"10.0.0.6", nullptr));
    EXPECT_EQ(DR_Failed, server->SearchByAddress(u"10.0.0.7", nullptr));
    EXPECT_EQ(DR_Failed, server->SearchByAddress(u"nothing.there", nullptr));
    EXPECT_EQ(DR_NoSearchText, server->SearchById(nullptr, nullptr));
    EXPECT_EQ(DR_NoSearchText, server->SearchByAddress(nullptr, nullptr));
    EXPECT_EQ(DR_NotImplemented, server->SearchByType(u"printer", nullptr));
    EXPECT_EQ(DR_Success, server->SearchByAddress(u"10.0.0.8", nullptr));
    // The calls give, in order: the id search's device and end, three "failed:2+" (message type 3,
    // E_FAIL, no answer), two "failed:3" for null texts, "failed:8" for the type search, then the
    // empty answer's device and end.
    const std::vector<std::u16string> expected = {
        added,        u"complete", u"failed:2+", u"failed:2+", u"failed:2+", u"failed:3", u"failed:3", u"failed:8",
        u"add:<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|01", u"complete"};
    // Both clients hear the same events, although the first throws from each Add.
    EXPECT_EQ(expected, first.events);
    EXPECT_EQ(expected, second.events);
    // The script saw only the five searches that carried a text; the null-text searches and the
    // type search never reached the proxy.
    EXPECT_EQ(u"id:uuid:1\naddress:10.0.0.6\naddress:10.0.0.7\naddress:nothing.there\naddress:10.0.0.8\n",
              script.Searches());
    server->UnregisterClient(&first);
    server->UnregisterClient(&second);
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

// A client that, on its first found device, runs a search of its own (as a caller of the device
// manager may from its OnAddDevice) with a client registered for it.
class NestingClient : public RecordingClient {
public:
    NestingClient(IDiscoveryServer* server, LPCWSTR address) : m_server(server), m_address(address) {}
    void Add(IDiscoveredDevice* device, BSTR context) override {
        RecordingClient::Add(device, context);
        // The address is used once and cleared before the nested search, so a later Add does not
        // start another one.
        if (!m_address) return;
        LPCWSTR address = m_address;
        m_address = nullptr;
        EXPECT_EQ(DR_Success, m_server->RegisterClient(&inner));
        EXPECT_EQ(DR_Success, m_server->SearchByAddress(address, nullptr));
        EXPECT_EQ(DR_Success, m_server->UnregisterClient(&inner));
    }
    RecordingClient inner;

private:
    IDiscoveryServer* m_server;
    LPCWSTR m_address;
};

// The inner search's device and end are its own client's; the outer client hears its search only.
TEST_F(DiscoveryLib, ASearchStartedFromACallbackReportsToItsOwnClient) {
    qvtest::CStandInScript script;
    IDiscoveryServer* server = ServerOfTwoDevices(script);
    ASSERT_NE(nullptr, server);
    NestingClient outer(server, u"10.0.0.2");
    ASSERT_EQ(DR_Success, server->RegisterClient(&outer));
    EXPECT_EQ(DR_Success, server->SearchByAddress(u"10.0.0.1", nullptr));
    EXPECT_EQ(DR_Success, server->UnregisterClient(&outer));
    // The outer client hears only its own device and end; the nested search's events go only to
    // inner.
    ASSERT_EQ(2u, outer.events.size());
    EXPECT_EQ(0u, outer.events[0].find(u"add:uuid:a|"));
    EXPECT_EQ(u"complete", outer.events[1]);
    ASSERT_EQ(2u, outer.inner.events.size());
    EXPECT_EQ(0u, outer.inner.events[0].find(u"add:uuid:b|"));
    EXPECT_EQ(u"complete", outer.inner.events[1]);
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

// Two searches at once share the one server; each client hears only its own search.
TEST_F(DiscoveryLib, AFoundDeviceReachesOnlyTheSearchThatAsked) {
    qvtest::CStandInScript script;
    IDiscoveryServer* server = ServerOfTwoDevices(script);
    ASSERT_NE(nullptr, server);
    RecordingClient waiting;
    ASSERT_EQ(DR_Success, server->RegisterClient(&waiting));

    // One after the other: the device found by the other thread never reaches this client.
    std::thread other([&] {
        RecordingClient client;
        EXPECT_EQ(DR_Success, server->RegisterClient(&client));
        EXPECT_EQ(DR_Success, server->SearchByAddress(u"10.0.0.2", nullptr));
        EXPECT_EQ(DR_Success, server->UnregisterClient(&client));
        ASSERT_EQ(2u, client.events.size());
        EXPECT_EQ(0u, client.events[0].find(u"add:uuid:b|"));
    });
    other.join();
    // The waiting client, registered on this thread, heard nothing of the other thread's search.
    EXPECT_TRUE(waiting.events.empty());
    EXPECT_EQ(DR_Success, server->UnregisterClient(&waiting));

    // At the same time, each thread opening and closing the library for itself.
    auto search = [&](LPCWSTR address, LPCWSTR id) {
        for (int round = 0; round < 20; ++round) {
            EXPECT_EQ(DR_Success, InitDiscoveryLib());
            IDiscoveryServer* shared = nullptr;
            EXPECT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &shared));
            RecordingClient client;
            EXPECT_EQ(DR_Success, shared->RegisterClient(&client));
            EXPECT_EQ(DR_Success, shared->SearchByAddress(address, nullptr));
            EXPECT_EQ(DR_Success, shared->UnregisterClient(&client));
            EXPECT_EQ(DR_Success, TermDiscoveryLib());
            ASSERT_EQ(2u, client.events.size());
            EXPECT_EQ(0u, client.events[0].find(u"add:" + std::u16string(id) + u"|"));
        }
    };
    std::thread a(search, u"10.0.0.1", u"uuid:a");
    std::thread b(search, u"10.0.0.2", u"uuid:b");
    a.join();
    b.join();
    // This termination balances the InitDiscoveryLib done in ServerOfTwoDevices.
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

}  // namespace
