// Printers that Windows installed through WSD: finding the device of a serial number among the WSD
// queues, its functions from Function Discovery, its removal (the PnP-X association, else this
// device's queue in the spooler), the notification sink, the collection and the device manager.
#include <windows.h>

#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/IDeviceManager.h"
#include "devicemanager/NetworkDevices.h"
#include "devicemanager/WSDNetworkDevice.h"
#include "platform/fdseed.h"
#include "platform/spoolseed.h"
#include "tests/devicemanager/install/InstallFixture.h"
#include "tests/devicemanager/usb/NetworkNodesFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace QVDeviceManager;
using namespace qvtest;

namespace {

constexpr DWORD kPollMs = 10;

struct WsdQueue {
    std::u16string name, port, node, container, serial, ip, guid;
    std::vector<std::u16string> types;
    bool listed = true;  // Function Discovery has its instance
};

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

void SetText(const std::u16string& printer, const char16_t* key, const char16_t* name, const std::u16string& text) {
    HANDLE handle = nullptr;
    std::u16string queue = printer;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(queue.data(), &handle, &defaults));
    EXPECT_EQ(DWORD(ERROR_SUCCESS), SetPrinterDataExW(handle, key, name, REG_SZ, reinterpret_cast<LPBYTE>(const_cast<char16_t*>(text.c_str())),
                                                      DWORD((text.size() + 1) * sizeof(WCHAR))));
    ClosePrinter(handle);
}

class WsdDeviceTest : public InstallFixture {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::AddMonitor(u"WSD Port Monitor", u"WSDMon.dll"));
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override {
        CoUninitialize();
        InstallFixture::TearDown();
    }

    // A WSD queue of the product with its device node and, when listed, its Function Discovery
    // instance (identity "urn:uuid:" + the container without braces, or the queue's `guid`).
    void AddQueue(const WsdQueue& q, bool withPrinter = true) {
        std::string values = "\"HardwareID\"=" + MultiSz({"WSDPRINT\\QV_WSD_PRINTER"}) + "\n";
        if (!q.container.empty()) values += "\"ContainerID\"=\"" + Narrow(q.container) + "\"\n";
        Seed(Node(Narrow(q.node), values));
        if (plat::spool::AddPort(q.port, u"WSD Port Monitor", u"WSD Port") != ERROR_SUCCESS) {}
        if (withPrinter) AddPrinter(q);
        if (!q.listed) return;
        std::u16string identity = q.guid;
        if (identity.empty()) identity = u"urn:uuid:" + q.container.substr(1, q.container.size() - 2);
        plat::fd::Instance instance{.id = u"fd-" + q.serial, .friendlyName = q.name, .globalIdentity = identity,
                                    .serialNumber = q.serial, .ipAddresses = {}, .types = q.types};
        if (!q.ip.empty()) instance.ipAddresses = {q.ip};
        plat::fd::AddInstance(instance);
    }
    void AddPrinter(const WsdQueue& q) {
        ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::AddPrinter({.name = q.name, .port = q.port, .driver = u""}));
        SetText(q.name, u"PnPData", u"HardwareID", u"WSDPRINT\\QV_WSD_PRINTER");
        SetText(q.name, u"PnPData", u"DeviceInstanceId", q.node);
        SetText(q.name, u"DsSpooler", u"driverName", u"ZQ WSD Class Driver");
    }

    const WsdQueue m_first{u"ZQ Laser (S1)", u"WSD-1", u"SWD\\PRINTENUM\\{A1}", u"{AB12-CD}", u"S1", u"10.0.0.1", u"",
                           {kWsdPrintDeviceType, kWsdScanDeviceType}};
    const WsdQueue m_second{u"ZQ Laser (S2)", u"WSD-2", u"SWD\\PRINTENUM\\{A2}", u"{EF34-56}", u"S2", u"10.0.0.2", u"",
                            {kWsdPrintDeviceType}};
};

