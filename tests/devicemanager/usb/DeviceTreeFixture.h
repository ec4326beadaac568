// A device tree for the device-node and USB-device tests: the product's composite USB device with
// its interface nodes (print with a printer and a fax queue below it, scan, REST, storage with a
// disk and its drive, one node with an install problem), a hub and a foreign device, the spooler
// queues and drivers of the printer nodes, and a config.ini naming the product's USB ID.
#pragma once

#include <windows.h>

#include "devicemanager/DevNode.h"
#include "tests/support/ScopedRoot.h"
#include "tools/commandkit/DeviceRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvtest {

// Registry text helpers: the commands' own (tools/commandkit/DeviceRecords.h).
using qvkit::DriverNode;
using qvkit::Interface;
using qvkit::MultiSz;
using qvkit::Node;
using qvkit::kProduct;
// Names the product folder and writes its config.ini: section DeviceInfo with the product's USB ID,
// followed by `extra` (further lines of that section, each ended by "\r\n").
void WriteConfig(const std::string& extra = "");
// Sets the queue's printer data "PnPData" / "DeviceInstanceId".
void SetPnPData(const std::u16string& printer, const std::u16string& instanceId);
// Seeds REGEDIT 5 text (the header is added).
void Seed(const std::string& body);

inline constexpr char kComposite[] = "USB\\VID_1A2B&PID_3C4D\\SN0001";
inline constexpr char kPrintIf[] = "USB\\VID_1A2B&PID_3C4D&MI_00\\7&abc&0&0000";
inline constexpr char kPrinter[] = "USBPRINT\\QVPrinter\\8&def&0&USB001";
inline constexpr char kFax[] = "USBPRINT\\QVFax\\8&def&0&USB002";
inline constexpr char kScan[] = "USB\\VID_1A2B&PID_3C4D&MI_01\\7&abc&0&0001";
inline constexpr char kRest[] = "USB\\VID_1A2B&PID_3C4D&MI_02\\7&abc&0&0002";
inline constexpr char kStorageIf[] = "USB\\VID_1A2B&PID_3C4D&MI_03\\7&abc&0&0003";
inline constexpr char kDisk[] = "USBSTOR\\Disk&Ven_QV\\9&aaa&0&0";
inline constexpr char kBad[] = "USB\\VID_1A2B&PID_3C4D&MI_04\\7&abc&0&0004";
inline constexpr char kHub[] = "USB\\VID_8087&PID_0024\\5&hub&0";
inline constexpr char kForeign[] = "USB\\VID_046D&PID_C52B\\FOREIGN1";
inline constexpr char kContainer[] = "{C0FFEE00-0000-0000-0000-000000000001}";

std::u16string U16(const std::string& text);

// A fresh root with the library initialised; SeedProduct() lays out the tree above.
class DeviceTreeFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void SeedProduct();

    ScopedRoot m_root;
};

}  // namespace qvtest
