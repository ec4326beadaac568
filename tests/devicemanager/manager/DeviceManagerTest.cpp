// The device manager library: its count and open managers, and the manager on a fixture system
// of two USB devices and two network INI files (one of them invalid): listing, opening by friendly
// name (and the answer it keeps while the installation is unchanged, which an INI file replaced by
// another process with its size and time kept changes) and by name, the friendly name of a serial
// number, and a network search.
#include <windows.h>

#include "devicemanager/DevNode.h"
#include "devicemanager/DeviceManager.h"
#include "devicemanager/NetworkDevices.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/Progress.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "tests/devicemanager/discoveryserver/StandInControl.h"
#include "tests/devicemanager/usb/DeviceTreeFixture.h"
#include "tests/devicemanager/usb/NetworkNodesFixture.h"
#include "tests/support/ScopedRoot.h"
#include "tests/support/TimeKeepingReplacements.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

using namespace QVDeviceManager;

namespace {

constexpr char kSecondComposite[] = "USB\\VID_1A2B&PID_3C4D\\SN0002";
constexpr char kSecondScan[] = "USB\\VID_1A2B&PID_3C4D&MI_01\\7&xyz&0&0001";

TEST(DeviceManagerLib, CountsItsUsersAndFreesOpenManagersAtTheLastTermination) {
    qvtest::ScopedRoot root;
    IDeviceManager* manager = nullptr;
    EXPECT_EQ(DMError_Internal, TermDeviceManagerLib());
    EXPECT_EQ(DMError_Internal, OpenDeviceManager(&manager));
    EXPECT_EQ(DMError_Internal, CloseDeviceManager(manager));

    ASSERT_EQ(S_OK, InitDeviceManagerLib());
    ASSERT_EQ(S_OK, InitDeviceManagerLib());
    EXPECT_EQ(DMError_InvalidArg, OpenDeviceManager(nullptr));
    ASSERT_EQ(S_OK, OpenDeviceManager(&manager));
    EXPECT_EQ(1u, manager->GetVersion());
    ASSERT_EQ(S_OK, CloseDeviceManager(manager));
    EXPECT_EQ(DMError_InvalidArg, CloseDeviceManager(manager));  // already closed
    EXPECT_EQ(DMError_InvalidArg, CloseDeviceManager(nullptr));

    // One termination leaves the library usable; the last one deletes the manager left open,
    // with the collection and the device it still holds (LeakSanitizer sees them otherwise).
    EXPECT_EQ(S_OK, TermDeviceManagerLib());
    ASSERT_EQ(S_OK, OpenDeviceManager(&manager));
    IDevices* devices = nullptr;
    ASSERT_EQ(S_OK, manager->GetInstalledDevices(DeviceTypeMask_All, &devices, nullptr));
    ASSERT_NE(nullptr, devices);
    IDevice* device = nullptr;
    EXPECT_EQ(DMError_NotFound, manager->OpenDevice(u"nobody", ConnectionType_Network, &device, nullptr));
    EXPECT_NE(nullptr, DevNodeCache());
    EXPECT_EQ(S_OK, TermDeviceManagerLib());
    EXPECT_EQ(nullptr, DevNodeCache());
    EXPECT_EQ(DMError_Internal, TermDeviceManagerLib());
}

// Two USB devices of the product (the fixture's with every function, a second with a scanner), a
// network device with its nodes and INI file, and an INI file without its MAC.
class DeviceManagerTest : public qvtest::DeviceTreeFixture {
protected:
    void SetUp() override {
        DeviceTreeFixture::SetUp();
        SeedProduct();
        std::string text;
        text += qvtest::DriverNode(kSecondComposite, "{36FC9E60-C465-11CF-8056-444553540000}", "0011",
                                   "\"ParentIdPrefix\"=\"7&xyz&0\"\n", "\"DriverDesc\"=\"USB Composite Device\"", "",
                                   "{C0FFEE00-0000-0000-0000-000000000002}");
        text += qvtest::DriverNode(kSecondScan, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", "0002", "",
                                   "\"DriverDesc\"=\"QV Scanner Driver\"\n\"FriendlyName\"=\"QV-4400 Scan #2\"", "",
                                   "{C0FFEE00-0000-0000-0000-000000000002}");
        qvtest::Seed(text);
        qvtest::SeedNetworkDevice(m_network);
        std::string broken = qvtest::NetworkIniText({});
        broken.replace(broken.find("SerialNumber=ABC123"), 19, "SerialNumber=BROKEN");
        broken.erase(broken.find("MAC="), broken.find('\n', broken.find("MAC=")) + 1 - broken.find("MAC="));
        qvtest::WriteNetworkIni("BROKEN", broken);
        ASSERT_EQ(S_OK, OpenDeviceManager(&m_manager));
    }
    // The manager is never closed here: the library's last termination frees it with everything
    // it still holds.

