// A stand-in system ready for installing the product's network devices: config.ini, the discovery
// port monitor of the model, the driver packages the class installer finds, the Function Discovery
// server, and a found device to install.
#pragma once

#include <windows.h>

#include "devicemanager/DiscoveryApi.h"
#include "devicemanager/NetworkDevice.h"
#include "foundation/utils/Progress.h"
#include "tests/devicemanager/usb/DeviceTreeFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace qvtest {

inline constexpr char16_t kModel[] = u"ZQ Laser 200";
inline constexpr char16_t kModelText[] = u"Laser_200";
inline constexpr char16_t kHardwareIdSuffix[] = u"QV_WSD_PRINTER";
inline constexpr char16_t kPrintDriver[] = u"ZQ Laser 200 PCL";
inline constexpr char16_t kFaxDriver[] = u"ZQ Laser 200 Fax";
inline constexpr char16_t kScanDriver[] = u"ZQ Laser 200 Scanner";
inline constexpr char16_t kPrinterClass[] = u"{4D36E979-E325-11CE-BFC1-08002BE10318}";
inline constexpr char16_t kImageClass[] = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
inline constexpr char16_t kEnum[] = u"System\\CurrentControlSet\\Enum\\";
// The nodes of the first device installed on a fresh system.
inline constexpr char16_t kPrintNode[] = u"ROOT\\PRINTER\\0000";
inline constexpr char16_t kFaxNode[] = u"ROOT\\PRINTER\\0001";
inline constexpr char16_t kScanNode[] = u"ROOT\\SCANNER\\0000";

// A found device handed over directly, without the discovery library.
class FoundDevice : public QVDiscovery::IDiscoveredDevice {
public:
    LPCWSTR GetID() override { return id.c_str(); }
    LPCWSTR GetMAC() override { return mac.c_str(); }
    LPCWSTR GetHostName() override { return host.c_str(); }
    LPCWSTR GetIPAddress() override { return ip.c_str(); }
    LPCWSTR GetManufacturer() override { return u""; }
    LPCWSTR GetModelName() override { return model.c_str(); }
    LPCWSTR GetSerialNumber() override { return serial.c_str(); }
    DWORD GetServices() override { return services; }
    DWORD GetNetworkType() override { return 1; }

    std::u16string id = u"urn:uuid:0a1b", mac = u"00:11:22:33:44:55", host = u"printer1", ip = u"192.168.1.20",
                   model = kModel, serial = u"SN100";
    DWORD services = QVDiscovery::DS_Print | QVDiscovery::DS_Scan | QVDiscovery::DS_Fax |
                     QVDiscovery::DS_ConfigurationChannel;
};

// A progress object that answers "cancel" from the n-th report on (0: never).
class CancellingProgress : public QVUtils::IProgress {
public:
    explicit CancellingProgress(int cancelAt) : m_cancelAt(cancelAt) {}
    bool ReportV(double, DWORD, plat::FormatArgs) override { return Next(); }
    bool ReportMessageV(DWORD, plat::FormatArgs) override { return Next(); }
    bool OnProgress(double, DWORD, plat::FormatArgs) override { return Next(); }
    DWORD Nest(bool) override { return 0; }
    DWORD GetNestLevel() override { return 0; }

private:
    bool Next() { return m_cancelAt == 0 || ++m_reports < m_cancelAt; }
    int m_cancelAt;
    int m_reports = 0;
};

// Opens the protected steps of a network device to the tests.
class TestNetworkDevice : public QVDeviceManager::CNetworkDevice {
public:
    using CNetworkDevice::DeletePrinterPort;
    using CNetworkDevice::UninstallWSDPrint;
    void SetReadyPolls(DWORD polls, DWORD ms) {
        m_dwWsdReadyPolls = polls;
        m_dwWsdReadyPollMs = ms;
    }
    void SetPrinterInstanceID(const std::u16string& id) { m_sPrinterInstanceID = id; }
    void SetWsdInstall(bool wsd) { m_bWsdInstall = wsd; }
    const std::u16string& PrinterInstanceID() const { return m_sPrinterInstanceID; }
};

class InstallFixture : public DeviceTreeFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    // The driver packages of print, fax and scan (each may be left out).
    void SeedPackages(bool print = true, bool fax = true, bool scan = true);
    // A device filled from `found`, not installed.
    void Found(TestNetworkDevice& device, FoundDevice& found);

    static bool KeyExists(const std::u16string& path);
    static std::u16string RegText(const std::u16string& path, const char16_t* name);
    static bool IniExists(const std::u16string& serial);
    static std::u16string IniText(const std::u16string& serial, const char16_t* section, const char16_t* key);
    static bool PrinterExists(const std::u16string& name);
    static std::u16string PrinterOfInstance(const std::u16string& instanceId);
};

}  // namespace qvtest
