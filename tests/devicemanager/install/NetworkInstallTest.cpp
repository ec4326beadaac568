// Installing and removing a network device over the stand-in SetupAPI, class installers and
// spooler: the nodes, ports, device data and INI file an install leaves, an uninstall that leaves
// nothing, rollbacks, repairs, and network-supplied texts that must not reach ids and records.
#include <windows.h>

#include "devicemanager/DeviceManagerErrors.h"
#include "platform/devseed.h"
#include "platform/spoolseed.h"
#include "tests/devicemanager/install/InstallFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace QVDeviceManager;
using namespace qvtest;

namespace {

constexpr char16_t kClass[] = u"System\\CurrentControlSet\\Control\\Class\\";

std::u16string FunctionName(CNetworkDevice& device, FunctionType type, bool driver = false) {
    IDeviceFunction* function = nullptr;
    if (device.GetFunction(type, &function) != 0) return u"<none>";
    return driver ? function->GetDriverName() : function->GetFriendlyName();
}

bool HasRecord(const std::u16string& port) {
    std::u16string serial, model;
    return plat::spool::GetDiscoveryRecord(port, serial, model) == ERROR_SUCCESS;
}

class NetworkInstallTest : public InstallFixture {
protected:
    // Nothing of the device is left: no INI file, node, driver key, port or queue.
    void ExpectNothingLeft(const std::u16string& serial = u"SN100") {
        EXPECT_FALSE(IniExists(serial));
        for (const char16_t* node : {kPrintNode, kFaxNode, kScanNode}) EXPECT_FALSE(KeyExists(kEnum + std::u16string(node)));
        EXPECT_FALSE(KeyExists(kClass + std::u16string(kImageClass) + u"\\0000"));
        EXPECT_FALSE(HasRecord(serial));
        EXPECT_FALSE(HasRecord(serial + u"_FAX"));
        EXPECT_FALSE(PrinterExists(kPrintDriver));
        EXPECT_FALSE(PrinterExists(kFaxDriver));
    }
};

TEST_F(NetworkInstallTest, InstallGivesNodesPortsDeviceDataAndIniFile) {
    SeedPackages();
    TestNetworkDevice device;
    FoundDevice found;
    Found(device, found);
    // A null progress object means no report can cancel the install.
    ASSERT_EQ(S_OK, device.Install(nullptr));
    EXPECT_TRUE(device.IsInstalled());
    EXPECT_FALSE(device.HasInstallProblem());

    // Each INI section records the node its function was installed on; on this fresh system these
    // are the first indexes of ROOT\PRINTER and ROOT\SCANNER.
    EXPECT_EQ(kPrintNode, IniText(u"SN100", u"PrinterInfo", u"DeviceInstanceId"));
    EXPECT_EQ(kFaxNode, IniText(u"SN100", u"FaxInfo", u"DeviceInstanceId"));
    EXPECT_EQ(kScanNode, IniText(u"SN100", u"ScannerInfo", u"DeviceInstanceId"));
    EXPECT_EQ(u"8080", IniText(u"SN100", u"ConfigInfo", u"PortNumber"));

    // The queues print to the ports named after the device, whose records name it.
    EXPECT_EQ(kPrintDriver, PrinterOfInstance(kPrintNode));
    EXPECT_EQ(kFaxDriver, PrinterOfInstance(kFaxNode));
    for (const std::u16string port : {u"SN100", u"SN100_FAX"}) {
        std::u16string serial, model;
        // The port name is narrowed character by character only for the failure message; the names
        // here are ASCII.
        ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::GetDiscoveryRecord(port, serial, model)) << std::string(port.begin(), port.end());
        EXPECT_EQ(u"SN100", serial);
        EXPECT_EQ(kModel, model);
    }
    EXPECT_EQ(u"SN100", RegText(kEnum + std::u16string(kPrintNode) + u"\\Device Parameters", u"PortName"));
    EXPECT_EQ(u"SN100_FAX", RegText(kEnum + std::u16string(kFaxNode) + u"\\Device Parameters", u"PortName"));