    static std::u16string Serial(IDevice* device) { return device ? device->GetSerialNumber() : u"<null>"; }

    qvtest::NetworkDeviceSeed m_network;
    IDeviceManager* m_manager = nullptr;
};

TEST_F(DeviceManagerTest, ListsTheValidDevicesUSBFirst) {
    IDevices* devices = nullptr;
    ASSERT_EQ(S_OK, m_manager->GetInstalledDevices(DeviceTypeMask_All, &devices, nullptr));
    ASSERT_EQ(3u, devices->GetCount());
    EXPECT_EQ(ConnectionType_USB, devices->GetDevice(0)->GetConnectionType());
    EXPECT_EQ(ConnectionType_USB, devices->GetDevice(1)->GetConnectionType());
    EXPECT_EQ((std::set<std::u16string>{u"SN0001", u"SN0002"}),
              (std::set<std::u16string>{Serial(devices->GetDevice(0)), Serial(devices->GetDevice(1))}));
    EXPECT_EQ(ConnectionType_Network, devices->GetDevice(2)->GetConnectionType());
    EXPECT_EQ(u"ABC123", Serial(devices->GetDevice(2)));

    // A device of a collection is the collection's, not one the manager handed out.
    EXPECT_EQ(DMError_InvalidArg, m_manager->CloseDevice(devices->GetDevice(0)));
    IDevices* networkOnly = nullptr;
    ASSERT_EQ(S_OK, m_manager->GetInstalledDevices(DeviceTypeMask_Network, &networkOnly, nullptr));
    EXPECT_EQ(1u, networkOnly->GetCount());
    EXPECT_EQ(S_OK, m_manager->DestroyDevices(networkOnly));
    EXPECT_EQ(DMError_InvalidArg, m_manager->DestroyDevices(networkOnly));
    IDevices* none = nullptr;
    EXPECT_EQ(DMError_InvalidArg, m_manager->GetInstalledDevices(0x10, &none, nullptr));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(DMError_InvalidArg, m_manager->GetInstalledDevices(DeviceTypeMask_All, nullptr, nullptr));
    // devices stays open: the library's termination frees it.
}

TEST_F(DeviceManagerTest, OpensByFriendlyNameAndType) {
    struct Case {
        LPCWSTR name;
        FunctionType type;
        HRESULT result;
        LPCWSTR serial;
    } cases[] = {
        {u"acme laser 200 ABC123 SCAN", FunctionType_Scan, S_OK, u"ABC123"},
        {u"QV-4400 Scan #2", FunctionType_Scan, S_OK, u"SN0002"},
        {u"QV-4400 Scan", FunctionType_Scan, S_OK, u"SN0001"},
        {u"ACME Laser 200 ABC123", FunctionType_Print, S_OK, u"ABC123"},
        {u"QV-4400 Print", FunctionType_Print, S_OK, u"SN0001"},
        {u"QV-4400 Print", FunctionType_Scan, DMError_NotFound, nullptr},  // the name of another function
        {u"nobody", FunctionType_Scan, DMError_NotFound, nullptr},
        {u"", FunctionType_Scan, DMError_InvalidArg, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        IDevice* device = nullptr;
        ASSERT_EQ(c.result, m_manager->OpenDevice(c.name, c.type, &device, nullptr));
        if (c.result != S_OK) continue;
        EXPECT_EQ(std::u16string(c.serial), Serial(device));
        EXPECT_EQ(S_OK, m_manager->CloseDevice(device));
        EXPECT_EQ(DMError_InvalidArg, m_manager->CloseDevice(device));
    }
    std::u16string model;
    EXPECT_EQ(S_OK, m_manager->GetModelNameFromFriendlyName(u"ACME Laser 200 ABC123 Scan", FunctionType_Scan, &model));
    EXPECT_EQ(u"ACME Laser 200", model);
}

// Records the messages an open reports: the network listing says 9.
class MessageLog : public QVUtils::CProgress {
public:
    bool OnProgress(double, DWORD messageId, plat::FormatArgs) override {
        messages.insert(messageId);
        return true;
    }
    bool Listed() const { return messages.count(9) != 0; }
    std::set<DWORD> messages;
};

// A change of the installation between two opens of one name, and what the open then finds.
struct InstallationChange {
    const char* what;
    FunctionType type;
    LPCWSTR name;
    void (*apply)();
    HRESULT result;
    LPCWSTR serial;
};

void PrintTo(const InstallationChange& change, std::ostream* out) { *out << change.what; }

class KeptAnswerTest : public DeviceManagerTest, public ::testing::WithParamInterface<InstallationChange> {};

// The same name asked again of an unchanged installation loads the device found before, alone;
// every change of what the answer was read from lists every device again.
TEST_P(KeptAnswerTest, AnAnswerIsKeptOnlyWhileTheInstallationIsUnchanged) {
    const InstallationChange& change = GetParam();
    // The INI files were written long ago: answers about them are kept only then.
    for (const char* name : {"ABC123", "BROKEN"}) {
        std::string host;
        ASSERT_EQ(ERROR_SUCCESS, plat::MapToHostPath(QVUtils::CPathUtils::Combine(
                                                          CNetworkDevice::GetNetworkDevicesFolder(),
                                                          qvtest::U16(name) + u".ini"),
                                                      host));
        std::filesystem::last_write_time(host, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    IDevice* device = nullptr;
    MessageLog first, again, after;
    ASSERT_EQ(S_OK, m_manager->OpenDevice(change.name, change.type, &device, &first));
    EXPECT_EQ(u"ABC123", Serial(device));
    EXPECT_TRUE(first.Listed());
    EXPECT_EQ(S_OK, m_manager->CloseDevice(device));
    ASSERT_EQ(S_OK, m_manager->OpenDevice(change.name, change.type, &device, &again));
    EXPECT_EQ(u"ABC123", Serial(device));
    EXPECT_FALSE(again.Listed()) << "the device found before, loaded alone";
    EXPECT_EQ(S_OK, m_manager->CloseDevice(device));

    change.apply();
    device = nullptr;
    EXPECT_EQ(change.result, m_manager->OpenDevice(change.name, change.type, &device, &after));
    if (change.serial) {
        EXPECT_EQ(std::u16string(change.serial), Serial(device));
    }
    EXPECT_TRUE(after.Listed());
}

const InstallationChange kInstallationChanges[] = {
    {"the scanner renamed in the registry", FunctionType_Scan, u"acme laser 200 ABC123 scan",
     [] {
         qvtest::Seed("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\"
                      "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\1000]\n\"FriendlyName\"=\"Renamed Scan\"\n");
     },
     DMError_NotFound, nullptr},
    {"a USB device's scanner given the name", FunctionType_Scan, u"ACME Laser 200 ABC123 Scan",
     [] {
         qvtest::Seed("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\"
                      "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000]\n"
                      "\"FriendlyName\"=\"ACME Laser 200 ABC123 Scan\"\n");
     },
     S_OK, u"SN0001"},
    {"the INI file written again without its scanner", FunctionType_Scan, u"ACME Laser 200 ABC123 Scan",
     [] {
         qvtest::NetworkDeviceSeed device;
         device.scan = "";
         qvtest::WriteNetworkIni(device.serial, qvtest::NetworkIniText(device));
     },
     DMError_NotFound, nullptr},
    {"the INI file deleted", FunctionType_Scan, u"ACME Laser 200 ABC123 Scan",
     [] {
         EXPECT_TRUE(DeleteFileW(
             QVUtils::CPathUtils::Combine(CNetworkDevice::GetNetworkDevicesFolder(), u"ABC123.ini").c_str()));
     },
     DMError_NotFound, nullptr},
    {"the print queue's node changed in the spooler", FunctionType_Print, u"ACME Laser 200 ABC123",
     [] { qvtest::SetPnPData(u"ACME Laser 200 ABC123", u"ROOT\\PRINTER\\9999"); }, DMError_NotFound, nullptr},
    {"the device-node snapshot built again", FunctionType_Scan, u"ACME Laser 200 ABC123 Scan",
     [] { DevNodeCache()->RefreshMap(0, nullptr, true); }, S_OK, u"ABC123"},
};

INSTANTIATE_TEST_SUITE_P(Changes, KeptAnswerTest, ::testing::ValuesIn(kInstallationChanges),
                         [](const ::testing::TestParamInfo<InstallationChange>& info) {
                             return qvtest::TestNameOf(info.param.what);
                         });

// Another process puts a file of the same size and last-write time in place of a network device's
// INI file, with the tools that copy times. The file now names the scanner of the device found
// before, and sorts before its file: a listing finds the other device first.
class TimeKeepingReplacementTest : public DeviceManagerTest,
                                   public ::testing::WithParamInterface<qvtest::TimeKeepingReplacement> {
protected:
    void SetUp() override {
        DeviceManagerTest::SetUp();
        qvtest::SeedNetworkDevice(m_other);
        // Written long ago: answers about them are kept.
        for (const char* name : {"AAA111", "ABC123", "BROKEN"})
            std::filesystem::last_write_time(Host(name),
                                             std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }

    static std::string Host(const std::string& serial) {
        std::string host;
        EXPECT_EQ(ERROR_SUCCESS, plat::MapToHostPath(QVUtils::CPathUtils::Combine(
                                                         CNetworkDevice::GetNetworkDevicesFolder(),
                                                         qvtest::U16(serial) + u".ini"),
                                                     host));
        return host;
    }

    // The serial number of the first device a fresh listing finds for the name.
    std::u16string ListedFirst(LPCWSTR name, FunctionType type) {
        IDevices* devices = nullptr;
        if (m_manager->GetInstalledDevices(DeviceTypeMask_All, &devices, nullptr) != S_OK) return u"<no listing>";
        std::u16string serial = u"<none>";
        for (DWORD index = 0; index < devices->GetCount(); ++index) {
            IDeviceFunction* function = nullptr;
            if (devices->GetDevice(index)->GetFunction(type, &function) == S_OK &&
                _wcsicmp(function->GetFriendlyName().c_str(), name) == 0) {
                serial = Serial(devices->GetDevice(index));
                break;
            }
        }
        EXPECT_EQ(S_OK, m_manager->DestroyDevices(devices));
        return serial;
    }

    // A device whose file sorts before ABC123's, with nodes and queues of its own.
    static qvtest::NetworkDeviceSeed Other() {
        qvtest::NetworkDeviceSeed other;
        other.serial = "AAA111";
        other.guid = "urn:uuid:5678";
        other.print = "0002";
        other.fax = "0003";
        other.scan = "0001";
        other.container = "{5678}";
        return other;
    }
    const qvtest::NetworkDeviceSeed m_other = Other();
};

TEST_P(TimeKeepingReplacementTest, AFileReplacedWithItsSizeAndTimeIsSeen) {
    const LPCWSTR name = u"ACME Laser 200 ABC123 Scan";
    IDevice* device = nullptr;
    MessageLog first, again, after;
    ASSERT_EQ(S_OK, m_manager->OpenDevice(name, FunctionType_Scan, &device, &first));
    EXPECT_EQ(u"ABC123", Serial(device));
    EXPECT_EQ(S_OK, m_manager->CloseDevice(device));
    ASSERT_EQ(S_OK, m_manager->OpenDevice(name, FunctionType_Scan, &device, &again));
    EXPECT_EQ(u"ABC123", Serial(device));
    ASSERT_FALSE(again.Listed()) << "the answer was kept";
    EXPECT_EQ(S_OK, m_manager->CloseDevice(device));

    // The other device's file, naming ABC123's GUID and scanner: of the same size.
    qvtest::NetworkDeviceSeed replacement = m_other;
    replacement.guid = m_network.guid;
    replacement.scan = m_network.scan;
    std::string text;
    for (char c : qvtest::NetworkIniText(replacement)) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(qvtest::ReplaceKeepingSizeAndTime(GetParam(), Host(m_other.serial), text));

    device = nullptr;
    ASSERT_EQ(S_OK, m_manager->OpenDevice(name, FunctionType_Scan, &device, &after));
    EXPECT_EQ(u"AAA111", Serial(device));
    EXPECT_TRUE(after.Listed());
    EXPECT_EQ(ListedFirst(name, FunctionType_Scan), Serial(device)) << "what a fresh listing finds";
}

INSTANTIATE_TEST_SUITE_P(Tools, TimeKeepingReplacementTest, ::testing::ValuesIn(qvtest::kTimeKeepingReplacements),
                         [](const ::testing::TestParamInfo<qvtest::TimeKeepingReplacement>& info) {
                             return qvtest::TestNameOf(info.param.what);
                         });

TEST_F(DeviceManagerTest, OpensByNameAndConnectionType) {
    struct Case {
        LPCWSTR name;
        DWORD type;
        HRESULT result;
        LPCWSTR serial;
    } cases[] = {
        {u"SN0002", ConnectionType_USB, S_OK, u"SN0002"},
        {u"USB001", ConnectionType_USB, S_OK, u"SN0001"},  // the USB printer port
        {u"ABC123", ConnectionType_Network, S_OK, u"ABC123"},
        {u"mydut", ConnectionType_USB, S_OK, u"SN0001"},
        {u"MyDut", ConnectionType_Network, S_OK, u"ABC123"},
        {u"BROKEN", ConnectionType_Network, DMError_NotFound, nullptr},  // no port of that name either
        {u"SN0009", ConnectionType_USB, DMError_NotFound, nullptr},
        {u"ABC123", ConnectionType_Simulated, DMError_NotFound, nullptr},
        {u"ABC123", 3, DMError_InvalidArg, nullptr},
        {u"", ConnectionType_USB, DMError_InvalidArg, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) + "/" +
                     std::to_string(c.type));
        IDevice* device = nullptr;
        ASSERT_EQ(c.result, m_manager->OpenDevice(c.name, ConnectionType(c.type), &device, nullptr));
        if (c.result != S_OK) continue;
        EXPECT_EQ(std::u16string(c.serial), Serial(device));
        EXPECT_EQ(ConnectionType(c.type), device->GetConnectionType());
        EXPECT_EQ(S_OK, m_manager->CloseDevice(device));
    }
    IDevice* device = nullptr;
    EXPECT_EQ(DMError_InvalidArg, m_manager->OpenDevice(u"ABC123", ConnectionType_Network, nullptr, nullptr));
    // A device left open is freed with its manager.
    ASSERT_EQ(S_OK, m_manager->OpenDevice(u"ABC123", ConnectionType_Network, &device, nullptr));
    m_manager->RefreshDevNodeCache(nullptr);
}

// The friendly name of a serial number's function; a device without that function reports the
// lookup's result and leaves the output alone.
TEST_F(DeviceManagerTest, FriendlyNameFromSerialNumber) {
    qvtest::NetworkDeviceSeed bare;
    bare.serial = "BARE1";
    bare.print = bare.fax = bare.scan = bare.configPort = "";
    qvtest::WriteNetworkIni("BARE1", qvtest::NetworkIniText(bare));
    struct Case {
        LPCWSTR serial;
        ConnectionType connection;
        FunctionType function;
        HRESULT result;
        LPCWSTR name;
    } cases[] = {
        {u"ABC123", ConnectionType_Network, FunctionType_Print, S_OK, u"ACME Laser 200 ABC123"},
        {u"ABC123", ConnectionType_Network, FunctionType_Fax, S_OK, u"ACME Laser 200 ABC123 Fax"},
        {u"SN0001", ConnectionType_USB, FunctionType_Scan, S_OK, u"QV-4400 Scan"},
        {u"SN0002", ConnectionType_USB, FunctionType_Print, DMError_FunctionNotFound, u"unchanged"},
        {u"ABC123", ConnectionType_Network, FunctionType_Storage, DMError_FunctionNotFound, u"unchanged"},
        {u"BARE1", ConnectionType_Network, FunctionType_Print, DMError_NoFunctions, u"unchanged"},
        {u"SN0009", ConnectionType_USB, FunctionType_Print, DMError_NotFound, u"unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial, c.serial + std::char_traits<char16_t>::length(c.serial)));
        std::u16string name = u"unchanged";
        EXPECT_EQ(c.result, m_manager->GetFriendlyNameFromSerialNumber(c.serial, c.connection, c.function, &name));
        EXPECT_EQ(std::u16string(c.name), name);
    }
    // Every device opened on the way was closed again: closing the manager frees nothing more.
    EXPECT_EQ(S_OK, CloseDeviceManager(m_manager));
    m_manager = nullptr;
}

TEST_F(DeviceManagerTest, FindsNetworkDevicesThroughTheDiscoveryServer) {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    qvtest::RegisterDiscoveryStandIn();
    {
        qvtest::CStandInScript script;
        StandInAnswer answer;
        answer.id = u"urn:uuid:1234";
        answer.mac = u"00:11:22:33:44:55";
        answer.ipAddress = u"127.0.0.1";
        answer.manufacturer = u"ACME";
        answer.modelName = u"Laser 200";
        answer.serialNumber = u"ABC123";
        answer.services = 0x13;
        script.ByAddress(u"127.0.0.1", answer);

        IDevice* device = nullptr;
        ASSERT_EQ(S_OK, m_manager->FindNetworkDevice(u"127.0.0.1", &device, nullptr));
        EXPECT_EQ(u"ABC123", Serial(device));
        EXPECT_TRUE(device->IsOnline());
        EXPECT_TRUE(device->IsInstalled());  // its INI file gave the record
        IDeviceFunction* scan = nullptr;
        ASSERT_EQ(S_OK, device->GetFunction(FunctionType_Scan, &scan));
        EXPECT_EQ(u"ACME Laser 200 ABC123 Scan", scan->GetFriendlyName());
        EXPECT_EQ(S_OK, m_manager->CloseDevice(device));

        // Nothing at that address: the library's code 12; no device is left behind.
        EXPECT_EQ(DMError_Internal, m_manager->FindNetworkDevice(u"127.0.0.2", &device, nullptr));
        EXPECT_EQ(DMError_InvalidArg, m_manager->FindNetworkDevice(u"", &device, nullptr));
        IDevices* found = nullptr;
        EXPECT_EQ(DMError_NotSupported, m_manager->FindNetworkDevices(&found, nullptr));
        EXPECT_EQ(nullptr, found);
        EXPECT_EQ(u"address:127.0.0.1\naddress:127.0.0.2\n", script.Searches());
    }
    CoUninitialize();
}

}  // namespace