TEST_F(WsdDeviceTest, InitFindsTheQueueOfTheSerialNumber) {
    AddQueue(m_first);
    AddQueue(m_second);
    CWSDNetworkDevice device;
    ASSERT_EQ(S_OK, device.Init(u"S2", nullptr));
    EXPECT_TRUE(device.IsWSDDevice());
    EXPECT_TRUE(device.IsInstalled());
    EXPECT_TRUE(device.IsOnline());
    EXPECT_EQ(u"S2", device.GetSerialNumber());
    EXPECT_EQ(u"urn:uuid:EF34-56", device.GetGUID());
    EXPECT_EQ(u"10.0.0.2", device.GetIPAddress());
    EXPECT_EQ(m_second.name, device.GetFriendlyName());
    EXPECT_EQ(u"WSD-2", device.GetPortName());
    EXPECT_EQ(u"ZQ WSD Class Driver", device.GetDriverName());
    IDeviceFunction* print = nullptr;
    ASSERT_EQ(S_OK, device.GetFunction(FunctionType_Print, &print));
    EXPECT_EQ(m_second.name, print->GetFriendlyName());
    EXPECT_TRUE(device.SupportsFunction(FunctionType_ConfigurationChannel));
    EXPECT_FALSE(device.SupportsFunction(FunctionType_Scan));
    EXPECT_EQ(DMError_AlreadyInstalled, device.Install(nullptr));

    CWSDNetworkDevice missing;
    EXPECT_EQ(DMError_NotFound, missing.Init(u"S3", nullptr));
    EXPECT_TRUE(missing.IsInstalled());
    EXPECT_EQ(DMError_InvalidArg, missing.Init(u"", nullptr));
    CWSDNetworkDevice fresh;
    EXPECT_EQ(DMError_FunctionNotFound, fresh.Install(nullptr));
    EXPECT_EQ(DMError_NoFunctions, fresh.Uninstall(nullptr));
}

TEST_F(WsdDeviceTest, NothingOfAnEarlierQueueCarriesOverToTheNext) {
    AddQueue(m_first);  // scan function, an address, online
    // The second queue's node has no container: its identity comes by the queue's name, and its
    // Function Discovery instance carries no address and no service types.
    WsdQueue second = m_second;
    second.container.clear();
    second.guid = u"urn:uuid:bare";
    second.ip.clear();
    second.types.clear();
    AddQueue(second);
    CWSDNetworkDevice device;
    ASSERT_EQ(S_OK, device.Init(u"S2", nullptr));
    EXPECT_EQ(u"urn:uuid:bare", device.GetGUID());
    EXPECT_EQ(u"", device.GetIPAddress());
    EXPECT_FALSE(device.SupportsFunction(FunctionType_Scan));
    EXPECT_TRUE(device.SupportsFunction(FunctionType_Print));
    EXPECT_TRUE(device.SupportsFunction(FunctionType_ConfigurationChannel));

    // A queue whose device Function Discovery does not know is not the device found before it.
    plat::fd::Reset();
    AddQueue(m_first, false);
    WsdQueue unknown = m_second;
    unknown.name = u"ZQ Laser (unknown)";
    unknown.port = u"WSD-3";
    unknown.node = u"SWD\\PRINTENUM\\{A3}";
    unknown.listed = false;
    AddQueue(unknown);
    CWSDNetworkDevice other;
    EXPECT_EQ(DMError_NotFound, other.Init(u"S9", nullptr));
    EXPECT_FALSE(other.SupportsFunction(FunctionType_Scan));
    EXPECT_EQ(u"", other.GetIPAddress());
    EXPECT_EQ(u"", other.GetSerialNumber());
}

// What a device announces under the device's identity is taken once, and only when it could be
// stored safely.
TEST_F(WsdDeviceTest, AnnouncedSerialNumbersAndAddressesAreChecked) {
    AddQueue(m_second);
    // A second instance with the same identity, another serial number and address: the first stands.
    plat::fd::AddInstance({.id = u"fd-S9", .friendlyName = m_second.name, .globalIdentity = u"urn:uuid:EF34-56",
                           .serialNumber = u"S9", .ipAddresses = {u"10.9.9.9"}});
    CWSDNetworkDevice device;
    ASSERT_EQ(S_OK, device.Init(u"S2", nullptr));
    EXPECT_EQ(u"10.0.0.2", device.GetIPAddress());

    struct Case {
        std::u16string serial, ip;
    } cases[] = {{u"..\\S2", u"10.0.0.2"}, {u"S2", u"10.0.0.2\r\nX"}};
    for (const Case& c : cases) {
        plat::fd::Reset();
        plat::fd::AddInstance({.id = u"fd-bad", .friendlyName = m_second.name, .globalIdentity = u"urn:uuid:EF34-56",
                               .serialNumber = c.serial, .ipAddresses = {c.ip}});
        CWSDNetworkDevice refused;
        EXPECT_EQ(DMError_NotFound, refused.Init(c.serial.c_str(), nullptr)) << Narrow(c.serial);
        EXPECT_EQ(u"", refused.GetIPAddress());
    }
}

