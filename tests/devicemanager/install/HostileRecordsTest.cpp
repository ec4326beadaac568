// Hostile INI records and found devices against an installed system: the product's USB device
// with its queues, and a network device the system installed. Whatever a record names and a found
// device announces, making the record, uninstalling it (forced) and setting its address leave the
// other installations as they were; the system's own installs reload without an install problem.
#include <windows.h>

#include "devicemanager/DeviceManagerErrors.h"
#include "foundation/utils/PathUtils.h"
#include "platform/clock.h"
#include "platform/devseed.h"
#include "platform/spoolseed.h"
#include "tests/devicemanager/install/InstallFixture.h"
#include "tests/devicemanager/usb/NetworkNodesFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace QVDeviceManager;
using namespace qvtest;

namespace {

// The model of the system's own installs made by the rows, with drivers of its own.
constexpr char16_t kOwnModel[] = u"ZQ Office 5";

// How a row makes its record.
enum class Made {
    File,             // from the INI text written as <name>.ini
    Copy,             // from a copy of the installed device's file named <name>.ini
    Found,            // from the found device
    FoundBeforeFile,  // from the found device while the installed device's file was not there yet
    Rediscovered,     // the system's own install of <name>, then found again as the found device
    OwnInstall,       // the system's own install of <name> with one function (text), reloaded
};

struct Row {
    const char* what;
    Made made;
    std::string name, text;
    FoundDevice found;
    HRESULT init;  // of making the record
    bool problem;
    HRESULT uninstall;  // forced
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

// A record of the model ACME Laser 200, for which the system has no driver package.
std::string Record(const std::string& serial, const std::string& guid, const std::string& sections,
                   const std::string& model = "ACME Laser 200", const char* wsd = "false") {
    return "[DeviceInfo]\nSerialNumber=" + serial + "\nModelName=" + model + "\nGUID=" + guid +
           "\nMAC=00:11:22:33:44:66\nHostName=hostile\nIPAddress=10.6.6.6\nNetworkType=Ethernet\nWSDInstall=" + wsd +
           "\nOffSubNet=false\nMulticastEnabled=true\nDefaultToSearchByIP=true\n" + sections;
}

std::string Section(const char* name, const std::string& instanceId) {
    return std::string("[") + name + "]\nDeviceInstanceId=" + instanceId + "\n";
}

FoundDevice Found(const std::u16string& serial, const std::u16string& id) {
    FoundDevice found;
    found.serial = serial;
    found.id = id;
    found.ip = u"10.6.6.6";
    found.host = u"hostile";
    return found;
}

std::u16string IniPath(const std::string& name) {
    return QVUtils::CPathUtils::Combine(CNetworkDevice::GetNetworkDevicesFolder(), U16(name) + u".ini");
}

bool PortExists(const std::u16string& port) {
    std::u16string xcv = u",XcvPort " + port;
    HANDLE handle = nullptr;
    if (!OpenPrinterW(xcv.data(), &handle, nullptr)) return false;
    ClosePrinter(handle);
    return true;
}

class HostileRecordsTest : public InstallFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        SeedProduct();
        WriteConfig("HardwareID=QV_WSD_PRINTER\r\n");
        SeedPackages();
        const std::u16string prefix = u"MF\\" + CNetworkDevice::ModelText(kOwnModel) + u"&WSD&IP_";
        plat::devices::AddDriverPackage({prefix + u"PRINT", u"ZQ Office 5 PCL", kPrinterClass, u"ZQ"});
        plat::devices::AddDriverPackage({prefix + u"FAX", u"ZQ Office 5 Fax", kPrinterClass, u"ZQ"});
        plat::devices::AddDriverPackage({prefix + u"SCAN", u"ZQ Office 5 Scanner", kImageClass, u"ZQ"});
        ASSERT_EQ(DWORD(ERROR_SUCCESS),
                  plat::spool::AddMonitor(u"Discovery Port Monitor (" + std::u16string(kOwnModel) + u")", u"zqdisco.dll"));
        TestNetworkDevice installer;
        FoundDevice found;
        InstallFixture::Found(installer, found);
        ASSERT_EQ(S_OK, installer.Install(nullptr));
    }

