// The discovery client and the network device against the scripted discovery proxy: searches by
// ID, address and type, the record built from a found device, its INI file, the address rules,
// rediscovery, and the names and texts from outside that must be refused.
#include <windows.h>

#include "devicemanager/DeviceDiscovery.h"
#include "devicemanager/NetworkDevice.h"
#include "devicemanager/NetworkDevices.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/IniFile.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/winapi/WinSockApi.h"
#include "platform/regseed.h"
#include "platform/spoolseed.h"
#include "tests/devicemanager/discoveryserver/StandInControl.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace QVDeviceManager;

namespace {

// Opens the protected parts of the device for the tests.
class TestNetworkDevice : public CNetworkDevice {
public:
    using CNetworkDevice::LoadDeviceInfo;
    using CNetworkDevice::SaveDeviceInfo;
    // These accessors expose protected state so that tests can check how a search was chosen and
    // can set up a record without a discovery.
    bool ForceSearchByAddress() const { return m_bForceSearchByAddress; }
    bool OffSubNet() const { return m_bOffSubNet; }
    void SetOffSubNet(bool off) { m_bOffSubNet = off; }
    void SetGUID(const std::u16string& guid) { m_sGUID = guid; }
    void SetIniPath(const std::u16string& path) { m_IniFile.SetFileName(path); }
    std::u16string Address(FunctionType type) {
        IDeviceFunction* function = nullptr;
        return GetFunction(type, &function) == 0 ? function->GetAddress() : u"<none>";
    }
};

// A found device handed over directly, without the library.
class FakeDiscovered : public QVDiscovery::IDiscoveredDevice {
public:
    LPCWSTR GetID() override { return id; }
    LPCWSTR GetMAC() override { return mac; }
    LPCWSTR GetHostName() override { return host; }
    LPCWSTR GetIPAddress() override { return ip; }
    LPCWSTR GetManufacturer() override { return manufacturer; }
    LPCWSTR GetModelName() override { return model; }
    LPCWSTR GetSerialNumber() override { return serial; }
    DWORD GetServices() override { return services; }
    DWORD GetNetworkType() override { return networkType; }

    // With these defaults, services 0x33 give print, scan, configuration channel and fax, and
    // network type 2 reads back as NetworkType_Wireless.
    LPCWSTR id = u"urn:uuid:1234", mac = u"00:11:22:33:44:55", host = u"printer1", ip = u"127.0.0.1",
            manufacturer = u"ACME", model = u"Laser 200", serial = u"SN100";
    DWORD services = 0x33, networkType = 2;
};

// Keeps callback events in the order they arrive, so a test can compare whole sequences; a
// progress report always asks the search to go on.
class RecordingCallback : public IDeviceDiscoveryCallback {
public:
    void OnAddDevice(IDevice*) override { events.push_back("add"); }
    void OnRemoveDevice(IDevice*) override { events.push_back("remove"); }
    void OnSearchComplete() override { events.push_back("complete"); }
    void OnSearchFailed(HRESULT hr) override { events.push_back("failed:" + std::to_string(static_cast<DWORD>(hr))); }
    bool OnSearchProgress(double, DWORD) override { return true; }
    std::vector<std::string> events;
};

class NetworkDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // COM is started in the multithreaded apartment for every test and balanced by
        // CoUninitialize in TearDown.
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        qvtest::RegisterDiscoveryStandIn();
        // The devices folder must exist before any record is saved or copied into it.
        ASSERT_EQ(S_OK, QVUtils::CPathUtils::CreatePathHierarchy(CNetworkDevice::GetNetworkDevicesFolder(), nullptr));
    }
    void TearDown() override { CoUninitialize(); }

    // Services 0x11 give print and configuration channel but not scan, and network type 1 reads
    // back as NetworkType_Ethernet, as the search by ID test checks.
    static StandInAnswer Answer(LPCWSTR id, LPCWSTR ip, LPCWSTR serial = u"SN100") {
        StandInAnswer answer;
        answer.id = id;
        answer.mac = u"00:11:22:33:44:55";
        answer.hostName = u"printer1";
        answer.ipAddress = ip;
        answer.manufacturer = u"ACME";
        answer.modelName = u"Laser 200";
        answer.serialNumber = serial;
        answer.services = 0x11;
        answer.networkType = 1;
        return answer;
    }
    static std::u16string IniPath(const std::u16string& name) {
        return QVUtils::CPathUtils::Combine(CNetworkDevice::GetNetworkDevicesFolder(), name + u".ini");
    }

    // As a member, the scoped root is constructed before SetUp runs, so the devices folder is
    // created inside it.
    qvtest::ScopedRoot m_root;
};

