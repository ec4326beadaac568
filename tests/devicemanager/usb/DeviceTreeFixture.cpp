// The device tree of the device-node and USB-device tests.
#include "tests/devicemanager/usb/DeviceTreeFixture.h"

#include "platform/devseed.h"
#include "platform/spoolseed.h"

namespace qvtest {

namespace {

// The GUID strings below serve as class GUIDs, as the third argument of DriverNode and the
// ClassGUID value of Node. They also serve as interface GUIDs, as the first argument of Interface
// and the tail of each interface path; kImage is used both ways.
constexpr char kUsb[] = "{36FC9E60-C465-11CF-8056-444553540000}";
constexpr char kPrinterClass[] = "{4D36E979-E325-11CE-BFC1-08002BE10318}";
constexpr char kImage[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr char kDiskClass[] = "{4D36E967-E325-11CE-BFC1-08002BE10318}";
constexpr char kUsbPrintIf[] = "{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";
constexpr char kDiskIf[] = "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";

// Replaces every backslash with '#' and keeps everything else, '&' included. For example,
// "USB\VID_1A2B&PID_3C4D&MI_00\7&abc&0&0000" becomes "USB#VID_1A2B&PID_3C4D&MI_00#7&abc&0&0000",
// the middle of kPrintPath in the tests.
std::string PathRest(const std::string& id) {
    std::string rest = id;
    for (char& c : rest)
        if (c == '\\') c = '#';
    return rest;
}

}  // namespace

// Stores the ID as REG_SZ under "PnPData"/"DeviceInstanceId". The byte count includes the
// terminating null, in two-byte units: kPrinter has 33 characters, so 68 bytes are written. A
// failing ASSERT returns from this function only, not from the calling test.
void SetPnPData(const std::u16string& printer, const std::u16string& instanceId) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &handle, &defaults));
    ASSERT_EQ(SetPrinterDataExW(handle, u"PnPData", u"DeviceInstanceId", REG_SZ,
                                reinterpret_cast<LPBYTE>(const_cast<char16_t*>(instanceId.c_str())),
                                DWORD((instanceId.size() + 1) * 2)),
              ERROR_SUCCESS);
    ClosePrinter(handle);
}

// A non-empty return is the failure text, so the assertion prints it.
void WriteConfig(const std::string& extra) { ASSERT_EQ(qvkit::WriteProductConfig(extra), ""); }

// Widens each byte to one code unit without decoding, which matches only for ASCII text such as
// the IDs here.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void Seed(const std::string& body) { ASSERT_EQ(qvkit::SeedRegistryText(body), ""); }

// Device scripts are reset before the library starts, so removal results scripted by an earlier
// test cannot leak in.
void DeviceTreeFixture::SetUp() {
    plat::devices::ResetDeviceScripts();
    ASSERT_EQ(QVDeviceManager::InitDeviceManagerLib(), S_OK);
}

void DeviceTreeFixture::TearDown() {
    // EXPECT rather than ASSERT, so the reset below still runs when termination fails.
    EXPECT_EQ(QVDeviceManager::TermDeviceManagerLib(), S_OK);
    plat::devices::ResetDeviceScripts();
}

