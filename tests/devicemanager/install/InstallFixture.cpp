// The stand-in system for installing network devices.
#include "tests/devicemanager/install/InstallFixture.h"

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/IniFile.h"
#include "foundation/utils/PathUtils.h"
#include "platform/devseed.h"
#include "platform/fdseed.h"
#include "platform/spoolseed.h"

#include <vector>

namespace qvtest {

void InstallFixture::SetUp() {
    DeviceTreeFixture::SetUp();
    WriteConfig("HardwareID=QV_WSD_PRINTER\r\n");
    // The data folder exists on an installed system (the product's installer makes it).
    ASSERT_EQ(S_OK, QVUtils::CPathUtils::CreatePathHierarchy(QVDeviceManager::CNetworkDevice::GetNetworkDevicesFolder(), nullptr));
    plat::fd::Reset();
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::fd::RegisterServer(U16(QV_TEST_FD_SERVER)));
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::spool::AddMonitor(u"Discovery Port Monitor (" + std::u16string(kModel) + u")",
                                                            u"zqdisco.dll"));
}

void InstallFixture::TearDown() {
    // Clears the fd state before the base teardown, in the reverse order of SetUp.
    plat::fd::Reset();
    DeviceTreeFixture::TearDown();
}

void InstallFixture::SeedPackages(bool print, bool fax, bool scan) {
    // The hardware IDs are "MF\" plus kModelText plus "&WSD&IP_", followed by PRINT, FAX or SCAN
    // for each function that is requested.
    const std::u16string prefix = u"MF\\" + std::u16string(kModelText) + u"&WSD&IP_";
    if (print) plat::devices::AddDriverPackage({prefix + u"PRINT", kPrintDriver, kPrinterClass, u"ZQ"});
    if (fax) plat::devices::AddDriverPackage({prefix + u"FAX", kFaxDriver, kPrinterClass, u"ZQ"});
    if (scan) plat::devices::AddDriverPackage({prefix + u"SCAN", kScanDriver, kImageClass, u"ZQ"});
}

void InstallFixture::Found(TestNetworkDevice& device, FoundDevice& found) {
    // ASSERT in a void helper returns only from this helper, so the calling test keeps running
    // after a failure unless it checks for one.
    ASSERT_EQ(S_OK, device.Init(&found, nullptr));
    ASSERT_FALSE(device.IsInstalled());
}

bool InstallFixture::KeyExists(const std::u16string& path) {
    HKEY key = nullptr;
    // The path is taken relative to HKEY_LOCAL_MACHINE.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::u16string InstallFixture::RegText(const std::u16string& path, const char16_t* name) {
    WCHAR buffer[1024] = {};
    DWORD size = sizeof(buffer) - sizeof(WCHAR);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return u"<none>";
    return buffer;
}

static std::u16string IniPath(const std::u16string& serial) {
    return QVUtils::CPathUtils::Combine(QVDeviceManager::CNetworkDevice::GetNetworkDevicesFolder(), serial + u".ini");
}

bool InstallFixture::IniExists(const std::u16string& serial) { return QVUtils::CFileUtils::FileExists(IniPath(serial)); }

std::u16string InstallFixture::IniText(const std::u16string& serial, const char16_t* section, const char16_t* key) {
    QVUtils::CIniFile ini;
    std::u16string value = u"<none>";
    if (!ini.SetFileName(IniPath(serial)) || !ini.ReadString(section, key, value)) return u"<none>";
    return value;
}

bool InstallFixture::PrinterExists(const std::u16string& name) {
    HANDLE printer = nullptr;
    std::u16string text = name;
    // OpenPrinterW takes a non-const name, so the name is copied first.
    if (!OpenPrinterW(text.data(), &printer, nullptr)) return false;
    ClosePrinter(printer);
    return true;
}

std::u16string InstallFixture::PrinterOfInstance(const std::u16string& instanceId) {
    DWORD needed = 0, returned = 0;
    // The first call only sizes the buffer; needing zero bytes means there is no local printer.
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned);
    if (!needed) return u"<none>";
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, buffer.data(), needed, &needed, &returned)) return u"<none>";
    const auto* printers = reinterpret_cast<const PRINTER_INFO_5W*>(buffer.data());
    // Returns the first local printer whose PnPData DeviceInstanceId matches; printers that fail
    // to open are skipped.
    for (DWORD i = 0; i < returned; ++i) {
        HANDLE printer = nullptr;
        if (!OpenPrinterW(printers[i].pPrinterName, &printer, nullptr)) continue;
        WCHAR id[256] = {};
        DWORD type = 0, size = 0;
        // The size leaves one WCHAR spare, so id stays terminated even when the stored ID fills
        // the buffer.
        DWORD error = GetPrinterDataExW(printer, u"PnPData", u"DeviceInstanceId", &type, reinterpret_cast<BYTE*>(id),
                                        sizeof(id) - sizeof(WCHAR), &size);
        ClosePrinter(printer);
        if (error == ERROR_SUCCESS && std::u16string(id) == instanceId) return printers[i].pPrinterName;
    }
    return u"<none>";
}

}  // namespace qvtest