TEST_F(NetworkDeviceTest, SearchByIdSendsAUuidAndFillsTheTarget) {
    qvtest::CStandInScript script;
    script.ById(u"uuid:1234", Answer(u"uuid:1234", u"127.0.0.1"));
    script.ById(u"URN:uuid:77", Answer(u"URN:uuid:77", u"127.0.0.1"));
    script.ById(u"UUID:88", Answer(u"UUID:88", u"127.0.0.1"));

    // A bare ID such as 1234 is sent as uuid:1234, while IDs that already carry a prefix are sent
    // unchanged in any letter case, as the log at the end shows.
    for (LPCWSTR id : {u"1234", u"URN:uuid:77", u"UUID:88"}) {
        TestNetworkDevice device;
        RecordingCallback callback;
        CDeviceDiscovery discovery(&callback);
        EXPECT_EQ(0, discovery.SearchById(id, &device));
        EXPECT_EQ((std::vector<std::string>{"add", "complete"}), callback.events);
        EXPECT_TRUE(device.IsOnline());
        EXPECT_EQ(u"ACME Laser 200", device.GetModelName());
        EXPECT_EQ(u"SN100", device.GetSerialNumber());
        EXPECT_EQ(NetworkType_Ethernet, device.GetNetworkType());
        EXPECT_TRUE(device.SupportsFunction(FunctionType_Print));
        EXPECT_TRUE(device.SupportsFunction(FunctionType_ConfigurationChannel));
        EXPECT_FALSE(device.SupportsFunction(FunctionType_Scan));
        // A search only fills the record in memory, so no INI file exists and the device is not
        // installed.
        EXPECT_FALSE(device.IsInstalled());  // nothing is saved
    }
    EXPECT_EQ(u"id:uuid:1234\nid:URN:uuid:77\nid:UUID:88\n", script.Searches());
}

TEST_F(NetworkDeviceTest, SearchOutcomes) {
    qvtest::CStandInScript script;
    script.ByAddress(u"10.9.9.1", Answer(u"uuid:other", u"10.9.9.1"));
    TestNetworkDevice device;
    CDeviceDiscovery discovery(nullptr);
    // Null or empty arguments are refused before any search is sent.
    EXPECT_EQ(DMError_InvalidArg, discovery.SearchById(nullptr, &device));
    EXPECT_EQ(DMError_InvalidArg, discovery.SearchById(u"", &device));
    EXPECT_EQ(DMError_InvalidArg, discovery.SearchByAddress(u"10.9.9.1", nullptr));
    EXPECT_EQ(DMError_InvalidArg, discovery.SearchByType(u"printer", nullptr));

    // Nothing found: the library's code 12.
    RecordingCallback callback;
    CDeviceDiscovery failing(&callback);
    // The caller gets DMError_Internal, while the callback receives the library's raw HRESULT.
    EXPECT_EQ(DMError_Internal, failing.SearchByAddress(u"10.9.9.2", &device));
    EXPECT_EQ((std::vector<std::string>{"failed:" + std::to_string(0x83E8FAF2u)}), callback.events);

    // A device with another ID than the target's GUID is not taken; the GUID compares ignoring case.
    device.SetGUID(u"uuid:mine");
    // The found ID uuid:other differs from uuid:mine, so the target stays offline; UUID:OTHER
    // matches it when case is ignored.
    EXPECT_EQ(DMError_Internal, discovery.SearchByAddress(u"10.9.9.1", &device));
    EXPECT_FALSE(device.IsOnline());
    device.SetGUID(u"UUID:OTHER");
    EXPECT_EQ(0, discovery.SearchByAddress(u"10.9.9.1", &device));
    EXPECT_TRUE(device.IsOnline());

    CNetworkDevices devices;
    // A search by type into a collection is refused through this entry point.
    EXPECT_EQ(DMError_NotSupported, discovery.SearchByType(u"printer", &devices));
}