TEST_F(WsdDeviceTest, UninstallDeletesTheAssociation) {
    AddQueue(m_first);
    AddQueue(m_second);
    CWSDNetworkDevice device;
    ASSERT_EQ(S_OK, device.Init(u"S2", nullptr));
    EXPECT_EQ(S_OK, device.Uninstall(nullptr));
    EXPECT_EQ(std::vector<std::u16string>{u"Delete fd-S2"}, plat::fd::AssociationLog());
    EXPECT_TRUE(PrinterExists(m_first.name));
}

TEST_F(WsdDeviceTest, SpoolerFallbackDeletesThisDevicesQueueOnly) {
    AddQueue(m_first);
    AddQueue(m_second);
    CWSDNetworkDevice device;
    ASSERT_EQ(S_OK, device.Init(u"S2", nullptr));
    plat::fd::Reset();  // the association is gone: only the spooler knows the printer
    EXPECT_EQ(S_OK, device.Uninstall(nullptr));
    EXPECT_TRUE(PrinterExists(m_first.name));
    EXPECT_FALSE(PrinterExists(m_second.name));
}

TEST_F(WsdDeviceTest, SpoolerFallbackOfAnInstalledDevice) {
    AddQueue(m_first, true);
    AddQueue(m_second, true);
    plat::fd::Reset();
    TestNetworkDevice device;
    FoundDevice found;
    found.id = u"urn:uuid:EF34-56";
    Found(device, found);
    device.SetWsdInstall(true);
    // Neither its queue's port nor its node known: nothing is deleted.
    EXPECT_EQ(DMError_NotFound, device.UninstallWSDPrint(false));
    EXPECT_EQ(S_OK, device.UninstallWSDPrint(true));
    EXPECT_TRUE(PrinterExists(m_first.name));
    EXPECT_TRUE(PrinterExists(m_second.name));
    // Installed through the sink, it knows its queue's node.
    device.SetPrinterInstanceID(m_second.node);
    EXPECT_EQ(S_OK, device.UninstallWSDPrint(false));
    EXPECT_TRUE(PrinterExists(m_first.name));
    EXPECT_FALSE(PrinterExists(m_second.name));
}

class SinkTest : public WsdDeviceTest {
protected:
    void SetUp() override {
        WsdDeviceTest::SetUp();
        for (HANDLE* event : {&m_success, &m_timedOut, &m_unknown}) ASSERT_NE(nullptr, *event);
        for (HANDLE event : {m_success, m_timedOut, m_unknown}) WaitForSingleObject(event, 0);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FunctionDiscovery, nullptr, CLSCTX_INPROC_SERVER, IID_IFunctionDiscovery,
                                         reinterpret_cast<void**>(&m_discovery)));
    }
    void TearDown() override {
        if (m_discovery) m_discovery->Release();
        for (HANDLE event : {m_success, m_timedOut, m_unknown}) CloseHandle(event);
        WsdDeviceTest::TearDown();
    }
    IFunctionInstance* Instance(const std::u16string& id) {
        IFunctionInstance* instance = nullptr;
        EXPECT_EQ(S_OK, m_discovery->GetInstance(id.c_str(), &instance));
        return instance;
    }
    // Which events are signalled now: "s" success, "t" timed out, "u" unknown error.
    std::string Signalled() {
        std::string text;
        if (WaitForSingleObject(m_success, 0) == WAIT_OBJECT_0) text += "s";
        if (WaitForSingleObject(m_timedOut, 0) == WAIT_OBJECT_0) text += "t";
        if (WaitForSingleObject(m_unknown, 0) == WAIT_OBJECT_0) text += "u";
        return text;
    }
    // Function Discovery tells the device's sink that the instance arrived.
    void Arrive(TestNetworkDevice& device, const std::u16string& id) {
        IFunctionInstance* instance = Instance(id);
        ASSERT_NE(nullptr, instance);
        EXPECT_EQ(S_OK, device.OnUpdate(QUA_ADD, 0, instance));
        instance->Release();
    }
    void Sink(TestNetworkDevice& device, const std::u16string& guid) {
        FoundDevice found;
        found.id = guid;
        Found(device, found);
        device.SetReadyPolls(3, kPollMs);
    }

    HANDLE m_success = CreateEventW(nullptr, FALSE, FALSE, u"FDOperationSuccess");
    HANDLE m_timedOut = CreateEventW(nullptr, FALSE, FALSE, u"FDOperationTimedOut");
    HANDLE m_unknown = CreateEventW(nullptr, FALSE, FALSE, u"FDUnknownErrorEvent");
    IFunctionDiscovery* m_discovery = nullptr;
};