    // The scanner's device data lives in its driver key, which the driver's installation kept.
    const std::u16string driverKey = kClass + RegText(kEnum + std::u16string(kScanNode), u"Driver");
    EXPECT_EQ(kScanDriver, RegText(driverKey, u"FriendlyName"));
    // The matching id is built from ModelText(kModel): "ZQ Laser 200" gives "Laser_200", which is
    // kModelText.
    EXPECT_EQ(u"MF\\Laser_200&WSD&IP_SCAN", RegText(driverKey, u"MatchingDeviceId"));
    const std::u16string data = driverKey + u"\\DeviceData";
    // Both hostname and ipaddr come from the IP address, not from the host name "printer1"; port
    // is always 1, the same layout BuildNetworkDeviceID returns.
    EXPECT_EQ(u"\\hostname:192.168.1.20\\ipaddr:192.168.1.20\\guid:urn:uuid:0a1b\\macaddr:00:11:22:33:44:55\\port:1",
              RegText(data, u"NetworkDeviceID"));
    EXPECT_EQ(u"192.168.1.20", RegText(data, u"PortID"));
    EXPECT_EQ(u"00:11:22:33:44:55", RegText(data, u"MAC"));
    EXPECT_EQ(u"urn:uuid:0a1b", RegText(data, u"GUID"));
    EXPECT_EQ(u"1", RegText(data, u"PortNumber"));

    EXPECT_EQ(kPrintDriver, FunctionName(device, FunctionType_Print));
    EXPECT_EQ(kPrintDriver, FunctionName(device, FunctionType_Print, true));
    EXPECT_EQ(kFaxDriver, FunctionName(device, FunctionType_Fax));
    EXPECT_EQ(kScanDriver, FunctionName(device, FunctionType_Scan));
    // Installing an installed device again is refused, not repeated.
    EXPECT_EQ(DMError_AlreadyInstalled, device.Install(nullptr));
}

TEST_F(NetworkInstallTest, UninstallLeavesNothing) {
    SeedPackages();
    TestNetworkDevice device;
    FoundDevice found;
    Found(device, found);
    ASSERT_EQ(S_OK, device.Install(nullptr));
    ASSERT_EQ(S_OK, device.Uninstall(nullptr));
    ExpectNothingLeft();
    // GetDriverDeletions answering ERROR_UNKNOWN_PRINTER_DRIVER shows that the spooler no longer
    // knows either driver; `attempts` is only an output and is not checked.
    DWORD attempts = 0;
    EXPECT_EQ(DWORD(ERROR_UNKNOWN_PRINTER_DRIVER), plat::spool::GetDriverDeletions(kPrintDriver, attempts));
    EXPECT_EQ(DWORD(ERROR_UNKNOWN_PRINTER_DRIVER), plat::spool::GetDriverDeletions(kFaxDriver, attempts));
    EXPECT_FALSE(device.IsInstalled());
    // With every function already removed, a second uninstall has nothing to act on.
    EXPECT_EQ(DMError_NoFunctions, device.Uninstall(nullptr));
}

TEST_F(NetworkInstallTest, FailedScanStepRollsBackThePrinterInstalledBefore) {
    // The scan step comes after print and fax, so the rollback has two functions to undo.
    SeedPackages(true, true, false);  // no driver for the scanner
    TestNetworkDevice device;
    FoundDevice found;
    Found(device, found);
    EXPECT_EQ(DMError_Unexpected, device.Install(nullptr));
    ExpectNothingLeft();
    // The rollback re-installs the fax function it finds without a driver name before removing it.
    EXPECT_EQ(std::vector<std::u16string>({kScanNode, kFaxNode, kPrintNode}), plat::devices::RemovedDevices());
}

TEST_F(NetworkInstallTest, ClassInstallerAnswers) {
    struct Case {
        DWORD function, error, flags;
        HRESULT expected;
    } cases[] = {
        {DIF_ALLOW_INSTALL, 0, 0, S_OK},  // allowed outright instead of "do the default"
        {DIF_ALLOW_INSTALL, ERROR_ACCESS_DENIED, 0, DMError_Unexpected},
        {DIF_INSTALLDEVICE, 0, DI_NEEDREBOOT, DMError_RestartNeeded},
        {DIF_REGISTERDEVICE, ERROR_INVALID_DATA, 0, DMError_Unexpected},
        {DIF_INSTALLINTERFACES, ERROR_INVALID_DATA, 0, DMError_Unexpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "function " << c.function << " error " << c.error);
        // Scripts are reset at the start of each case so that one case's failing step does not
        // reach the next case's install.
        plat::devices::ResetDeviceScripts();
        SeedPackages();
        plat::devices::ScriptInstallStep(c.function, c.error, c.flags);
        TestNetworkDevice device;
        FoundDevice found;
        Found(device, found);
        EXPECT_EQ(c.expected, device.Install(nullptr));
        // Failed installs must roll back completely; the others stay installed, so the loop resets
        // the scripts and uninstalls them before the next case.
        if (c.expected == DMError_Unexpected) {
            ExpectNothingLeft();
        } else {
            EXPECT_TRUE(IniExists(u"SN100"));
            plat::devices::ResetDeviceScripts();
            EXPECT_EQ(S_OK, device.Uninstall(nullptr));
        }
    }
}

