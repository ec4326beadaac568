// The walk-up object against the device emulator in both schema generations: subscription,
// scan requests noticed through the event table, settings, destination list, capabilities, the
// undecided generation after a capabilities timeout, and the subscription's failures.
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/IScanJobFactory.h"
#include "devicemodel/scan/WalkupScan.h"
#include "tests/devicemodel/walkup/WalkupFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace QVDeviceModel;
using qvtest::ConnectionTypeDevice;
using qvtest::Narrow;

std::string ListPath(int generation) {
    return generation == 1 ? "/WalkupScan/WalkupScanDestinations" : "/WalkupScanToComp/WalkupScanToCompDestinations";
}

class WalkupScanTest : public qvtest::WalkupDeviceTest, public ::testing::WithParamInterface<int> {
protected:
    // A walk-up object over the device service, as the job factory makes it.
    CWalkupScan* MakeWalkup(QVDeviceManager::ConnectionType type = QVDeviceManager::ConnectionType_Network) {
        m_devices.push_back(std::make_unique<ConnectionTypeDevice>(type));
        auto* walkup = new CWalkupScan();
        walkup->AddRef();
        EXPECT_EQ(walkup->Initialize(m_devices.back().get(), m_service->factory, m_service->cache, m_service->client),
                  S_OK);
        return walkup;
    }
    // Runs WaitForScanEvent on a thread and plays `requests` at the device, each once the poll
    // before it is held there.
    HRESULT WaitWhileDeviceRequests(CWalkupScan* walkup, const std::vector<std::string>& requests, bool& received,
                                    LONG& type) {
        const size_t before = Logged("GET", "/EventMgmt/EventTable?timeout=");
        HRESULT hr = E_FAIL;
        std::thread waiter([&] { hr = walkup->WaitForScanEvent(received, 20000, type, nullptr); });
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_TRUE(AwaitLogged("GET", "/EventMgmt/EventTable?timeout=", before + i + 1));
            EXPECT_EQ(Control(requests[i]), 200);
        }
        waiter.join();
        return hr;
    }

    std::vector<std::unique_ptr<ConnectionTypeDevice>> m_devices;
};