TEST_F(SinkTest, OnlyTheRecordsDeviceIsAssociated) {
    AddQueue(m_first);
    AddQueue(m_second);
    // Another device, and a record without a GUID, associate nothing and signal nothing.
    for (const std::u16string guid : {u"urn:uuid:ffff", u""}) {
        TestNetworkDevice device;
        if (!guid.empty()) Sink(device, guid);
        Arrive(device, u"fd-S2");
        EXPECT_TRUE(plat::fd::AssociationLog().empty());
        EXPECT_EQ("", Signalled());
        EXPECT_FALSE(device.IsWsdInstall());
    }
    // Its own device (letter case ignored) is associated and its queue found at once.
    TestNetworkDevice device;
    Sink(device, u"URN:UUID:ef34-56");
    Arrive(device, u"fd-S2");
    EXPECT_EQ(std::vector<std::u16string>{u"Associate fd-S2"}, plat::fd::AssociationLog());
    EXPECT_EQ("s", Signalled());
    EXPECT_TRUE(device.IsWsdInstall());
    EXPECT_EQ(m_second.node, device.PrinterInstanceID());
}

// The device's friendly name names its queue only when the spooler lists a WSD queue of the
// product by that name: another queue of that name is never taken for the device's, and a name
// that would reach another print server or a port monitor is refused at once.
TEST_F(SinkTest, OnlyAWsdQueueOfTheProductIsTheDevicesQueue) {
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::AddPort(u"LPT9:", u"Local Port", u"Local Port"));
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::AddPrinter({.name = u"Office queue", .port = u"LPT9:"}));
    SetText(u"Office queue", u"PnPData", u"DeviceInstanceId", u"ROOT\\PRINTER\\0042");
    struct Case {
        const char16_t* name;
        const char* signalled;
    } cases[] = {{u"Office queue", "t"}, {u"\\\\server\\Laser", "u"}, {u",XcvMonitor Local Port", "u"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        plat::fd::Reset();
        plat::fd::AddInstance({.id = u"fd-X", .friendlyName = c.name, .globalIdentity = u"urn:uuid:EF34-56"});
        TestNetworkDevice device;
        Sink(device, u"urn:uuid:EF34-56");
        Arrive(device, u"fd-X");
        EXPECT_EQ(c.signalled, Signalled());
        EXPECT_FALSE(device.IsWsdInstall());
        EXPECT_EQ(u"", device.PrinterInstanceID());
    }
    EXPECT_TRUE(PrinterExists(u"Office queue"));
}