TEST_F(NetworkInstallTest, NetworkTextsUnfitForIdsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        // A pointer to member lets each case overwrite exactly one field of an otherwise default
        // FoundDevice.
        std::u16string FoundDevice::*field;
        std::u16string value;
        HRESULT expected;
    } cases[] = {
        {"model with a separator", &FoundDevice::model, u"ZQ Laser\\200", DMError_InvalidArg},
        {"GUID adding a field", &FoundDevice::id, u"urn:uuid:0a1b\\port:9", DMError_InvalidArg},
        {"MAC with a separator", &FoundDevice::mac, u"00:11\\22", DMError_InvalidArg},
        {"GUID making the id longer than 260", &FoundDevice::id, u"urn:uuid:" + std::u16string(200, u'a'),
         DMError_InvalidArg},
        // 60 characters fit the print port's record; with "_FAX" the fax port's do not.
        {"serial number too long for the fax port", &FoundDevice::serial, std::u16string(60, u'S'), DMError_InvalidArg},
        {"IPv6 address (colons stay)", &FoundDevice::ip, u"fe80::1", S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::devices::ResetDeviceScripts();
        SeedPackages();
        FoundDevice found;
        found.*c.field = c.value;
        TestNetworkDevice device;
        Found(device, found);
        // For the long GUID the id becomes 22 + 20 + 6 + 209 + 26 + 7 = 290 characters, over 260,
        // so the refusal comes before anything is written.
        EXPECT_EQ(c.expected, device.Install(nullptr));
        if (c.expected != S_OK) {
            // The serial may be the text under test, so the leftovers are looked up under that
            // serial and not under "SN100".
            ExpectNothingLeft(found.serial);
            // The remaining checks are only for the accepted IPv6 case.
            continue;
        }
        // An IPv6 address keeps its colons in hostname and ipaddr, even though colons also end
        // each field name.
        const std::u16string driverKey = kClass + RegText(kEnum + std::u16string(kScanNode), u"Driver");
        EXPECT_EQ(u"\\hostname:fe80::1\\ipaddr:fe80::1\\guid:urn:uuid:0a1b\\macaddr:00:11:22:33:44:55\\port:1",
                  RegText(driverKey + u"\\DeviceData", u"NetworkDeviceID"));
        EXPECT_EQ(S_OK, device.Uninstall(nullptr));
    }
}

TEST_F(NetworkInstallTest, ModelTextAndNetworkDeviceId) {
    // A leading "zq " is dropped whatever its letter case, and spaces become underscores.
    EXPECT_EQ(u"Office_5", CNetworkDevice::ModelText(u"zq Office 5"));
    // "ZQ" followed by no space is kept as part of the model.
    EXPECT_EQ(u"ZQOffice_5", CNetworkDevice::ModelText(u"ZQOffice 5"));
    EXPECT_EQ(u"Office", CNetworkDevice::ModelText(u"Office"));
    EXPECT_EQ(u"Laser_200_x", CNetworkDevice::ModelText(u"ZQ Laser 200 x"));
    // The output is preset, so the failing call below can show that it leaves the id untouched.
    std::u16string id = u"unchanged";
    EXPECT_TRUE(CNetworkDevice::BuildNetworkDeviceID(u"192.168.1.20", u"urn:uuid:0a1b", u"00:11:22:33:44:55", id));
    EXPECT_EQ(u"\\hostname:192.168.1.20\\ipaddr:192.168.1.20\\guid:urn:uuid:0a1b\\macaddr:00:11:22:33:44:55\\port:1", id);
    id = u"unchanged";
    // A control character in the address makes BuildNetworkDeviceID fail.
    EXPECT_FALSE(CNetworkDevice::BuildNetworkDeviceID(u"1.2.3.4\x01", u"g", u"m", id));
    EXPECT_EQ(u"unchanged", id);
}

