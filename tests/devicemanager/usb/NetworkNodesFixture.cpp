// Installed network devices for the device-tree tests: nodes, queues and INI files.
#include "tests/devicemanager/usb/NetworkNodesFixture.h"

#include "platform/spoolseed.h"
#include "tests/devicemanager/usb/DeviceTreeFixture.h"

#include <gtest/gtest.h>

namespace qvtest {

namespace {

// Both queues of a model share one monitor, "Discovery Port Monitor (<model>)". The second
// AddMonitor therefore fails, and neither it nor AddDriver is checked, while the port and printer
// must succeed. For model "X", the driver's hardware ID is "MF\X&WSD&IP_PRINT". The queue is then
// linked to its root-enumerated instance.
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

}  // namespace

// Each queue is added only when its field is non-empty. The fax queue is the print queue's name
// plus " Fax", and both instance IDs are "ROOT\PRINTER\" + the field.
void SeedNetworkNodes(const NetworkDeviceSeed& device) {
    const std::string text = qvkit::NetworkNodesText(device);
    if (!text.empty()) Seed(text);
    if (!device.print.empty())
        AddQueue(device, "ROOT\\PRINTER\\" + device.print, PrintQueueName(device), qvkit::PrintPortName(device),
                 device.model + " PCL");
    if (!device.fax.empty())
        AddQueue(device, "ROOT\\PRINTER\\" + device.fax, PrintQueueName(device) + " Fax", qvkit::FaxPortName(device),
                 device.model + " Fax Driver");
}

void WriteNetworkIni(const std::string& name, const std::string& text) {
    ASSERT_EQ(qvkit::WriteNetworkIni(name, text), "");
}

// Nodes first, then "<serial>.ini" with the device's INI text.
void SeedNetworkDevice(const NetworkDeviceSeed& device) {
    SeedNetworkNodes(device);
    WriteNetworkIni(device.serial, NetworkIniText(device));
}

}  // namespace qvtest