TEST_F(SinkTest, OutcomeIsSignalledOnceAfterTheWait) {
    AddQueue(m_second, false);  // the queue never appears
    TestNetworkDevice device;
    Sink(device, u"urn:uuid:EF34-56");
    IFunctionInstance* instance = Instance(u"fd-S2");
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(S_OK, device.OnUpdate(QUA_ADD, 0, instance));
    EXPECT_EQ("t", Signalled());
    EXPECT_FALSE(device.IsWsdInstall());
    instance->Release();
    // A refused association is the unknown error, and nothing else; removals signal nothing.
    plat::fd::Reset();
    plat::fd::AddInstance({.id = u"fd-S2", .friendlyName = m_second.name, .globalIdentity = u"urn:uuid:EF34-56",
                           .associate = E_FAIL});
    instance = Instance(u"fd-S2");
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(S_OK, device.OnUpdate(QUA_ADD, 0, instance));
    EXPECT_EQ("u", Signalled());
    EXPECT_EQ(S_OK, device.OnUpdate(QUA_REMOVE, 0, instance));
    EXPECT_EQ("", Signalled());
    instance->Release();
}

TEST_F(SinkTest, WaiterOnAnotherThreadHearsTheOutcomeOnce) {
    AddQueue(m_second, false);
    TestNetworkDevice device;
    Sink(device, u"urn:uuid:EF34-56");
    const DWORD polls = 200;
    device.SetReadyPolls(polls, kPollMs);
    IFunctionInstance* instance = Instance(u"fd-S2");
    ASSERT_NE(nullptr, instance);
    std::thread sink([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        device.OnUpdate(QUA_ADD, 0, instance);
        CoUninitialize();
    });
    // No outcome while the queue is missing; then Windows makes it.
    HANDLE events[] = {m_success, m_timedOut, m_unknown};
    EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForMultipleObjects(3, events, FALSE, 3 * kPollMs));
    AddPrinter(m_second);
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForMultipleObjects(3, events, FALSE, 2 * polls * kPollMs));
    sink.join();
    instance->Release();
    EXPECT_EQ("", Signalled());
    EXPECT_TRUE(device.IsWsdInstall());
}

TEST_F(WsdDeviceTest, CollectionListsTheWsdPrintersAfterTheIniDevices) {
    AddQueue(m_first);
    AddQueue(m_second);
    // An INI device with the first printer's GUID (other letter case) whose file says "installed
    // through WSD": the install never writes that, so the device is not taken for the printer's
    // installation, and the printer is listed as well.
    NetworkDeviceSeed seed;
    seed.serial = "S1";
    seed.model = "ZQ Laser 200";
    seed.guid = "urn:uuid:ab12-cd";
    seed.print = seed.fax = seed.scan = "";
    std::string text = NetworkIniText(seed);
    text.replace(text.find("WSDInstall=false"), 16, "WSDInstall=true");
    WriteNetworkIni("S1", text);
    CNetworkDevices devices;
    ASSERT_EQ(S_OK, devices.GetInstalledDevices(nullptr));
    ASSERT_EQ(3u, devices.GetCount());
    IDevice* device = devices.GetDevice(0);
    ASSERT_NE(nullptr, device);
    EXPECT_FALSE(device->IsWSDDevice());
    INetworkDevice* network = nullptr;
    ASSERT_EQ(S_OK, device->GetNetworkDevice(&network));
    EXPECT_FALSE(network->IsWsdInstall());
    for (size_t i : {1u, 2u}) {
        device = devices.GetDevice(i);
        ASSERT_NE(nullptr, device);
        EXPECT_TRUE(device->IsWSDDevice());
    }
    EXPECT_EQ(u"S1", devices.GetDevice(1)->GetSerialNumber());
    EXPECT_EQ(u"S2", devices.GetDevice(2)->GetSerialNumber());
}

TEST_F(WsdDeviceTest, DeviceManagerOpensAWsdDeviceByName) {
    AddQueue(m_first);
    AddQueue(m_second);
    IDeviceManager* manager = nullptr;
    ASSERT_EQ(S_OK, OpenDeviceManager(&manager));
    IDevice* device = nullptr;
    ASSERT_EQ(S_OK, manager->OpenDevice(u"S1", ConnectionType_Network, &device, nullptr));
    EXPECT_TRUE(device->IsWSDDevice());
    EXPECT_EQ(u"S1", device->GetSerialNumber());
    EXPECT_TRUE(device->SupportsFunction(FunctionType_Scan));
    EXPECT_EQ(DMError_NotFound, manager->OpenDevice(u"S7", ConnectionType_Network, &device, nullptr));
    EXPECT_EQ(S_OK, CloseDeviceManager(manager));
}

}  // namespace