TEST_F(NetworkDeviceTest, AFailedLibraryStartIsBalanced) {
    // Removing the class registration makes the library fail to start.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{8844CFC2-23D0-4585-8B39-8223E02BE3F8}"));
    TestNetworkDevice device;
    CDeviceDiscovery discovery(nullptr);
    EXPECT_EQ(DMError_Unexpected, discovery.SearchByAddress(u"10.9.9.1", &device));
    // The failed start was counted and has been terminated again: nothing is left to terminate.
    EXPECT_EQ(QVDiscovery::DR_Failed, QVDiscovery::TermDiscoveryLib());
}

TEST_F(NetworkDeviceTest, RecordFromADiscoveredDevice) {
    struct Case {
        DWORD services;
        bool print, scan, config, fax;
    } cases[] = {{0, true, false, true, false}, {0x33, true, true, true, true}, {0x4, false, false, false, false}};
    for (const Case& c : cases) {
        FakeDiscovered found;
        found.services = c.services;
        TestNetworkDevice device;
        ASSERT_EQ(0, device.Init(&found, nullptr));
        EXPECT_EQ(c.print, device.SupportsFunction(FunctionType_Print)) << c.services;
        EXPECT_EQ(c.scan, device.SupportsFunction(FunctionType_Scan)) << c.services;
        EXPECT_EQ(c.config, device.SupportsFunction(FunctionType_ConfigurationChannel)) << c.services;
        EXPECT_EQ(c.fax, device.SupportsFunction(FunctionType_Fax)) << c.services;
        EXPECT_TRUE(device.IsOnline());
        EXPECT_EQ(NetworkType_Wireless, device.GetNetworkType());
        EXPECT_FALSE(device.OffSubNet());  // loopback is a local subnet
    }
    FakeDiscovered found;
    found.model = u"acme Laser 200";
    TestNetworkDevice device;
    ASSERT_EQ(0, device.Init(&found, nullptr));
    EXPECT_EQ(u"acme Laser 200", device.GetModelName());
    // A freshly discovered record defaults to searching by IP address, and its model name keeps
    // the letter case it was found with.
    EXPECT_TRUE(device.GetDefaultToSearchByIP());
    // Uninstall has no functions to remove because nothing was saved.
    EXPECT_EQ(DMError_NoFunctions, device.Uninstall(nullptr));  // not installed
}

TEST_F(NetworkDeviceTest, DiscoveredTextsThatCannotBeStoredSafelyAreRefused) {
    struct Case {
        LPCWSTR serial, model, host;
    } cases[] = {
        {u"", u"Laser 200", u"printer1"},              // would be the shared file ".ini"
        {nullptr, u"Laser 200", u"printer1"},
        {u"..\\..\\evil", u"Laser 200", u"printer1"},  // outside the folder
        {u"a/b", u"Laser 200", u"printer1"},
        {u"C:x", u"Laser 200", u"printer1"},
        {u"SN1", u"Laser\r\n[DeviceInfo]\r\nGUID=forged", u"printer1"},
        {u"SN1", u"Laser 200", u"host\nMAC=forged"},
    };
    for (const Case& c : cases) {
        FakeDiscovered found;
        found.serial = c.serial;
        found.model = c.model;
        found.host = c.host;
        TestNetworkDevice device;
        // A value that could leave the folder, name the shared file, or inject INI lines through a
        // line break is refused, and the GUID stays empty, so no partial record remains.
        EXPECT_EQ(DMError_InvalidArg, device.Init(&found, nullptr)) << (c.serial ? "serial" : "null");
        EXPECT_TRUE(device.GetGUID().empty());
    }
}

