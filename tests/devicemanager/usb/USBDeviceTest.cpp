// The USB device over the fixture tree: listing, functions, identity and bad nodes, finding the
// device by serial number or printer port, refusals, and uninstall with its restart requests.
#include "tests/devicemanager/usb/DeviceTreeFixture.h"

#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/USBDevices.h"
#include "platform/devseed.h"
#include "platform/spoolseed.h"

#include <algorithm>

using namespace QVDeviceManager;
using namespace qvtest;

namespace {

constexpr char16_t kPrintPath[] =
    u"\\\\?\\USB#VID_1A2B&PID_3C4D&MI_00#7&abc&0&0000#{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";
constexpr char16_t kScanPath[] =
    u"\\\\?\\USB#VID_1A2B&PID_3C4D&MI_01#7&abc&0&0001#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr char16_t kRestPath[] =
    u"\\\\?\\USB#VID_1A2B&PID_3C4D&MI_02#7&abc&0&0002#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

class USBDeviceTest : public DeviceTreeFixture {
protected:
    void SetUp() override {
        DeviceTreeFixture::SetUp();
        SeedProduct();
    }
    static void ExpectFunction(IDevice& device, FunctionType type, const std::u16string& name,
                               const std::u16string& driver, const std::u16string& address) {
        IDeviceFunction* function = nullptr;
        ASSERT_EQ(device.GetFunction(type, &function), S_OK) << type;
        EXPECT_EQ(function->GetFriendlyName(), name) << type;
        EXPECT_EQ(function->GetDriverName(), driver) << type;
        EXPECT_EQ(function->GetAddress(), address) << type;
    }
};

TEST_F(USBDeviceTest, ListsTheProductDeviceWithItsFunctions) {
    CUSBDevices devices;
    ASSERT_EQ(devices.GetInstalledDevices(nullptr), S_OK);
    ASSERT_EQ(devices.GetCount(), 1u);  // not the interfaces, the hub or the foreign device
    IDevice& device = *devices.GetDevice(0);
    EXPECT_EQ(device.GetSerialNumber(), u"SN0001");
    EXPECT_EQ(device.GetModelName(), u"QV-4400 Series");
    EXPECT_EQ(device.GetContainerID(), U16(kContainer));
    EXPECT_TRUE(device.IsInstalled());
    EXPECT_TRUE(device.IsOnline());
    EXPECT_EQ(device.Install(nullptr), DMError_AlreadyInstalled);
    ExpectFunction(device, FunctionType_ConfigurationChannel, u"REST(qvrest)", u"QV REST", kRestPath);
    ExpectFunction(device, FunctionType_Fax, u"QV-4400 Fax", u"QV Fax 4400", kPrintPath);
    ExpectFunction(device, FunctionType_Scan, u"QV-4400 Scan", u"QV Scanner Driver", kScanPath);
    ExpectFunction(device, FunctionType_Print, u"QV-4400 Print", u"QV Printer 4400", kPrintPath);
    ExpectFunction(device, FunctionType_Storage, u"QV Card Reader", u"Disk drive", u"E:");
    IUSBDevice* usb = nullptr;
    ASSERT_EQ(device.GetUSBDevice(&usb), S_OK);
    EXPECT_EQ(usb->GetDevNodeInstanceID(), U16(kComposite));
    EXPECT_EQ(usb->GetBadDevNodeInstanceIDList(), std::list<std::u16string>{U16(kBad)});
    EXPECT_TRUE(device.HasInstallProblem());
    EXPECT_FALSE(device.HasMissingDriver());
}

TEST_F(USBDeviceTest, FoundBySerialNumberOrPrinterPort) {
    struct {
        const char16_t* name;
        HRESULT result;
    } table[] = {{u"SN0001", S_OK}, {u"sn0001", S_OK}, {u"USB001", S_OK}, {u"USB002", S_OK},
                 {u"usb001", DMError_NotFound}, {u"USB009", DMError_NotFound}, {u"", DMError_InvalidArg},
                 {u"5&hub&0", DMError_WrongModel}, {u"FOREIGN1", DMError_WrongModel}, {u"HUB1", DMError_InvalidArg}};
    // A hub of the product's IDs is refused by its compatible IDs.
    Seed(Node("USB\\VID_1A2B&PID_3C4D\\HUB1", "\"CompatibleIDs\"=" + MultiSz({"USB\\Foo", "USB\\HubClass"}) + "\n"));
    for (const auto& row : table) {
        CUSBDevice device;
        EXPECT_EQ(device.Init(row.name, nullptr), row.result) << std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name));
        if (row.result == S_OK) {
            EXPECT_EQ(device.GetSerialNumber(), u"SN0001");
        }
    }
    CUSBDevice device;
    EXPECT_EQ(device.Init(CDevNode(U16(kScan).c_str()), nullptr), DMError_InvalidArg);  // an interface node
    EXPECT_FALSE(device.IsInstalled());
    EXPECT_EQ(device.Install(nullptr), DMError_FunctionNotFound);
    EXPECT_EQ(device.Uninstall(nullptr), DMError_NoFunctions);
}

