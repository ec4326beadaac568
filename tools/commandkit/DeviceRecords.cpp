// Device nodes, the product's config.ini and network device records in a platform root.
#include "tools/commandkit/DeviceRecords.h"

#include "tools/commandkit/ImageClassKey.h"

#include <windows.h>

#include "devicemanager/NetworkDevice.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/SxSConfig.h"
#include "platform/regseed.h"

#include <cstdio>

namespace qvkit {

namespace {

// Prefix of the device node keys; kClass is the prefix of the driver keys that DriverNode writes.
constexpr char kEnum[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\";
constexpr char kClass[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\";
// The class of the print and fax nodes; kImage is the class of the scanner node and of its
// DeviceData key.
constexpr char kPrinterClass[] = "{4D36E979-E325-11CE-BFC1-08002BE10318}";
constexpr char kImage[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// Each char becomes one char16_t of the same value, so only ASCII text keeps its meaning.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The node's ID with its first character replaced by "1" (the ID is not empty).
std::string WithLeadingOne(std::string id) {
    // For example, "0001" becomes "1001"; the network nodes use the result as their driver-key
    // index.
    id[0] = '1';
    return id;
}

// Writes a whole file through the platform.
bool WriteWholeFile(const std::u16string& path, const std::string& text) {
    // CREATE_ALWAYS replaces an existing file, and share mode 0 keeps others out while it is
    // written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
    // A short write counts as a failure, and the handle is closed in both cases.
    return ok && written == text.size();
}

}  // namespace

// Each byte is written as one UTF-16LE unit, "xx,00,". Each string ends with a zero unit, and the
// list ends with one more. For example, {"ab"} becomes "hex(7):61,00,62,00,00,00,00,00", and an
// empty list becomes "hex(7):00,00".
std::string MultiSz(const std::vector<std::string>& strings) {
    std::string out = "hex(7):";
    char byte[8];
    auto add = [&](unsigned char c) {
        std::snprintf(byte, sizeof byte, "%02x,00,", c);
        out += byte;
    };
    for (const auto& s : strings) {
        for (char c : s) add(static_cast<unsigned char>(c));
        add(0);
    }
    add(0);
    // Drops the comma that the last add left behind.
    out.pop_back();
    return out;
}

std::string Node(const std::string& id, const std::string& values, bool present) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a literal added to a temporary.
    std::string text = "[";
    text.append(kEnum).append(id).append("]\n").append(values).append("\n");
    // When present, an empty Control subkey follows the node's own key.
    if (present) text.append("[").append(kEnum).append(id).append("\\Control]\n");
    return text;
}

std::string Interface(const std::string& cls, const std::string& path, const std::string& id) {
    return "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\" + cls + "\\##?#" + path +
           "]\n\"DeviceInstance\"=\"" + RegEscaped(id) + "\"\n";
}

std::string DriverNode(const std::string& id, const std::string& cls, const std::string& driverIndex,
                       const std::string& extra, const std::string& driverValues, const std::string& parameters,
                       const std::string& container, const std::string& hardwareIdText) {
    // For example, "ROOT\PRINTER\0000" yields "ROOT\PRINTER"; an id without a backslash is used
    // whole, because rfind gives npos.
    const std::string hardwareId = hardwareIdText.empty() ? id.substr(0, id.rfind('\\')) : hardwareIdText;
    // The driver key's name is written both as the node's Driver value and as the key below
    // Control\Class.
    std::string driver = cls + "\\" + driverIndex;
    std::string text = Node(id, "\"ClassGUID\"=\"" + cls + "\"\n\"Driver\"=\"" + RegEscaped(driver) +
                                    "\"\n\"HardwareID\"=" + MultiSz({hardwareId}) +
                                    "\n\"ConfigFlags\"=dword:00000000\n\"ContainerID\"=\"" + container + "\"\n" + extra);
    text.append("[").append(kClass).append(driver).append("]\n\"MatchingDeviceId\"=\"");
    text.append(RegEscaped(hardwareId));
    text.append("\"\n").append(driverValues).append("\n");
    // The Device Parameters key is written only when there are parameters.
    if (!parameters.empty()) text.append("[").append(kEnum).append(id).append("\\Device Parameters]\n").append(parameters).append("\n");
    return text;
}

std::string SeedRegistryText(const std::string& body) {
    const plat::RegSeedError error = plat::SeedRegistryUtf8("Windows Registry Editor Version 5.00\n\n" + body);
    // The seeding error converts to a truth value, and its message is returned; an empty result
    // means the text was seeded.
    return error ? error.message : std::string();
}

std::string WriteProductConfig(const std::string& extra) {
    const std::u16string product = u"C:\\Program Files\\Morvant\\" + Wide(kProduct);
    QVUtils::CSxSConfig::SetSxSProductFolder(Wide(kProduct));
    if (QVUtils::CPathUtils::CreatePathHierarchy(product, nullptr) != S_OK) return "the product folder cannot be made";
    // `extra` is appended as it is, so each of its lines must carry its own "\r\n".
    if (!WriteWholeFile(product + u"\\config.ini", "[DeviceInfo]\r\nUSBID=usb\\vid_1a2b&pid_3c4d\r\n" + extra))
        return "the product's config.ini cannot be written";
    return std::string();
}

std::string NetworkHardwareId(const NetworkDeviceSeed& device, const std::string& keyword) {
    const std::u16string id = QVDeviceManager::CNetworkDevice::HardwareId(
        QVDeviceManager::CNetworkDevice::ModelText(Wide(device.model)), Wide(keyword).c_str());
    // Each char16_t is narrowed by truncation, which is right only for ASCII.
    return std::string(id.begin(), id.end());  // the records' texts are ASCII
}

std::string PrintQueueName(const NetworkDeviceSeed& device) { return device.model + " " + device.serial; }
std::string ScanName(const NetworkDeviceSeed& device) { return device.model + " " + device.serial + " Scan"; }
std::string PrintPortName(const NetworkDeviceSeed& device) {
    return device.printPort.empty() ? device.serial : device.printPort;
}
std::string FaxPortName(const NetworkDeviceSeed& device) {
    return device.faxPort.empty() ? device.serial + "_FAX" : device.faxPort;
}

std::string NetworkNodesText(const NetworkDeviceSeed& device) {
    std::string text;
    // Each function whose instance part is empty is left out. Print and fax both live under
    // ROOT\PRINTER, so only distinct instance parts keep their nodes apart.
    if (!device.print.empty())
        text += DriverNode("ROOT\\PRINTER\\" + device.print, kPrinterClass, WithLeadingOne(device.print), "",
                           "\"DriverDesc\"=\"" + device.model + " PCL\"", "\"PortName\"=\"" + PrintPortName(device) + "\"",
                           device.container, NetworkHardwareId(device, "PRINT"));
    if (!device.fax.empty())
        text += DriverNode("ROOT\\PRINTER\\" + device.fax, kPrinterClass, WithLeadingOne(device.fax), "",
                           "\"DriverDesc\"=\"" + device.model + " Fax Driver\"", "\"PortName\"=\"" + FaxPortName(device) + "\"",
                           device.container, NetworkHardwareId(device, "FAX"));
    if (!device.scan.empty()) {
        // The scanner's driver key is given a FriendlyName beside its DriverDesc, and it has no
        // Device Parameters.
        text += DriverNode("ROOT\\IMAGE\\" + device.scan, kImage, WithLeadingOne(device.scan), "",
                           "\"DriverDesc\"=\"" + device.model + " Scanner\"\n\"FriendlyName\"=\"" + ScanName(device) + "\"",
                           "", device.container, NetworkHardwareId(device, "SCAN"));
        // The device data the install writes, of which the device's GUID tells its scanner node.
        text += "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\" + std::string(kImage) + "\\" +
                WithLeadingOne(device.scan) + "\\DeviceData]\n\"GUID\"=\"" + device.guid + "\"\n";
    }
    return text;
}

std::string NetworkIniText(const NetworkDeviceSeed& device) {
    // Only the serial, model, GUID and IP vary; the MAC address and the host name pattern
    // "printer-<serial>" are fixed.
    std::string text = "[DeviceInfo]\nSerialNumber=" + device.serial + "\nModelName=" + device.model + "\nGUID=" +
                       device.guid + "\nMAC=00:11:22:33:44:55\nHostName=printer-" + device.serial + "\nIPAddress=" +
                       device.ip + "\nNetworkType=Ethernet\nWSDInstall=false\nOffSubNet=false\nMulticastEnabled=true\n"
                       "DefaultToSearchByIP=true\n";
    if (!device.print.empty()) text += "[PrinterInfo]\nDeviceInstanceId=ROOT\\PRINTER\\" + device.print + "\n";
    if (!device.fax.empty()) text += "[FaxInfo]\nDeviceInstanceId=ROOT\\PRINTER\\" + device.fax + "\n";
    if (!device.scan.empty()) text += "[ScannerInfo]\nDeviceInstanceId=ROOT\\IMAGE\\" + device.scan + "\n";
    // ConfigInfo is written only when a config port is given.
    if (!device.configPort.empty()) text += "[ConfigInfo]\nPortNumber=" + device.configPort + "\n";
    return text;
}

std::string WriteNetworkIni(const std::string& name, const std::string& text) {
    const std::u16string folder = QVDeviceManager::CNetworkDevice::GetNetworkDevicesFolder();
    if (QVUtils::CPathUtils::CreatePathHierarchy(folder, nullptr) != S_OK) return "the NetworkDevices folder cannot be made";
    std::string body;
    // Turns each "\n" into "\r\n", so "a\nb" becomes "a\r\nb". Text that already ends its lines
    // with "\r\n" would get "\r\r\n".
    for (char c : text) {
        if (c == '\n') body += '\r';
        body += c;
    }
    if (!WriteWholeFile(QVUtils::CPathUtils::Combine(folder, Wide(name) + u".ini"), body))
        return "the device's INI file cannot be written";
    return std::string();
}

}  // namespace qvkit