TEST_F(NetworkDeviceTest, SaveAndLoadRoundTrip) {
    FakeDiscovered found;
    TestNetworkDevice device;
    ASSERT_EQ(0, device.Init(&found, nullptr));
    EXPECT_FALSE(device.IsInstalled());
    ASSERT_TRUE(device.SaveDeviceInfo());
    EXPECT_TRUE(device.IsInstalled());
    // The container ID comes from the GUID: urn:uuid:1234 gives {1234}.
    EXPECT_EQ(u"{1234}", device.GetContainerID());
    QVUtils::CIniFile ini;
    ini.SetFileName(IniPath(u"SN100"));
    std::u16string text;
    EXPECT_TRUE(ini.GetString(u"DeviceInfo", u"WSDInstall", text));
    EXPECT_EQ(u"false", text);
    EXPECT_TRUE(ini.GetString(u"DeviceInfo", u"NetworkType", text));
    EXPECT_EQ(u"Wireless", text);
    // The port written here is appended to the IP address when the configuration channel is built
    // on reload.
    ASSERT_TRUE(ini.WriteString(u"ConfigInfo", u"PortNumber", u"8080"));

    TestNetworkDevice loaded;
    ASSERT_EQ(0, loaded.Init(u"SN100", nullptr));
    // A record loaded from its file is offline until it is found again.
    EXPECT_FALSE(loaded.IsOnline());
    EXPECT_EQ(u"ACME Laser 200", loaded.GetModelName());
    EXPECT_EQ(u"urn:uuid:1234", loaded.GetGUID());
    EXPECT_EQ(u"00:11:22:33:44:55", loaded.GetMAC());
    EXPECT_EQ(u"printer1", loaded.GetHostName());
    EXPECT_EQ(u"127.0.0.1", loaded.GetIPAddress());
    EXPECT_EQ(NetworkType_Wireless, loaded.GetNetworkType());
    EXPECT_EQ(u"{1234}", loaded.GetContainerID());
    EXPECT_EQ(u"127.0.0.1:8080", loaded.Address(FunctionType_ConfigurationChannel));
    EXPECT_EQ(u"ACME Laser 200", [&] {
        IDeviceFunction* function = nullptr;
        loaded.GetFunction(FunctionType_ConfigurationChannel, &function);
        return function ? function->GetFriendlyName() : std::u16string();
    }());

    // The configuration address follows the IP address's form.
    struct Case {
        LPCWSTR ip, address;
    } cases[] = {{u"10.1.2.3", u"10.1.2.3:8080"},
                 {u"10.1.2.3:9100", u"10.1.2.3:9100"},
                 {u"fe80::1", u"[fe80::1]:8080"},
                 {u"[fe80::1]:9100", u"[fe80::1]:9100"},
                 {u"printer", u""}};
    for (const Case& c : cases) {
        ASSERT_TRUE(ini.WriteString(u"DeviceInfo", u"IPAddress", c.ip));
        TestNetworkDevice again;
        ASSERT_EQ(0, again.Init(u"SN100", nullptr));
        EXPECT_EQ(std::u16string(c.address), again.Address(FunctionType_ConfigurationChannel));
    }

    // A required key missing: no record, although the file is there.
    ASSERT_TRUE(ini.DeleteKey(u"DeviceInfo", u"MAC"));
    TestNetworkDevice missing;
    EXPECT_EQ(DMError_NotFound, missing.Init(u"SN100", nullptr));
    EXPECT_TRUE(missing.IsInstalled());
}

TEST_F(NetworkDeviceTest, ContainerIdRule) {
    struct Case {
        LPCWSTR guid, container;
    } cases[] = {{u"urn:uuid:1234", u"{1234}"}, {u"URN:UUID:1234", u"{1234}"}, {u"1234", u"{1234}"}};
    LPCWSTR serials[] = {u"SN1", u"SN2", u"SN3"};  // a file each: one file is one device's
    for (const Case& c : cases) {
        FakeDiscovered found;
        found.id = c.guid;
        // The pointer difference gives the index of the current case, so each case gets its own
        // serial.
        found.serial = serials[&c - cases];
        TestNetworkDevice device;
        ASSERT_EQ(0, device.Init(&found, nullptr));
        ASSERT_TRUE(device.SaveDeviceInfo());
        EXPECT_EQ(std::u16string(c.container), device.GetContainerID());
    }
}