TEST_F(USBDeviceTest, ProblemNodeTakesTheDeviceOffline) {
    Seed(Node(kComposite, "") + "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\" + kComposite +
         "\\Control]\n\"ProblemCode\"=dword:00000018\n");
    CUSBDevice device;
    ASSERT_EQ(device.Init(u"SN0001", nullptr), S_OK);
    EXPECT_FALSE(device.IsOnline());
}

// Without the driver's "ModelName" the model name is the first driver name in the order 1, 6, 5,
// 2, 3, 4 (here the configuration channel's); a node without "DriverDesc" is a missing driver.
TEST_F(USBDeviceTest, ModelNameFallbackAndMissingDriver) {
    for (const char16_t* key : {u"System\\CurrentControlSet\\Control\\Class\\{4D36E979-E325-11CE-BFC1-08002BE10318}\\0001",
                                u"System\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\0004"}) {
        HKEY handle = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
        RegDeleteValueW(handle, u"ModelName");
        RegDeleteValueW(handle, u"DriverDesc");
        RegCloseKey(handle);
    }
    CUSBDevice device;
    ASSERT_EQ(device.Init(u"SN0001", nullptr), S_OK);
    EXPECT_EQ(device.GetModelName(), u"QV REST");
    EXPECT_TRUE(device.HasMissingDriver());
    auto bad = device.GetBadDevNodeInstanceIDList();
    bad.sort();
    std::list<std::u16string> expected{U16(kPrinter), U16(kStorageIf), U16(kBad)};
    expected.sort();
    EXPECT_EQ(bad, expected);
}

// Uninstall purges the print queue, removes the nodes deepest first (the composite last), tries
// the printer drivers and reports the restart a removal asked for.
TEST_F(USBDeviceTest, UninstallRemovesDeepestFirstAndReportsARestart) {
    CUSBDevice device;
    ASSERT_EQ(device.Init(u"SN0001", nullptr), S_OK);
    DevNodeList walk{CDevNode(U16(kComposite).c_str())};
    ASSERT_EQ(CDevNodeManager().GetDeviceChildren(walk.front(), &walk, nullptr), S_OK);
    std::vector<std::u16string> expected;
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
        std::u16string id;
        it->GetInstanceID(id);
        expected.push_back(id);
    }
    plat::devices::ScriptDeviceRemoval(U16(kScan), 0, DI_NEEDRESTART);

    EXPECT_EQ(device.Uninstall(nullptr), DMError_RestartNeeded);
    EXPECT_EQ(plat::devices::RemovedDevices(), expected);
    EXPECT_FALSE(device.IsInstalled());
    plat::spool::PrinterCounters counters;
    ASSERT_EQ(plat::spool::GetPrinterCounters(u"QV-4400 Print", counters), ERROR_SUCCESS);
    EXPECT_EQ(counters.purges, 1u);
    EXPECT_EQ(counters.jobs, 0u);
    for (const char16_t* driver : {u"QV Printer 4400", u"QV Fax 4400"}) {
        DWORD attempts = 0;
        ASSERT_EQ(plat::spool::GetDriverDeletions(driver, attempts), ERROR_SUCCESS);
        EXPECT_EQ(attempts, 1u);
    }
}

// The container pass does not wipe out a failure of the composite's pass.
TEST_F(USBDeviceTest, UninstallKeepsTheCompositePassFailure) {
    CUSBDevice device;
    ASSERT_EQ(device.Init(u"SN0001", nullptr), S_OK);
    // The print interface fails its removal and is in no container, so the container pass succeeds.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (u"System\\CurrentControlSet\\Enum\\" + U16(kPrintIf)).c_str(), 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, u"ContainerID"), ERROR_SUCCESS);
    RegCloseKey(key);
    plat::devices::ScriptDeviceRemoval(U16(kPrintIf), ERROR_ACCESS_DENIED, 0);

    EXPECT_EQ(device.Uninstall(nullptr), DMError_AccessDenied);
    EXPECT_FALSE(CDevNode(U16(kComposite).c_str()).Exists());  // removed by the container pass
    DWORD attempts = 0;
    ASSERT_EQ(plat::spool::GetDriverDeletions(u"QV Printer 4400", attempts), ERROR_SUCCESS);
    EXPECT_EQ(attempts, 0u);  // the operation ended before the drivers
}

}  // namespace