TEST_F(NetworkInstallTest, ConfigurationPortComesFromTheAddress) {
    SeedPackages();
    // The port after the colon becomes the configuration port; without one, 8080 is used.
    for (auto [ip, port] : {std::pair<std::u16string, std::u16string>{u"10.0.0.7:8081", u"8081"}, {u"10.0.0.7", u"8080"}}) {
        FoundDevice found;
        found.ip = ip;
        // Only the configuration channel is announced.
        found.services = QVDiscovery::DS_ConfigurationChannel;
        TestNetworkDevice device;
        Found(device, found);
        ASSERT_EQ(S_OK, device.Install(nullptr));
        EXPECT_EQ(port, IniText(u"SN100", u"ConfigInfo", u"PortNumber"));
        // Each pass uninstalls, so the next pass can install the same serial SN100 again.
        ASSERT_EQ(S_OK, device.Uninstall(nullptr));
    }
}

TEST_F(NetworkInstallTest, CancelledRepairChangesNothing) {
    SeedPackages();
    {
        // The scope destroys this object; the later object gets its state only from what the
        // install wrote, through Init.
        TestNetworkDevice device;
        FoundDevice found;
        Found(device, found);
        ASSERT_EQ(S_OK, device.Install(nullptr));
    }
    // The scanner node went away: the device loads with an install problem and may be repaired.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kEnum + std::u16string(kScanNode)).c_str()));
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kEnum + std::u16string(kScanNode)).c_str());
    TestNetworkDevice device;
    ASSERT_EQ(S_OK, device.Init(u"SN100", nullptr));
    ASSERT_TRUE(device.HasInstallProblem());
    // With cancelAt 1, Next returns 1 < 1, which is false, on the first report, so the first
    // report already cancels.
    CancellingProgress cancel(1);
    EXPECT_EQ(DMError_Cancelled, device.Install(&cancel));
    EXPECT_TRUE(IniExists(u"SN100"));
    EXPECT_TRUE(KeyExists(kEnum + std::u16string(kPrintNode)));
    EXPECT_EQ(kPrintDriver, PrinterOfInstance(kPrintNode));
    EXPECT_TRUE(HasRecord(u"SN100"));
    // The cancelled repair removed no device node, and the checks above show the print side still
    // in place.
    EXPECT_TRUE(plat::devices::RemovedDevices().empty());
    // Without the cancel the repair puts the scanner back.
    EXPECT_EQ(S_OK, device.Install(nullptr));
    EXPECT_FALSE(device.HasInstallProblem());
    EXPECT_TRUE(KeyExists(kEnum + std::u16string(kScanNode)));
}

// The instance IDs of the scanner nodes below ROOT\SCANNER.
std::vector<std::u16string> ScannerNodes() {
    std::vector<std::u16string> nodes;
    HKEY key = nullptr;
    // A missing ROOT\SCANNER key gives an empty list, which the final check after uninstall relies
    // on.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kEnum + std::u16string(u"ROOT\\SCANNER")).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return nodes;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
        // The size is reset on each pass because RegEnumKeyExW overwrites it with the length of
        // the name it returned.
        DWORD size = 256;
        if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // The returned size counts characters without the terminating null.
        nodes.push_back(u"ROOT\\SCANNER\\" + std::u16string(name, size));
    }
    RegCloseKey(key);
    return nodes;
}

// Two records of one installed device, one of them loaded while the scanner node was gone: after
// the other repaired it, the first one's repair and uninstall act on the node the file lists now.
TEST_F(NetworkInstallTest, RecordsActOnTheNodesTheFileListsNow) {
    SeedPackages();
    {
        TestNetworkDevice device;
        FoundDevice found;
        Found(device, found);
        ASSERT_EQ(S_OK, device.Install(nullptr));
    }
    // The scanner node went away with its driver key.
    for (const std::u16string& key : {kEnum + std::u16string(kScanNode), kClass + std::u16string(kImageClass) + u"\\0000"}) {
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()));
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    }
    TestNetworkDevice first, second;
    // `first` loads while the scanner node is missing; `second` then repairs it, and `first` keeps
    // its stale view.
    ASSERT_EQ(S_OK, first.Init(u"SN100", nullptr));
    ASSERT_TRUE(first.HasInstallProblem());
    ASSERT_EQ(S_OK, second.Init(u"SN100", nullptr));
    ASSERT_EQ(S_OK, second.Install(nullptr));
    const std::vector<std::u16string> repaired = ScannerNodes();
    ASSERT_EQ(1u, repaired.size());
    // The repaired node may differ from kScanNode, so the INI file is compared with what the
    // registry actually holds.
    EXPECT_EQ(repaired[0], IniText(u"SN100", u"ScannerInfo", u"DeviceInstanceId"));

    EXPECT_EQ(S_OK, first.Install(nullptr));  // nothing left to repair: no second scanner node
    EXPECT_EQ(repaired, ScannerNodes());
    EXPECT_EQ(S_OK, first.Uninstall(nullptr));
    ExpectNothingLeft();
    EXPECT_TRUE(ScannerNodes().empty());
}