TEST_F(NetworkDeviceTest, HostileNamesStayInsideTheFolderAndOutOfTheRegistry) {
    // A file one level above the folder that a name with ".." would reach.
    FakeDiscovered found;
    TestNetworkDevice saved;
    ASSERT_EQ(0, saved.Init(&found, nullptr));
    ASSERT_TRUE(saved.SaveDeviceInfo());
    // A loadable copy is placed where "..\\evil" would reach; the empty GUID after Init shows that
    // the file outside the folder was never read.
    const std::u16string outside =
        QVUtils::CPathUtils::Combine(QVUtils::CPathUtils::StripFilename(CNetworkDevice::GetNetworkDevicesFolder()), u"evil.ini");
    ASSERT_TRUE(CopyFileW(IniPath(u"SN100").c_str(), outside.c_str(), FALSE));

    TestNetworkDevice device;
    // With a backslash the name fails both as a serial and as a port name; with a forward slash it
    // is tried as a port, and no such port exists.
    EXPECT_EQ(DMError_InvalidArg, device.Init(u"..\\evil", nullptr));  // unfit as a port name too
    EXPECT_TRUE(device.GetGUID().empty());
    EXPECT_EQ(DMError_NotFound, device.Init(u"../evil", nullptr));     // a port name; no such port
    EXPECT_TRUE(device.GetGUID().empty());
    EXPECT_EQ(DMError_InvalidArg, device.Init(u"bad\nname", nullptr));
    EXPECT_EQ(DMError_NotFound, device.Init(u"LPT1:", nullptr));        // a valid port name
    EXPECT_EQ(DMError_InvalidArg, device.Init(u"", nullptr));
}

TEST_F(NetworkDeviceTest, InitByPortNameSearchesThePortsAddress) {
    qvtest::CStandInScript script;
    script.ByAddress(u"127.0.0.1", Answer(u"uuid:port", u"127.0.0.1", u"SERIAL9"));
    script.ByAddress(u"::1", Answer(u"uuid:port6", u"::1", u"SERIAL6"));
    // The first port is keyed by IP address; the other two use the HostName value, one holding a
    // name and one holding an IPv6 literal.
    plat::RegSeedError error = plat::SeedRegistryUtf8(
        "REGEDIT4\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQ Standard TCP/IP Port\\Ports\\MyPort]\n"
        "\"IPAddress\"=\"127.0.0.1\"\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQ Standard TCP/IP Port\\Ports\\ByName]\n"
        "\"HostName\"=\"localhost\"\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQ Standard TCP/IP Port\\Ports\\Six]\n"
        "\"HostName\"=\"::1\"\n");
    ASSERT_FALSE(error) << error.message;

    for (LPCWSTR name : {u"MyPort", u"ByName"}) {
        TestNetworkDevice device;
        // Both names are six characters long, so the narrowed copy covers the whole name in the
        // failure message.
        ASSERT_EQ(0, device.Init(name, nullptr)) << std::string(name, name + 6);
        // A device found through a port takes the port name as its serial number and is not saved.
        EXPECT_EQ(std::u16string(name), device.GetSerialNumber());
        EXPECT_EQ(u"uuid:port", device.GetGUID());
        EXPECT_TRUE(device.ForceSearchByAddress());
        EXPECT_TRUE(device.IsOnline());
        EXPECT_FALSE(device.IsInstalled());
    }
    TestNetworkDevice six;
    ASSERT_EQ(0, six.Init(u"Six", nullptr));
    EXPECT_EQ(u"uuid:port6", six.GetGUID());
    EXPECT_EQ(u"address:127.0.0.1\naddress:127.0.0.1\naddress:::1\n", script.Searches());
}

// A resolver that answers "dual.test" with ::1, 127.0.0.1 and fe80::2 in this order.
class DualStackWinSock : public QVWinApi::CWinSockApi {
public:
    DualStackWinSock() {
        m_v6a.sin6_family = AF_INET6;
        m_v6a.sin6_addr.s6_addr[15] = 1;
        m_v4.sin_family = AF_INET;
        m_v4.sin_addr.s_addr = htonl(0x7F000001);
        m_v6b.sin6_family = AF_INET6;
        m_v6b.sin6_addr.s6_addr[0] = 0xFE;
        m_v6b.sin6_addr.s6_addr[1] = 0x80;
        m_v6b.sin6_addr.s6_addr[15] = 2;
        m_nodes[0] = {0, AF_INET6, 0, 0, sizeof(m_v6a), nullptr, reinterpret_cast<sockaddr*>(&m_v6a), &m_nodes[1]};
        m_nodes[1] = {0, AF_INET, 0, 0, sizeof(m_v4), nullptr, reinterpret_cast<sockaddr*>(&m_v4), &m_nodes[2]};
        m_nodes[2] = {0, AF_INET6, 0, 0, sizeof(m_v6b), nullptr, reinterpret_cast<sockaddr*>(&m_v6b), nullptr};
    }
    INT getaddrinfo(PCSTR node, PCSTR service, const ADDRINFOA* hints, PADDRINFOA* result) override {
        // Only dual.test is answered from the fixed list; every other name goes to the real
        // resolver.
        if (node && std::string(node) == "dual.test") {
            *result = &m_nodes[0];
            return 0;
        }
        return CWinSockApi::getaddrinfo(node, service, hints, result);
    }
    void freeaddrinfo(PADDRINFOA list) override {
        // The fixed list lives in this object, so only lists from the real resolver are passed on
        // to be freed.
        if (list != &m_nodes[0]) CWinSockApi::freeaddrinfo(list);
    }

private:
    SOCKADDR_IN6 m_v6a{}, m_v6b{};
    SOCKADDR_IN m_v4{};
    ADDRINFOA m_nodes[3]{};
};