TEST_P(WalkupScanTest, SubscribesNoticesScanRequestsAndUnsubscribes) {
    const int generation = GetParam();
    StartDevice(generation);
    qvtest::Ref<CWalkupScan> held;
    CWalkupScan* walkup = *(&held) = MakeWalkup();
    EXPECT_EQ(walkup->GetSchemaVersion(), generation);
    WalkupScanCapsInfo caps;
    ASSERT_EQ(walkup->GetWalkupScanCaps(caps, nullptr), S_OK);
    EXPECT_EQ(caps.MaxNetworkDestinations, generation == 2 ? 4 : 0);
    EXPECT_EQ(caps.SupportsMultiItemScanFromPlaten, generation == 2);
    EXPECT_EQ(caps.UserActionTimeout, generation == 2 ? 30.0 : 0.0);

    bool subscribed = true;
    ASSERT_EQ(walkup->IsSubscribed(subscribed, nullptr), S_OK);
    EXPECT_FALSE(subscribed);
    EXPECT_EQ(walkup->Unsubscribe(nullptr), E_BCM_NOT_SUBSCRIBED);

    ASSERT_EQ(walkup->Subscribe(nullptr), S_OK);
    const std::string list = ListPath(generation);
    EXPECT_EQ(m_emulator->Count("POST", list), 1u);
    const std::string name = Narrow(qvtest::ComputerName());
    ASSERT_FALSE(name.empty());
    WalkupScanClientInfo info;
    ASSERT_EQ(walkup->GetSubscriptionInfo(info, nullptr), S_OK);
    const std::string mine = list + "/1";
    EXPECT_EQ(Narrow(info.ResourceURI), mine);  // the absolute Location reduced to its path
    EXPECT_EQ(Narrow(info.Name), name);

    // Nothing new until the device's table changes; then the request is noticed once.
    bool received = true;
    LONG type = -1;
    ASSERT_EQ(walkup->IsNewScanEventReceived(received, type), S_OK);
    EXPECT_FALSE(received);
    // Another destination's scan is not this computer's.
    ASSERT_EQ(Control("/Emulator/Event?category=ScanEvent&uri=" + list + "/99"), 200);
    ASSERT_EQ(walkup->IsNewScanEventReceived(received, type), S_OK);
    EXPECT_FALSE(received);
    ASSERT_EQ(Control("/Emulator/ScanRequest?dest=" + mine), 200);
    ASSERT_EQ(walkup->IsNewScanEventReceived(received, type), S_OK);
    EXPECT_TRUE(received);
    EXPECT_EQ(type, 2);
    ASSERT_EQ(walkup->IsNewScanEventReceived(received, type), S_OK);
    EXPECT_FALSE(received);
    ASSERT_EQ(walkup->IsScanEventReceived(received, type), S_OK);  // the old event is still there
    EXPECT_TRUE(received);

    // A scan requested while the object waits on the event table.
    received = false;
    EXPECT_EQ(WaitWhileDeviceRequests(walkup, {"/Emulator/ScanRequest?dest=" + mine}, received, type), S_OK);
    EXPECT_TRUE(received);
    EXPECT_EQ(type, 2);
    if (generation == 2) {
        for (const auto& [text, number] : {std::pair<std::string, LONG>{"ScanNewPageRequested", 3},
                                           std::pair<std::string, LONG>{"ScanPagesComplete", 4}}) {
            received = false;
            EXPECT_EQ(WaitWhileDeviceRequests(walkup, {"/Emulator/ScanRequest?dest=" + mine + "&type=" + text},
                                              received, type),
                      S_OK);
            EXPECT_TRUE(received) << text;
            EXPECT_EQ(type, number) << text;
        }
        // The user picks this computer, then starts the scan: the object waits a second time.
        received = false;
        EXPECT_EQ(WaitWhileDeviceRequests(walkup,
                                          {"/Emulator/ScanRequest?dest=" + mine + "&type=HostSelected",
                                           "/Emulator/ScanRequest?dest=" + mine + "&type=ScanRequested"},
                                          received, type),
                  S_OK);
        EXPECT_TRUE(received);
        EXPECT_EQ(type, 2);
    }

    ASSERT_EQ(Control("/Emulator/WalkupSettings?dest=" + mine + "&shortcut=SavePDF&plex=Duplex"), 200);
    WalkupScanSettingsInfo settings;
    ASSERT_EQ(walkup->GetWalkupScanSettings(settings, nullptr), S_OK);
    EXPECT_EQ(settings.Shortcut, u"SavePDF");
    EXPECT_EQ(settings.Plex, 2);

    WalkupScanClients clients;
    ASSERT_EQ(walkup->GetWalkupScanClients(clients, nullptr), S_OK);
    ASSERT_EQ(clients.Clients.size(), 1u);
    EXPECT_EQ(Narrow(clients.Clients[0].Name), name);  // as the device read the POSTed document
    EXPECT_EQ(Narrow(clients.Clients[0].Hostname), name);
    EXPECT_EQ(clients.Clients[0].LinkType, 2);
    EXPECT_EQ(clients.NetworkClients, 1);
    EXPECT_EQ(clients.MaxNetworkSubscriptions, generation == 2 ? 4 : 5);

    // A later object finds the destination again by name and link type; a USB one does not.
    {
        qvtest::Ref<CWalkupScan> later;
        *(&later) = MakeWalkup();
        ASSERT_EQ(later->IsSubscribed(subscribed, nullptr), S_OK);
        EXPECT_TRUE(subscribed);
        qvtest::Ref<CWalkupScan> usb;
        *(&usb) = MakeWalkup(QVDeviceManager::ConnectionType_USB);
        ASSERT_EQ(usb->IsSubscribed(subscribed, nullptr), S_OK);
        EXPECT_FALSE(subscribed);
    }

    ASSERT_EQ(walkup->Unsubscribe(nullptr), S_OK);
    EXPECT_EQ(m_emulator->Count("DELETE", mine), 1u);
    ASSERT_EQ(walkup->IsSubscribed(subscribed, nullptr), S_OK);
    EXPECT_FALSE(subscribed);
}