    // The system's own install of a device of the own model with one function, whose address then
    // changes (the nodes keep the install's address in their device data).
    void InstallOwn(const std::string& serial, const std::string& function) {
        FoundDevice own;
        own.serial = U16(serial);
        own.id = u"urn:uuid:own-" + own.serial;
        own.model = kOwnModel;
        own.services = function == "PRINT" ? QVDiscovery::DS_Print
                       : function == "SCAN" ? QVDiscovery::DS_Scan
                                            : QVDiscovery::DS_Fax;
        TestNetworkDevice installer;
        InstallFixture::Found(installer, own);
        installer.SetWsdInstall(function == "LOCALFAX");  // its fax port on the Local Port monitor
        ASSERT_EQ(S_OK, installer.Install(nullptr));
        ASSERT_EQ(S_OK, installer.SetIPAddress(u"10.0.0.77"));
    }

    HRESULT Make(const Row& row, TestNetworkDevice& device) {
        FoundDevice found = row.found;
        switch (row.made) {
        case Made::File:
            WriteNetworkIni(row.name, row.text);
            return device.InitFromFile(IniPath(row.name), nullptr, nullptr);
        case Made::Copy:
            EXPECT_TRUE(CopyFileW(IniPath("SN100").c_str(), IniPath(row.name).c_str(), FALSE));
            return device.InitFromFile(IniPath(row.name), nullptr, nullptr);
        case Made::Found: return device.Init(&found, nullptr);
        case Made::FoundBeforeFile: {
            const std::u16string away = IniPath("SN100") + u".away";
            EXPECT_TRUE(MoveFileW(IniPath("SN100").c_str(), away.c_str()));
            const HRESULT hr = device.Init(&found, nullptr);
            EXPECT_TRUE(MoveFileW(away.c_str(), IniPath("SN100").c_str()));
            return hr;
        }
        case Made::Rediscovered:
            InstallOwn(row.name, "PRINT");
            EXPECT_EQ(S_OK, device.Init(U16(row.name).c_str(), nullptr));
            found.id = u"urn:uuid:own-" + U16(row.name);
            return device.Init(&found, nullptr);
        case Made::OwnInstall: InstallOwn(row.name, row.text); return device.Init(U16(row.name).c_str(), nullptr);
        }
        return E_FAIL;
    }

    // The USB device with its nodes, queues, job, drivers and ports, and the installed network
    // device with its file, nodes, queues and port records.
    void ExpectFixtureIntact() {
        for (const char* id : {kComposite, kPrintIf, kPrinter, kFax, kScan})
            EXPECT_TRUE(KeyExists(kEnum + U16(id))) << id;
        for (const char16_t* queue : {u"QV-4400 Print", u"QV-4400 Fax"}) EXPECT_TRUE(PrinterExists(queue));
        plat::spool::PrinterCounters counters;
        ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::GetPrinterCounters(u"QV-4400 Print", counters));
        EXPECT_EQ(0u, counters.purges);
        EXPECT_EQ(1u, counters.jobs);
        // (A record of the installed device's model removes the model's driver in its uninstall,
        // which the driver's queues keep in use.)
        for (const char16_t* driver : {u"QV Printer 4400", u"QV Fax 4400", kPrintDriver, kFaxDriver}) {
            DWORD attempts = 0;
            EXPECT_EQ(DWORD(ERROR_SUCCESS), plat::spool::GetDriverDeletions(driver, attempts));
        }
        for (const char16_t* port : {u"USB001", u"USB002"}) EXPECT_TRUE(PortExists(port));

        EXPECT_EQ(u"SN100", IniText(u"SN100", u"DeviceInfo", u"SerialNumber"));
        EXPECT_EQ(u"urn:uuid:0a1b", IniText(u"SN100", u"DeviceInfo", u"GUID"));
        EXPECT_EQ(u"192.168.1.20", IniText(u"SN100", u"DeviceInfo", u"IPAddress"));
        EXPECT_EQ(kPrintNode, IniText(u"SN100", u"PrinterInfo", u"DeviceInstanceId"));
        EXPECT_EQ(kFaxNode, IniText(u"SN100", u"FaxInfo", u"DeviceInstanceId"));
        EXPECT_EQ(kScanNode, IniText(u"SN100", u"ScannerInfo", u"DeviceInstanceId"));
        for (const char16_t* node : {kPrintNode, kFaxNode, kScanNode}) EXPECT_TRUE(KeyExists(kEnum + std::u16string(node)));
        EXPECT_EQ(kPrintDriver, PrinterOfInstance(kPrintNode));
        EXPECT_EQ(kFaxDriver, PrinterOfInstance(kFaxNode));
        for (const char16_t* port : {u"SN100", u"SN100_FAX"}) {
            std::u16string serial, model;
            EXPECT_EQ(DWORD(ERROR_SUCCESS), plat::spool::GetDiscoveryRecord(port, serial, model));
            EXPECT_EQ(u"SN100", serial);
        }
        TestNetworkDevice installed;
        EXPECT_EQ(S_OK, installed.Init(u"SN100", nullptr));
        EXPECT_FALSE(installed.HasInstallProblem());
    }
};