// Builds all nodes into one registry text and seeds it in a single call, then adds the mount point
// and the spooler objects.
void DeviceTreeFixture::SeedProduct() {
    WriteConfig();
    std::string text;
    // The prefix "7&abc&0" is the start of every interface instance ID (kPrintIf, kScan, kRest,
    // kStorageIf, kBad). Likewise "8&def&0" starts kPrinter and kFax, and "9&aaa&0" starts kDisk.
    text += DriverNode(kComposite, kUsb, "0001", "\"ParentIdPrefix\"=\"7&abc&0\"\n", "\"DriverDesc\"=\"USB Composite Device\"");
    text += DriverNode(kPrintIf, kUsb, "0002", "\"ParentIdPrefix\"=\"8&def&0\"\n", "\"DriverDesc\"=\"USB Printing Support\"");
    // Path = PathRest(instance) + "#" + GUID. This is kPrintPath in the tests without its "\\?\"
    // prefix.
    text += Interface(kUsbPrintIf, PathRest(kPrintIf) + "#" + kUsbPrintIf, kPrintIf);
    // PortName USB001/USB002 are the ports of the queues added below; the tests find the device by
    // these names.
    text += DriverNode(kPrinter, kPrinterClass, "0001", "",
                       "\"DriverDesc\"=\"QV Printer 4400\"\n\"ModelName\"=\"QV-4400 Series\"", "\"PortName\"=\"USB001\"");
    text += DriverNode(kFax, kPrinterClass, "0002", "", "\"DriverDesc\"=\"QV Fax 4400\"",
                       "\"PortName\"=\"USB002\"\n\"Fax\"=dword:00000001");
    text += DriverNode(kScan, kImage, "0000", "",
                       "\"DriverDesc\"=\"QV Scanner Driver\"\n\"FriendlyName\"=\"QV-4400 Scan\"");
    text += Interface(kImage, PathRest(kScan) + "#" + kImage, kScan);
    text += DriverNode(kRest, kUsb, "0003", "", "\"DriverDesc\"=\"QV REST\"\n\"CreateFileName\"=\"qvrest\"",
                       "\"REST\"=dword:00000001");
    text += Interface(kImage, PathRest(kRest) + "#" + kImage, kRest);
    text += DriverNode(kStorageIf, kUsb, "0004", "\"ParentIdPrefix\"=\"9&aaa&0\"\n",
                       "\"DriverDesc\"=\"USB Mass Storage Device\"");
    text += DriverNode(kDisk, kDiskClass, "0000", "\"FriendlyName\"=\"QV Card Reader\"\n", "\"DriverDesc\"=\"Disk drive\"");
    text += Interface(kDiskIf, PathRest(kDisk) + "#" + kDiskIf, kDisk);
    // kBad, the hub and the foreign node get no driver key. kBad alone carries the product's
    // ContainerID and a non-zero ConfigFlags, and the tests expect it in the bad-node list.
    text += Node(kBad, "\"ClassGUID\"=\"" + std::string(kUsb) + "\"\n\"ConfigFlags\"=dword:00000040\n\"ContainerID\"=\"" +
                           kContainer + "\"\n");
    text += Node(kHub, "\"ClassGUID\"=\"" + std::string(kUsb) + "\"\n\"CompatibleIDs\"=" + MultiSz({"USB\\Class_09"}) +
                           "\n\"ConfigFlags\"=dword:00000000\n");
    text += Node(kForeign, "\"ClassGUID\"=\"" + std::string(kUsb) + "\"\n\"ConfigFlags\"=dword:00000000\n");
    Seed(text);

    // The disk's volume is mounted as E:.
    const std::u16string mounted = u"\\??\\" + U16(PathRest(kDisk)) + u"#" + U16(kDiskIf);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\MountedDevices", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"\\DosDevices\\E:", 0, REG_BINARY, reinterpret_cast<const BYTE*>(mounted.data()),
                             DWORD(mounted.size() * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // The queues made for the printer nodes, with their drivers.
    namespace spool = plat::spool;
    // Each printer is added after the driver and port it names. The hardware IDs are the leading
    // part of kPrinter and kFax, and the driver names equal the DriverDesc values seeded above.
    ASSERT_EQ(spool::AddDriver({.name = u"QV Printer 4400", .hardwareId = u"USBPRINT\\QVPrinter"}), ERROR_SUCCESS);
    ASSERT_EQ(spool::AddDriver({.name = u"QV Fax 4400", .hardwareId = u"USBPRINT\\QVFax"}), ERROR_SUCCESS);
    ASSERT_EQ(spool::AddPort(u"USB001", u"Local Port", u"Virtual printer port for USB"), ERROR_SUCCESS);
    ASSERT_EQ(spool::AddPort(u"USB002", u"Local Port", u"Virtual printer port for USB"), ERROR_SUCCESS);
    ASSERT_EQ(spool::AddPrinter({.name = u"QV-4400 Print", .port = u"USB001", .driver = u"QV Printer 4400"}), ERROR_SUCCESS);
    ASSERT_EQ(spool::AddPrinter({.name = u"QV-4400 Fax", .port = u"USB002", .driver = u"QV Fax 4400"}), ERROR_SUCCESS);
    SetPnPData(u"QV-4400 Print", U16(kPrinter));
    SetPnPData(u"QV-4400 Fax", U16(kFax));
    // One job on the print queue; the uninstall test expects one purge and zero jobs left.
    ASSERT_EQ(spool::AddJobs(u"QV-4400 Print", {u"page.txt"}), ERROR_SUCCESS);
    // The printers hold their drivers: a removal is answered at once, without the in-use waits.
    ASSERT_EQ(spool::ScriptDriverDeletion(u"QV Printer 4400", {ERROR_ACCESS_DENIED}), ERROR_SUCCESS);
    // One scripted answer per driver; the uninstall test expects exactly one deletion attempt for
    // each.
    ASSERT_EQ(spool::ScriptDriverDeletion(u"QV Fax 4400", {ERROR_ACCESS_DENIED}), ERROR_SUCCESS);
}

}  // namespace qvtest