TEST_F(NetworkInstallTest, DriverRemovalFailureForcedAndNot) {
    SeedPackages();
    TestNetworkDevice device;
    FoundDevice found;
    Found(device, found);
    ASSERT_EQ(S_OK, device.Install(nullptr));
    // Not forced: the failure re-installs what was removed and keeps the INI file.
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::ScriptDriverDeletion(kPrintDriver, {ERROR_INVALID_PARAMETER}));
    EXPECT_EQ(DMError_Unexpected, device.Uninstall(nullptr));
    EXPECT_TRUE(IniExists(u"SN100"));
    EXPECT_TRUE(device.IsInstalled());
    // After the rollback the print node is read from the INI file rather than assumed to be
    // kPrintNode.
    const std::u16string printNode = IniText(u"SN100", u"PrinterInfo", u"DeviceInstanceId");
    EXPECT_EQ(kPrintDriver, PrinterOfInstance(printNode));
    EXPECT_TRUE(HasRecord(u"SN100"));
    // Forced: the port and the INI file go all the same.
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::ScriptDriverDeletion(kPrintDriver, {ERROR_INVALID_PARAMETER}));
    // The second argument forces the uninstall past the driver failure.
    EXPECT_EQ(S_OK, device.Uninstall(nullptr, true));
    EXPECT_FALSE(IniExists(u"SN100"));
    EXPECT_FALSE(HasRecord(u"SN100"));
    EXPECT_FALSE(PrinterExists(kPrintDriver));
}

TEST_F(NetworkInstallTest, ExistingPortIsConfiguredForTheDevice) {
    SeedPackages();
    // A port of this device's name already exists on the model's discovery monitor; the install
    // must take it over and write the device's record.
    ASSERT_EQ(DWORD(ERROR_SUCCESS),
              plat::spool::AddPort(u"SN100", u"Discovery Port Monitor (" + std::u16string(kModel) + u")", u"Discovery Port"));
    TestNetworkDevice device;
    FoundDevice found;
    Found(device, found);
    ASSERT_EQ(S_OK, device.Install(nullptr));
    std::u16string serial, model;
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::GetDiscoveryRecord(u"SN100", serial, model));
    EXPECT_EQ(u"SN100", serial);
    EXPECT_EQ(kModel, model);
}

TEST_F(NetworkInstallTest, DeletePrinterPortAnswers) {
    const std::u16string monitor = u"Discovery Port Monitor (" + std::u16string(kModel) + u")";
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::AddPort(u"BUSY1", monitor, u"Discovery Port"));
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::AddPort(u"FREE1", monitor, u"Discovery Port"));
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::AddPort(std::u16string(64, u'P'), monitor, u"Discovery Port"));
    // A queue prints to BUSY1, so that port is in use.
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::AddPrinter({.name = u"Busy queue", .port = u"BUSY1"}));
    TestNetworkDevice device;
    EXPECT_EQ(S_OK, device.DeletePrinterPort(u"BUSY1", false));  // busy counts as done
    EXPECT_EQ(S_OK, device.DeletePrinterPort(u"FREE1", false));
    // Deleting FREE1 a second time fails because the port can no longer be opened.
    EXPECT_EQ(DMError_Unexpected, device.DeletePrinterPort(u"FREE1", false));  // gone: no port to open
    // A name longer than the record's 63 characters is refused, not cut to another port's name.
    EXPECT_EQ(DMError_InvalidArg, device.DeletePrinterPort(std::u16string(64, u'P'), false));
    HANDLE port = nullptr;
    // Opening the 64-character port through its ",XcvPort " name shows that the refused delete
    // left it in place.
    std::u16string xcv = u",XcvPort " + std::u16string(64, u'P');
    EXPECT_TRUE(OpenPrinterW(xcv.data(), &port, nullptr));
    if (port) ClosePrinter(port);
}

}  // namespace