TEST_P(HostileRecordsTest, OtherInstallationsStayAsTheyWere) {
    const Row& row = GetParam();
    plat::clock::VirtualClock clock(1000);  // the waits of a queue purge and a driver removal
    TestNetworkDevice device;
    const HRESULT made = Make(row, device);
    EXPECT_EQ(row.init, made);
    if (made == S_OK) {
        EXPECT_EQ(row.problem, device.HasInstallProblem());
        EXPECT_EQ(row.uninstall, device.Uninstall(nullptr, true));
        if (row.uninstall == S_OK) {
            EXPECT_FALSE(device.IsInstalled());
        }
        device.SetHostName(u"hostile-host");
        device.SetMulticastEnabled(false);
    }
    ExpectFixtureIntact();
}

const Row kRows[] = {
    {"a scanner section naming the USB composite device", Made::File, "EVIL1",
     Record("EVIL1", "urn:uuid:e1", Section("ScannerInfo", kComposite)), {}, S_OK, true, S_OK},
    {"a scanner section naming the installed device's scanner node", Made::File, "EVIL2",
     Record("EVIL2", "urn:uuid:e2", Section("ScannerInfo", "ROOT\\SCANNER\\0000"), "ZQ Laser 200"), {}, S_OK, true, S_OK},
    {"a fax section whose node's port USB002 holds the serial number USB", Made::File, "USB",
     Record("USB", "urn:uuid:e3", Section("FaxInfo", kFax)), {}, S_OK, true, S_OK},
    {"a fax section naming the installed device's fax node, whose port SN100_FAX holds the serial number SN1",
     Made::File, "SN1", Record("SN1", "urn:uuid:e8", Section("FaxInfo", "ROOT\\PRINTER\\0001"), "ZQ Laser 200"), {},
     S_OK, true, S_OK},
    {"USB001.ini naming the USB printer node on the port USB001", Made::File, "USB001",
     Record("USB001", "urn:uuid:e4", Section("PrinterInfo", kPrinter)), {}, S_OK, true, S_OK},
    {"a copy of the installed device's file under another name", Made::Copy, "EVIL5", "", {}, DMError_NotFound, false,
     S_OK},
    {"a serial number unfit as a file name", Made::File, "SN..6",
     Record("SN..6", "urn:uuid:e6", Section("PrinterInfo", "ROOT\\PRINTER\\0000")), {}, DMError_NotFound, false, S_OK},
    {"WSDInstall true and the USB device's container as the GUID", Made::File, "SN7",
     Record("SN7", "urn:uuid:C0FFEE00-0000-0000-0000-000000000001", Section("PrinterInfo", kPrinter), "ACME Laser 200",
            "true"),
     {}, S_OK, true, S_OK},
    {"a found device with the installed device's serial number and another ID", Made::Found, "", "",
     Found(u"SN100", u"urn:uuid:hostile"), DMError_InvalidArg, false, S_OK},
    {"a found device with the installed device's serial number, found before its file existed", Made::FoundBeforeFile, "",
     "", Found(u"SN100", u"urn:uuid:hostile"), S_OK, false, DMError_InvalidArg},
    {"the installed device found before its file existed", Made::FoundBeforeFile, "", "", FoundDevice{}, S_OK, false,
     DMError_InvalidArg},
    {"a rediscovery answering the installed device's serial number", Made::Rediscovered, "SN202", "",
     Found(u"SN100", u""), S_OK, false, S_OK},
    {"the system's own print install", Made::OwnInstall, "SN301", "PRINT", {}, S_OK, false, S_OK},
    {"the system's own fax install", Made::OwnInstall, "SN302", "FAX", {}, S_OK, false, S_OK},
    {"the system's own fax install on the Local Port monitor", Made::OwnInstall, "SN303", "LOCALFAX", {}, S_OK, false,
     S_OK},
    {"the system's own scan install", Made::OwnInstall, "SN304", "SCAN", {}, S_OK, false, S_OK},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileRecordsTest, ::testing::ValuesIn(kRows));

}  // namespace
