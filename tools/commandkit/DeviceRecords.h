// What a device's installation leaves in a platform root, as registry text and files: device nodes
// with their driver keys and interfaces, the product folder's config.ini, and the records of a
// network device (its print, fax and scanner nodes and its INI file in the NetworkDevices folder).
// The commands lay their devices out with it, and the tests build their device trees on it.
// Reentrant; the writers act on the process's platform root.
#pragma once

#include <string>
#include <vector>

namespace qvkit {

// Registry text (REGEDIT) pieces.
// A REG_MULTI_SZ value as hex(7).
std::string MultiSz(const std::vector<std::string>& strings);
// The device node HKLM\...\Enum\<id> with its values (and its Control key when present).
std::string Node(const std::string& id, const std::string& values, bool present = true);
// The device interface of class `cls` at "##?#<path>" for the node `id`.
std::string Interface(const std::string& cls, const std::string& path, const std::string& id);
// A node with a driver key (below Control\Class\<cls>\<driverIndex>) whose MatchingDeviceId is the
// node's hardware ID (`hardwareId`, or when empty the instance ID less its instance part);
// `parameters` fill its "Device Parameters".
std::string DriverNode(const std::string& id, const std::string& cls, const std::string& driverIndex,
                       const std::string& extra, const std::string& driverValues, const std::string& parameters = "",
                       const std::string& container = "{C0FFEE00-0000-0000-0000-000000000001}",
                       const std::string& hardwareId = "");
// Seeds registry text of version 5 (the header is added). Empty, or the seeding error.
std::string SeedRegistryText(const std::string& body);

// The product whose folder (C:\Program Files\Morvant\<product>) holds config.ini.
inline constexpr char kProduct[] = "ImageLink";
// Names the product folder and writes its config.ini: section DeviceInfo with the product's USB ID
// (usb\vid_1a2b&pid_3c4d), followed by `extra` (further lines of that section, each ended by
// "\r\n"). Empty, or what failed.
std::string WriteProductConfig(const std::string& extra = "");

// A network device as its installation records it.
struct NetworkDeviceSeed {
    std::string serial = "ABC123";
    std::string model = "ACME Laser 200";
    std::string guid = "urn:uuid:1234";
    std::string ip = "127.0.0.1";
    std::string configPort = "8080";
    // Instance parts of the nodes ROOT\PRINTER\<print>, ROOT\PRINTER\<fax> and ROOT\IMAGE\<scan>;
    // each also names the node's driver key. Empty: no such function.
    std::string print = "0000", fax = "0001", scan = "0000";
    // Port names of the print and fax nodes (empty: the serial number, and it + "_FAX").
    std::string printPort, faxPort;
    std::string container = "{1234}";  // the nodes' ContainerID
};

// The hardware ID the install gives the device's node of a function ("PRINT", "FAX", "SCAN").
std::string NetworkHardwareId(const NetworkDeviceSeed& device, const std::string& keyword);
// The print queue "<model> <serial>" (the fax queue adds " Fax") and the scanner's FriendlyName
// "<model> <serial> Scan".
std::string PrintQueueName(const NetworkDeviceSeed& device);
std::string ScanName(const NetworkDeviceSeed& device);
// The port names of the print and fax nodes.
std::string PrintPortName(const NetworkDeviceSeed& device);
std::string FaxPortName(const NetworkDeviceSeed& device);
// The registry text of the device's nodes and driver keys (its queues are the spooler's).
std::string NetworkNodesText(const NetworkDeviceSeed& device);
// The text of the device's INI file: DeviceInfo and a section for each of its functions.
std::string NetworkIniText(const NetworkDeviceSeed& device);
// Writes "<name>.ini" into the NetworkDevices folder (made when missing); the text is INI text
// with "\n" line ends. Empty, or what failed.
std::string WriteNetworkIni(const std::string& name, const std::string& text);

}  // namespace qvkit