TEST_F(NetworkDeviceTest, AHostWithBothFamiliesIsSearchedByItsIPv4Address) {
    qvtest::CStandInScript script;
    script.ByAddress(u"127.0.0.1", Answer(u"uuid:dual", u"127.0.0.1", u"SERIAL4"));
    ASSERT_FALSE(plat::SeedRegistryUtf8(
        "REGEDIT4\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQ Standard TCP/IP Port\\Ports\\Dual]\n"
        "\"HostName\"=\"dual.test\"\n"));
    DualStackWinSock resolver;
    QVWinApi::IWinSockApi* saved = QVWinApi::g_pWinSockApi;
    // The global resolver is swapped only around Init and restored before any check, so a failing
    // assertion cannot leave it pointing at this local object.
    QVWinApi::g_pWinSockApi = &resolver;
    TestNetworkDevice device;
    HRESULT hr = device.Init(u"Dual", nullptr);
    QVWinApi::g_pWinSockApi = saved;
    EXPECT_EQ(0, hr);
    EXPECT_EQ(u"uuid:dual", device.GetGUID());
    // Although ::1 comes first, the host is searched by its IPv4 address alone.
    EXPECT_EQ(u"address:127.0.0.1\n", script.Searches());
}

TEST_F(NetworkDeviceTest, InitByPortNameAsksThePortMonitor) {
    qvtest::CStandInScript script;
    script.ByAddress(u"127.0.0.1", Answer(u"uuid:tcp", u"127.0.0.1", u"SERIAL9"));
    ASSERT_EQ(ERROR_SUCCESS, plat::spool::AddPort(u"TcpPort", u"Standard TCP/IP Port", u"Standard TCP/IP Port"));
    ASSERT_EQ(ERROR_SUCCESS, plat::spool::SetStandardPortConfig(u"TcpPort", u"", u"127.0.0.1"));
    ASSERT_EQ(ERROR_SUCCESS, plat::spool::AddPort(u"HostPort", u"Standard TCP/IP Port", u"Standard TCP/IP Port"));
    ASSERT_EQ(ERROR_SUCCESS, plat::spool::SetStandardPortConfig(u"HostPort", u"localhost", u""));
    // A port of this monitor is added to show that such ports are skipped.
    ASSERT_EQ(ERROR_SUCCESS, plat::spool::AddMonitor(u"Discovery Port Monitor (Laser 200)", u"zqdisco.dll"));
    ASSERT_EQ(ERROR_SUCCESS, plat::spool::AddPort(u"DiscoPort", u"Discovery Port Monitor (Laser 200)", u"Discovery Port"));

    for (LPCWSTR name : {u"TcpPort", u"HostPort"}) {
        TestNetworkDevice device;
        ASSERT_EQ(0, device.Init(name, nullptr));
        EXPECT_EQ(std::u16string(name), device.GetSerialNumber());
        EXPECT_EQ(u"uuid:tcp", device.GetGUID());
        EXPECT_TRUE(device.ForceSearchByAddress());
    }
    // A port of the discovery port monitor gives no address: no search.
    TestNetworkDevice disco;
    // No address means no search: the log holds only the two TCP/IP port searches.
    EXPECT_EQ(DMError_NotFound, disco.Init(u"DiscoPort", nullptr));
    EXPECT_EQ(u"address:127.0.0.1\naddress:127.0.0.1\n", script.Searches());
}

