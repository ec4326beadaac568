// Installed network devices for the device-tree tests: the root-enumerated print, fax and scanner
// nodes of one device with their driver keys and spooler queues, and its INI file in the
// NetworkDevices folder.
#pragma once

#include <windows.h>

#include <string>

namespace qvtest {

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
// The nodes, driver keys, ports and queues of the device, without its INI file.
void SeedNetworkNodes(const NetworkDeviceSeed& device);
// The text of the device's INI file: DeviceInfo and a section for each of its functions.
std::string NetworkIniText(const NetworkDeviceSeed& device);
// Writes "<name>.ini" into the NetworkDevices folder (created when missing); the text is
// INI text with "\n" line ends.
void WriteNetworkIni(const std::string& name, const std::string& text);
// Both of the above for one device: its nodes and its "<serial>.ini".
void SeedNetworkDevice(const NetworkDeviceSeed& device);

}  // namespace qvtest
