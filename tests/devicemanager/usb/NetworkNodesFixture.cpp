// Installed network devices for the device-tree tests: nodes, queues and INI files.
#include "tests/devicemanager/usb/NetworkNodesFixture.h"

#include "devicemanager/NetworkDevice.h"
#include "foundation/utils/PathUtils.h"
#include "platform/spoolseed.h"
#include "tests/devicemanager/usb/DeviceTreeFixture.h"

#include <gtest/gtest.h>

namespace qvtest {

namespace {

constexpr char kPrinterClass[] = "{4D36E979-E325-11CE-BFC1-08002BE10318}";
constexpr char kImage[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

void AddQueue(const NetworkDeviceSeed& device, const std::string& instance, const std::string& queue,
              const std::string& port, const std::string& driver) {
    namespace spool = plat::spool;
    const std::u16string monitor = u"Discovery Port Monitor (" + U16(device.model) + u")";
    spool::AddMonitor(monitor, u"zqdisco.dll");  // ERROR_ALREADY_EXISTS for the second queue
    spool::AddDriver({.name = U16(driver), .hardwareId = U16("MF\\" + device.model + "&WSD&IP_PRINT")});
    ASSERT_EQ(ERROR_SUCCESS, spool::AddPort(U16(port), monitor, u"Discovery Port"));
    ASSERT_EQ(ERROR_SUCCESS, spool::AddPrinter({.name = U16(queue), .port = U16(port), .driver = U16(driver)}));
    SetPnPData(U16(queue), U16(instance));
}

// The node's ID with its first character replaced by "1" (the ID is not empty).
std::string WithLeadingOne(std::string id) {
    id[0] = '1';
    return id;
}

}  // namespace

std::string NetworkHardwareId(const NetworkDeviceSeed& device, const std::string& keyword) {
    const std::u16string id = QVDeviceManager::CNetworkDevice::HardwareId(
        QVDeviceManager::CNetworkDevice::ModelText(U16(device.model)), U16(keyword).c_str());
    return std::string(id.begin(), id.end());  // the fixture's texts are ASCII
}

std::string PrintQueueName(const NetworkDeviceSeed& device) { return device.model + " " + device.serial; }
std::string ScanName(const NetworkDeviceSeed& device) { return device.model + " " + device.serial + " Scan"; }

void SeedNetworkNodes(const NetworkDeviceSeed& device) {
    const std::string printPort = device.printPort.empty() ? device.serial : device.printPort;
    const std::string faxPort = device.faxPort.empty() ? device.serial + "_FAX" : device.faxPort;
    std::string text;
    if (!device.print.empty())
        text += DriverNode("ROOT\\PRINTER\\" + device.print, kPrinterClass, WithLeadingOne(device.print), "",
                           "\"DriverDesc\"=\"" + device.model + " PCL\"", "\"PortName\"=\"" + printPort + "\"",
                           device.container, NetworkHardwareId(device, "PRINT"));
    if (!device.fax.empty())
        text += DriverNode("ROOT\\PRINTER\\" + device.fax, kPrinterClass, WithLeadingOne(device.fax), "",
                           "\"DriverDesc\"=\"" + device.model + " Fax Driver\"", "\"PortName\"=\"" + faxPort + "\"",
                           device.container, NetworkHardwareId(device, "FAX"));
    if (!device.scan.empty()) {
        text += DriverNode("ROOT\\IMAGE\\" + device.scan, kImage, WithLeadingOne(device.scan), "",
                           "\"DriverDesc\"=\"" + device.model + " Scanner\"\n\"FriendlyName\"=\"" + ScanName(device) + "\"",
                           "", device.container, NetworkHardwareId(device, "SCAN"));
        // The device data the install writes, of which the device's GUID tells its scanner node.
        text += "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\" + std::string(kImage) + "\\" +
                WithLeadingOne(device.scan) + "\\DeviceData]\n\"GUID\"=\"" + device.guid + "\"\n";
    }
    if (!text.empty()) Seed(text);
    if (!device.print.empty())
        AddQueue(device, "ROOT\\PRINTER\\" + device.print, PrintQueueName(device), printPort, device.model + " PCL");
    if (!device.fax.empty())
        AddQueue(device, "ROOT\\PRINTER\\" + device.fax, PrintQueueName(device) + " Fax", faxPort, device.model + " Fax Driver");
}

std::string NetworkIniText(const NetworkDeviceSeed& device) {
    std::string text = "[DeviceInfo]\nSerialNumber=" + device.serial + "\nModelName=" + device.model + "\nGUID=" +
                       device.guid + "\nMAC=00:11:22:33:44:55\nHostName=printer-" + device.serial + "\nIPAddress=" +
                       device.ip + "\nNetworkType=Ethernet\nWSDInstall=false\nOffSubNet=false\nMulticastEnabled=true\n"
                       "DefaultToSearchByIP=true\n";
    if (!device.print.empty()) text += "[PrinterInfo]\nDeviceInstanceId=ROOT\\PRINTER\\" + device.print + "\n";
    if (!device.fax.empty()) text += "[FaxInfo]\nDeviceInstanceId=ROOT\\PRINTER\\" + device.fax + "\n";
    if (!device.scan.empty()) text += "[ScannerInfo]\nDeviceInstanceId=ROOT\\IMAGE\\" + device.scan + "\n";
    if (!device.configPort.empty()) text += "[ConfigInfo]\nPortNumber=" + device.configPort + "\n";
    return text;
}

void WriteNetworkIni(const std::string& name, const std::string& text) {
    const std::u16string folder = QVDeviceManager::CNetworkDevice::GetNetworkDevicesFolder();
    ASSERT_EQ(S_OK, QVUtils::CPathUtils::CreatePathHierarchy(folder, nullptr));
    std::string body;
    for (char c : text) {
        if (c == '\n') body += '\r';
        body += c;
    }
    HANDLE file = CreateFileW(QVUtils::CPathUtils::Combine(folder, U16(name) + u".ini").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, body.data(), DWORD(body.size()), &written, nullptr));
    CloseHandle(file);
}

void SeedNetworkDevice(const NetworkDeviceSeed& device) {
    SeedNetworkNodes(device);
    WriteNetworkIni(device.serial, NetworkIniText(device));
}

}  // namespace qvtest
