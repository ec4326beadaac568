// The network device's functions from its INI file and the device nodes it names: print, fax,
// scan and configuration channel, stale or foreign nodes, and instance IDs unfit for a lookup.
#include <windows.h>

#include "devicemanager/NetworkDevice.h"
#include "devicemanager/NetworkDevices.h"
#include "foundation/utils/Progress.h"
#include "tests/devicemanager/usb/DeviceTreeFixture.h"
#include "tests/devicemanager/usb/NetworkNodesFixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace QVDeviceManager;

namespace {

struct Names {
    std::u16string friendly, driver, address;
    bool operator==(const Names&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Names& names) {
    auto narrow = [](const std::u16string& text) { return std::string(text.begin(), text.end()); };
    return out << "{" << narrow(names.friendly) << ", " << narrow(names.driver) << ", " << narrow(names.address) << "}";
}

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Names Function(CNetworkDevice& device, FunctionType type) {
    IDeviceFunction* function = nullptr;
    if (device.GetFunction(type, &function) != 0) return {u"<none>", u"", u""};
    return {function->GetFriendlyName(), function->GetDriverName(), function->GetAddress()};
}

class NetworkFunctionsTest : public qvtest::DeviceTreeFixture {
protected:
    void SetUp() override {
        DeviceTreeFixture::SetUp();
        qvtest::WriteConfig();
    }
};

TEST_F(NetworkFunctionsTest, EveryFunctionComesFromItsNode) {
    qvtest::SeedNetworkDevice({});
    CNetworkDevice device;
    ASSERT_EQ(0, device.Init(u"ABC123", nullptr));
    EXPECT_EQ((Names{u"ACME Laser 200 ABC123", u"ACME Laser 200 PCL", u"127.0.0.1"}), Function(device, FunctionType_Print));
    EXPECT_EQ((Names{u"ACME Laser 200 ABC123 Fax", u"ACME Laser 200 Fax Driver", u"127.0.0.1"}),
              Function(device, FunctionType_Fax));
    EXPECT_EQ((Names{u"ACME Laser 200 ABC123 Scan", u"ACME Laser 200 Scanner", u"127.0.0.1"}),
              Function(device, FunctionType_Scan));
    EXPECT_EQ((Names{u"ACME Laser 200", u"ACME Laser 200", u"127.0.0.1:8080"}),
              Function(device, FunctionType_ConfigurationChannel));
    EXPECT_FALSE(device.HasInstallProblem());
    EXPECT_FALSE(device.IsOnline());

    // Sections that are missing give no function.
    qvtest::NetworkDeviceSeed bare;
    bare.serial = "BARE1";
    bare.print = bare.fax = bare.scan = bare.configPort = "";
    qvtest::WriteNetworkIni("BARE1", qvtest::NetworkIniText(bare));
    ASSERT_EQ(0, device.Init(u"BARE1", nullptr));
    EXPECT_FALSE(device.HasAnyFunction());
    EXPECT_FALSE(device.HasInstallProblem());
}

// A node whose port no longer names the device, or that is gone, keeps its function with empty
// names and raises the install problem; the other functions are not touched.
TEST_F(NetworkFunctionsTest, StaleNodesKeepTheFunctionAndRaiseTheInstallProblem) {
    struct Case {
        const char* name;
        std::string (*printPort)(const std::string& serial);
        std::string (*faxPort)(const std::string& serial);
        bool removeScanner;
        bool print, fax, scan;  // the function's node still belongs to the device
    } cases[] = {
        {"port in other letter case", [](const std::string& s) { return Lower(s); }, nullptr, false, true,
         true, true},
        {"port with a suffix", [](const std::string& s) { return s + "_2"; }, nullptr, false, false, true,
         true},
        {"fax port in other letter case", nullptr, [](const std::string& s) { return Lower(s) + "_fax"; }, false, true,
         true, true},
        {"fax port only containing the serial", nullptr, [](const std::string& s) { return "x_" + s + "_FAX"; }, false,
         true, false, true},
        {"fax port of another device", nullptr, [](const std::string&) { return std::string("XYZ_FAX"); },
         false, true, false, true},
        {"scanner node removed", nullptr, nullptr, true, true, true, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a device of its own, with its own nodes, ports and queues.
        qvtest::NetworkDeviceSeed seed;
        seed.serial = "ABC12" + std::to_string(index);
        seed.print = "00" + std::to_string(10 + 2 * index);
        seed.fax = "00" + std::to_string(11 + 2 * index);
        seed.scan = "00" + std::to_string(10 + index);
        if (c.printPort) seed.printPort = c.printPort(seed.serial);
        if (c.faxPort) seed.faxPort = c.faxPort(seed.serial);
        qvtest::SeedNetworkDevice(seed);
        if (c.removeScanner) {
            const std::u16string key = u"System\\CurrentControlSet\\Enum\\ROOT\\IMAGE\\" + qvtest::U16(seed.scan);
            ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()));
        }
        CNetworkDevice device;
        ASSERT_EQ(0, device.Init(qvtest::U16(seed.serial).c_str(), nullptr));
        EXPECT_EQ(!(c.print && c.fax && c.scan), device.HasInstallProblem());
        EXPECT_EQ(c.print, !Function(device, FunctionType_Print).friendly.empty());
        EXPECT_EQ(c.fax, !Function(device, FunctionType_Fax).friendly.empty());
        EXPECT_EQ(c.scan, !Function(device, FunctionType_Scan).friendly.empty());
        for (FunctionType type : {FunctionType_Print, FunctionType_Fax, FunctionType_Scan})
            EXPECT_EQ(u"127.0.0.1", Function(device, type).address) << type;
        ++index;
    }
}

// A record whose print function Windows installed through WSD in this run (the flag outlives a
// reload) knows its printer node by the node's container.
class WsdFlaggedDevice : public CNetworkDevice {
public:
    void SetWsdInstall(bool wsd) { m_bWsdInstall = wsd; }
};

TEST_F(NetworkFunctionsTest, AWsdInstalledPrinterBelongsByItsContainer) {
    qvtest::NetworkDeviceSeed seed;
    seed.printPort = "WSD-0d1f";
    seed.fax = "";
    seed.guid = "urn:uuid:ab12-cd";
    seed.container = "{AB12-CD}";  // the device's container ID {ab12-cd}, letter case aside
    qvtest::SeedNetworkNodes(seed);
    std::string text = qvtest::NetworkIniText(seed);
    text.replace(text.find("WSDInstall=false"), 16, "WSDInstall=true");
    qvtest::WriteNetworkIni("ABC123", text);

    // The file's "true" is not the install's word (it always writes "false"): no WSD flag, and the
    // node's port does not name the device.
    WsdFlaggedDevice device;
    ASSERT_EQ(0, device.Init(u"ABC123", nullptr));
    EXPECT_FALSE(device.IsWsdInstall());
    EXPECT_EQ(u"", Function(device, FunctionType_Print).friendly);
    EXPECT_TRUE(device.HasInstallProblem());

    device.SetWsdInstall(true);
    ASSERT_EQ(0, device.Init(u"ABC123", nullptr));
    EXPECT_TRUE(device.IsWsdInstall());
    EXPECT_EQ(u"{ab12-cd}", device.GetContainerID());
    EXPECT_EQ(u"ACME Laser 200 ABC123", Function(device, FunctionType_Print).friendly);
    EXPECT_FALSE(device.HasInstallProblem());
}

// The instance IDs come from a file anyone may have edited: an ID with a control character is no
// instance ID, even where the device tree holds a node of that name that is the device's in every
// other respect; the functions are kept as stale.
TEST_F(NetworkFunctionsTest, InstanceIdsWithControlCharactersFindNoNode) {
    for (const char control : {'\x01', '\x7F'}) {
        SCOPED_TRACE(int(control));
        qvtest::NetworkDeviceSeed seed;
        seed.serial = "CTL" + std::to_string(int(control));
        seed.print = std::string("0000") + control;
        seed.fax = std::string("0001") + control;
        seed.scan = seed.print;
        qvtest::SeedNetworkDevice(seed);
        CNetworkDevice device;
        ASSERT_EQ(0, device.Init(qvtest::U16(seed.serial).c_str(), nullptr));
        EXPECT_TRUE(device.HasInstallProblem());
        for (FunctionType type : {FunctionType_Print, FunctionType_Fax, FunctionType_Scan})
            EXPECT_EQ((Names{u"", u"", u"127.0.0.1"}), Function(device, type)) << type;
    }
}

// Answers "go on" for a number of reports, then "stop".
class StoppingProgress : public QVUtils::CProgress {
public:
    explicit StoppingProgress(int reports) : m_reports(reports) {}
    bool OnProgress(double, DWORD, plat::FormatArgs) override { return m_reports-- > 0; }

private:
    int m_reports;
};

TEST_F(NetworkFunctionsTest, TheCollectionListsTheFilesThatLoad) {
    qvtest::WriteConfig("ModelName=acme laser 200\r\n");
    qvtest::SeedNetworkDevice({});
    qvtest::NetworkDeviceSeed other;
    other.serial = "OTHER1";
    other.model = "ACME Laser 900";  // not the configured model
    other.print = other.fax = other.scan = "";
    qvtest::WriteNetworkIni("OTHER1", qvtest::NetworkIniText(other));
    std::string broken = qvtest::NetworkIniText({});
    broken.erase(broken.find("MAC="), broken.find('\n', broken.find("MAC=")) + 1 - broken.find("MAC="));
    qvtest::WriteNetworkIni("BROKEN", broken);
    qvtest::WriteNetworkIni("notes", "");
    qvtest::WriteNetworkIni("README.txt", "");

    CNetworkDevices devices;
    ASSERT_EQ(0, devices.GetInstalledDevices(nullptr));
    ASSERT_EQ(1u, devices.GetCount());
    EXPECT_EQ(u"ABC123", devices.GetDevice(0)->GetSerialNumber());
    EXPECT_TRUE(devices.GetDevice(0)->SupportsFunction(FunctionType_Scan));

    // Stopped at the start, after the listing of the folder, or within the files.
    for (int reports : {0, 1, 2, 3}) {
        StoppingProgress progress(reports);
        EXPECT_EQ(DMError_Cancelled, devices.GetInstalledDevices(&progress)) << reports;
    }
    StoppingProgress enough(1000);
    EXPECT_EQ(0, devices.GetInstalledDevices(&enough));
    EXPECT_EQ(1u, devices.GetCount());
}

}  // namespace