TEST_P(WalkupScanTest, TheEventWaitEndsAtItsDeadline) {
    StartDevice(GetParam());
    qvtest::Ref<CWalkupScan> held;
    CWalkupScan* walkup = *(&held) = MakeWalkup();
    ASSERT_EQ(walkup->Subscribe(nullptr), S_OK);
    const ULONG timeout = 1200;
    bool received = true;
    LONG type = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(walkup->WaitForScanEvent(received, timeout, type, nullptr), E_BCM_WAIT_FOR_EVENT_TIMEOUT);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_FALSE(received);
    EXPECT_EQ(type, 0);
    EXPECT_GE(elapsed.count(), static_cast<long>(timeout) * 3 / 4);
    EXPECT_LT(elapsed.count(), static_cast<long>(timeout) * 4);
    // One held request for what was left of the wait, in tenths of a second.
    EXPECT_EQ(Logged("GET", "/EventMgmt/EventTable?timeout=1"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Generations, WalkupScanTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Generation" + std::to_string(info.param); });

class WalkupFaultsTest : public WalkupScanTest {};

// The capabilities do not come in time at Initialize: the object is made with the generation
// undecided, and nothing version-dependent is sent until the device answers.
TEST_F(WalkupFaultsTest, ACapabilitiesTimeoutLeavesTheGenerationUndecided) {
    StartDevice(2, "GET /WalkupScanToComp/WalkupScanToCompCaps delay=1500\n");
    m_service->connection->SetReadTimeout(300);
    qvtest::Ref<CWalkupScan> held;
    CWalkupScan* walkup = *(&held) = MakeWalkup();
    EXPECT_EQ(walkup->GetSchemaVersion(), 0);
    HRESULT hr = walkup->Subscribe(nullptr);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(Logged("POST", "/WalkupScan"), 0u);
    WalkupScanCapsInfo caps;
    EXPECT_TRUE(FAILED(walkup->GetWalkupScanCaps(caps, nullptr)));

    ASSERT_TRUE(m_emulator->SetScript(""));
    m_service->connection->SetReadTimeout(10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // the delayed answers are gone
    ASSERT_EQ(walkup->Subscribe(nullptr), S_OK);
    EXPECT_EQ(walkup->GetSchemaVersion(), 2);
    EXPECT_EQ(m_emulator->Count("POST", ListPath(2)), 1u);
    EXPECT_EQ(Logged("POST", ListPath(1)), 0u);
    ASSERT_EQ(walkup->GetWalkupScanCaps(caps, nullptr), S_OK);
    EXPECT_EQ(caps.MaxNetworkDestinations, 4);
}

TEST_F(WalkupFaultsTest, AUsbDeviceSubscribesUnderItsUsbName) {
    StartDevice(1);
    qvtest::Ref<CWalkupScan> held;
    CWalkupScan* walkup = *(&held) = MakeWalkup(QVDeviceManager::ConnectionType_USB);
    ASSERT_EQ(walkup->Subscribe(nullptr), S_OK);
    WalkupScanClients clients;
    ASSERT_EQ(walkup->GetWalkupScanClients(clients, nullptr), S_OK);
    ASSERT_EQ(clients.Clients.size(), 1u);
    EXPECT_EQ(Narrow(clients.Clients[0].Name), Narrow(qvtest::ComputerName()) + " (USB)");
    EXPECT_EQ(clients.Clients[0].LinkType, 1);
    EXPECT_EQ(clients.NonNetworkClients, 1);
    // Only the network name counts for a network device.
    qvtest::Ref<CWalkupScan> network;
    *(&network) = MakeWalkup();
    bool subscribed = true;
    ASSERT_EQ(network->IsSubscribed(subscribed, nullptr), S_OK);
    EXPECT_FALSE(subscribed);
    EXPECT_EQ(network->Unsubscribe(nullptr), E_BCM_NOT_SUBSCRIBED);
}

// A DELETE the device refuses keeps the subscription; a failed or incomplete POST subscribes
// nothing (and releases its document: the leak check at exit sees it).
TEST_F(WalkupFaultsTest, FailedSubscriptionChangesLeaveItAsItWas) {
    StartDevice(2, "DELETE /WalkupScanToComp/* status=404\n");
    qvtest::Ref<CWalkupScan> held;
    CWalkupScan* walkup = *(&held) = MakeWalkup();
    ASSERT_EQ(walkup->Subscribe(nullptr), S_OK);
    EXPECT_EQ(static_cast<DWORD>(walkup->Unsubscribe(nullptr)), 0x80190194u);
    bool subscribed = false;
    ASSERT_EQ(walkup->IsSubscribed(subscribed, nullptr), S_OK);
    EXPECT_TRUE(subscribed);

    ASSERT_TRUE(m_emulator->SetScript("POST /WalkupScanToComp/* status=500\n"));
    qvtest::Ref<CWalkupScan> other;
    *(&other) = MakeWalkup();
    EXPECT_EQ(static_cast<DWORD>(other->Subscribe(nullptr)), 0x801901F4u);
    ASSERT_TRUE(m_emulator->SetScript("POST /WalkupScanToComp/* status=201\n"));
    EXPECT_EQ(other->Subscribe(nullptr), E_SM_INFORMATIONNOTSUPPLIED);
}

// A device reached over HTTPS names the new destination with an "https://" Location: the object
// keeps its path and reads the destination there.
TEST_F(WalkupFaultsTest, AnHttpsLocationIsKeptAsItsPath) {
    StartDevice(2);
    ASSERT_EQ(Control("/Emulator/LocationScheme?scheme=https"), 200);
    qvtest::Ref<CWalkupScan> held;
    CWalkupScan* walkup = *(&held) = MakeWalkup();
    ASSERT_EQ(walkup->Subscribe(nullptr), S_OK);
    WalkupScanClientInfo info;
    ASSERT_EQ(walkup->GetSubscriptionInfo(info, nullptr), S_OK);
    EXPECT_EQ(Narrow(info.ResourceURI), ListPath(2) + "/1");
    ASSERT_EQ(Control("/Emulator/WalkupSettings?dest=" + ListPath(2) + "/1&shortcut=SaveJPEG"), 200);
    WalkupScanSettingsInfo settings;
    ASSERT_EQ(walkup->GetWalkupScanSettings(settings, nullptr), S_OK);
    EXPECT_EQ(settings.Shortcut, u"SaveJPEG");
    EXPECT_EQ(m_emulator->Count("GET", ListPath(2) + "/1"), 1u);
}

// The job factory's path: the object it makes is initialised and outlives the factory.
TEST_F(WalkupFaultsTest, TheJobFactoryMakesWorkingWalkupObjects) {
    StartDevice(2);
    ConnectionTypeDevice device(QVDeviceManager::ConnectionType_Network);
    IScanJobFactory* factory = Create_BRIX_Scan_JobFactory(&device);
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->Initialize(m_service->factory, m_service->cache, m_service->client), S_OK);
    IWalkupScan* walkup = nullptr;
    ASSERT_EQ(factory->CreateWalkupScanInterface(&walkup), S_OK);
    ASSERT_NE(walkup, nullptr);
    EXPECT_EQ(factory->Dispose(), 0u);
    ASSERT_EQ(walkup->Subscribe(nullptr), S_OK);
    EXPECT_EQ(m_emulator->Count("POST", ListPath(2)), 1u);
    WalkupScanCapsInfo caps;
    ASSERT_EQ(walkup->GetWalkupScanCaps(caps, nullptr), S_OK);
    EXPECT_EQ(caps.MaxNetworkDestinations, 4);
    ASSERT_EQ(walkup->Unsubscribe(nullptr), S_OK);
    EXPECT_EQ(walkup->Dispose(), 0u);
}

TEST_F(WalkupFaultsTest, OpenSessionOnlyRaisesTimeoutsAndTheObjectPutsThemBack) {
    StartDevice(1);
    QVIOStack::IDeviceConnection* connection = m_service->connection;
    connection->SetOpenTimeout(1000);
    connection->SetReadTimeout(2000);
    connection->SetWriteTimeout(3000);
    {
        qvtest::Ref<CWalkupScan> held;
        CWalkupScan* walkup = *(&held) = MakeWalkup();
        ASSERT_EQ(walkup->OpenSession(500, 4000, 100, nullptr), S_OK);
        EXPECT_EQ(connection->GetOpenTimeout(), 1000u);
        EXPECT_EQ(connection->GetReadTimeout(), 4000u);
        EXPECT_EQ(connection->GetWriteTimeout(), 3000u);
        EXPECT_EQ(walkup->CloseSession(), S_OK);
    }
    EXPECT_EQ(connection->GetReadTimeout(), 2000u);
}

}  // namespace