TEST_F(NetworkDeviceTest, RefreshChoosesHowToSearch) {
    struct Case {
        bool offSubNet, multicast, byIP;
        LPCWSTR searches;
    } cases[] = {
        {false, true, true, u"id:urn:uuid:1234\n"},
        {true, true, true, u"address:127.0.0.1\naddress:printer1\n"},
        {false, false, true, u"address:127.0.0.1\naddress:printer1\n"},
        {true, true, false, u"address:printer1\naddress:127.0.0.1\n"},
    };
    for (const Case& c : cases) {
        qvtest::CStandInScript script;
        FakeDiscovered found;
        TestNetworkDevice device;
        ASSERT_EQ(0, device.Init(&found, nullptr));
        device.SetOffSubNet(c.offSubNet);
        device.SetMulticastEnabled(c.multicast);
        device.SetDefaultToSearchByIP(c.byIP);
        // The script answers nothing, so every attempt fails and Refresh returns DMError_Internal.
        EXPECT_EQ(DMError_Internal, device.Refresh(nullptr));
        EXPECT_FALSE(device.IsOnline());
        EXPECT_EQ(std::u16string(c.searches), script.Searches());
        EXPECT_TRUE(device.SupportsFunction(FunctionType_Print));  // the table keeps what it held
    }

    // Found again by ID: the record comes from the found device.
    qvtest::CStandInScript script;
    // The answer's ID differs from the GUID only in letter case and is still taken.
    script.ById(u"urn:uuid:1234", Answer(u"URN:UUID:1234", u"127.0.0.1", u"SN100"));
    FakeDiscovered found;
    TestNetworkDevice device;
    ASSERT_EQ(0, device.Init(&found, nullptr));
    device.SetOnline(false);
    EXPECT_EQ(0, device.Refresh(nullptr));
    EXPECT_TRUE(device.IsOnline());
    // The network type changes from Wireless to Ethernet, which shows that the record was rebuilt
    // from the answer.
    EXPECT_EQ(NetworkType_Ethernet, device.GetNetworkType());
}

TEST_F(NetworkDeviceTest, SettersPersistOnlyForAnInstalledDevice) {
    FakeDiscovered found;
    TestNetworkDevice device;
    ASSERT_EQ(0, device.Init(&found, nullptr));
    // Null or empty values are refused; before saving, a setter changes only the memory, so no
    // file appears.
    EXPECT_EQ(DMError_InvalidArg, device.SetIPAddress(nullptr));
    EXPECT_EQ(DMError_InvalidArg, device.SetHostName(u""));
    EXPECT_EQ(0, device.SetIPAddress(u"10.200.0.9"));
    EXPECT_FALSE(device.IsInstalled());
    device.SetMulticastEnabled(false);
    EXPECT_FALSE(device.IsInstalled());

    ASSERT_TRUE(device.SaveDeviceInfo());
    // Once saved, a setter writes the file and reloads the record, which is why the device is
    // offline afterwards.
    EXPECT_EQ(0, device.SetHostName(u"renamed"));
    EXPECT_EQ(u"renamed", device.GetHostName());
    EXPECT_FALSE(device.IsOnline());  // reloaded from its file
    TestNetworkDevice loaded;
    ASSERT_EQ(0, loaded.Init(u"SN100", nullptr));
    EXPECT_EQ(u"renamed", loaded.GetHostName());
    // The multicast setting changed before saving was written by SaveDeviceInfo.
    EXPECT_FALSE(loaded.GetMulticastEnabled());
}

// A discovery client whose search by type has started: the found devices go to the collection.
class CollectingDiscovery : public CDeviceDiscovery {
public:
    // Setting the target collection and a NotFound status makes Add and Remove behave as they do
    // in a running search by type.
    CollectingDiscovery(IDeviceDiscoveryCallback* callback, CNetworkDevices* target) : CDeviceDiscovery(callback) {
        m_pTargetDevices = target;
        m_hrStatus = DMError_NotFound;
    }
};

