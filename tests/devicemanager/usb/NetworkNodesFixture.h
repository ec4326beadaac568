// Installed network devices for the device-tree tests: the root-enumerated print, fax and scanner
// nodes of one device with their driver keys and spooler queues, and its INI file in the
// NetworkDevices folder (the records are the commands' own, tools/commandkit/DeviceRecords.h).
#pragma once

#include <windows.h>

#include "tools/commandkit/DeviceRecords.h"

#include <string>

namespace qvtest {

using qvkit::NetworkDeviceSeed;
using qvkit::NetworkHardwareId;
using qvkit::NetworkIniText;
using qvkit::PrintQueueName;
using qvkit::ScanName;

// The nodes, driver keys, ports and queues of the device, without its INI file.
void SeedNetworkNodes(const NetworkDeviceSeed& device);
// Writes "<name>.ini" into the NetworkDevices folder (created when missing); the text is
// INI text with "\n" line ends.
void WriteNetworkIni(const std::string& name, const std::string& text);
// Both of the above for one device: its nodes and its "<serial>.ini".
void SeedNetworkDevice(const NetworkDeviceSeed& device);

}  // namespace qvtest