TEST_F(NetworkDeviceTest, CollectionAddsFindsAndUpdatesFoundDevices) {
    CNetworkDevices devices;
    CNetworkDevice* out = nullptr;
    EXPECT_EQ(DMError_InvalidArg, devices.AddDevice(nullptr, &out, nullptr));
    FakeDiscovered found;
    found.id = u"";
    // An empty ID is refused, just like a null device.
    EXPECT_EQ(DMError_InvalidArg, devices.AddDevice(&found, &out, nullptr));
    found.id = u"urn:uuid:abc";
    ASSERT_EQ(0, devices.AddDevice(&found, &out, nullptr));
    ASSERT_EQ(1u, devices.GetCount());
    EXPECT_EQ(static_cast<IDevice*>(out), devices.GetDevice(0));

    // The same ID again fills the held device anew.
    found.ip = u"127.0.0.2";
    CNetworkDevice* again = nullptr;
    // The same GUID is matched to the held device, whose IP address is refreshed instead of a
    // second entry being added.
    ASSERT_EQ(0, devices.AddDevice(&found, &again, nullptr));
    EXPECT_EQ(out, again);
    EXPECT_EQ(1u, devices.GetCount());
    EXPECT_EQ(u"127.0.0.2", out->GetIPAddress());

    // GUIDs compare exactly here.
    CNetworkDevice* held = nullptr;
    // Unlike a search by address, FindDevice matches GUIDs case-sensitively.
    EXPECT_EQ(DMError_NotFound, devices.FindDevice(u"urn:uuid:ABC", &held));
    EXPECT_EQ(0, devices.FindDevice(u"urn:uuid:abc", &held));
    EXPECT_EQ(out, held);
    EXPECT_EQ(DMError_InvalidArg, devices.FindDevice(u"", &held));
    EXPECT_EQ(DMError_InvalidArg, devices.FindDevice(u"urn:uuid:abc", nullptr));

    // A device that cannot be stored safely is not added.
    FakeDiscovered hostile;
    hostile.id = u"urn:uuid:evil";
    hostile.serial = u"..\\evil";
    // The unsafe serial stops the add, and the count stays at one.
    EXPECT_EQ(DMError_InvalidArg, devices.AddDevice(&hostile, nullptr, nullptr));
    EXPECT_EQ(1u, devices.GetCount());
}

TEST_F(NetworkDeviceTest, ASearchByTypeAddsEachDeviceOnce) {
    CNetworkDevices devices;
    RecordingCallback callback;
    CollectingDiscovery discovery(&callback, &devices);
    FakeDiscovered first, second;
    second.id = u"urn:uuid:5678";
    second.serial = u"SN200";
    discovery.Add(&first, nullptr);
    discovery.Add(&second, nullptr);
    discovery.Add(&first, nullptr);  // a duplicate: logged, the collection stays
    EXPECT_EQ(2u, devices.GetCount());
    // A duplicate after a successful add leaves the status at 0.
    EXPECT_EQ(0, discovery.GetStatus());
    discovery.Remove(&second, nullptr);
    // Remove marks the device offline but keeps it in the collection, at index 1.
    EXPECT_FALSE(devices.GetDevice(1)->IsOnline());
    EXPECT_TRUE(devices.GetDevice(0)->IsOnline());
    discovery.SearchComplete(nullptr);
    EXPECT_EQ((std::vector<std::string>{"add", "add", "remove", "complete"}), callback.events);

    // Only duplicates: the search reports the duplicate's code.
    RecordingCallback other;
    CollectingDiscovery repeated(&other, &devices);
    repeated.Add(&first, nullptr);
    // A search whose only add is a duplicate ends with DMError_Internal.
    EXPECT_EQ(DMError_Internal, repeated.GetStatus());
    EXPECT_EQ(2u, devices.GetCount());
}

TEST_F(NetworkDeviceTest, NotificationSinkCountsWithoutDeleting) {
    TestNetworkDevice device;
    IFunctionDiscoveryNotification* sink = &device;
    void* object = nullptr;
    EXPECT_EQ(E_INVALIDARG, sink->QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(E_NOINTERFACE, sink->QueryInterface(IID_IDispatch, &object));
    EXPECT_EQ(S_OK, sink->QueryInterface(IID_IFunctionDiscoveryNotification, &object));
    EXPECT_EQ(sink, object);
    // The count falls to 0 without deleting the device, which is a stack object.
    EXPECT_EQ(1u, sink->Release());
    EXPECT_EQ(0u, sink->Release());
    device.Reset();
    // After Reset, AddRef returns 2, so Reset sets the count back to 1.
    EXPECT_EQ(2u, sink->AddRef());
}

}  // namespace
