// Opening the scan device by friendly name (IDeviceManager::OpenDevice(friendly name, scan)) on a
// synthetic system: asked again of an unchanged installation (the manager loads the device it
// found before, alone), and with the installation changed before every call (every device is
// listed), with its parts: the USB listing, the network listing; against opening the same device
// by its serial number, and against the listing with the spooler stand-in decoding its whole
// state at every call (the reference of the goals).
//
// The system: kOtherNodes device nodes of other devices (half of them USB), kUSBDevices composite
// USB devices of the product with their interface nodes and queues, kNetworkDevices installed
// network devices (print, fax and scanner nodes, two queues and an INI file each, written an hour
// ago), and kOtherPrinters queues of other printers. Everything lives in a fresh platform root.
//
// Usage: devicemanager_benchmark [Google Benchmark flags]. After the runs it prints the share of
// each listing in the open and the goals. standin_share.py (next to this file) profiles the open
// with perf and splits its time between the platform stand-ins and the manager's own code.
#include <windows.h>

#include "devicemanager/DeviceManager.h"
#include "devicemanager/NetworkDevices.h"
#include "devicemanager/USBDevices.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/SxSConfig.h"
#include "platform/paths.h"
#include "platform/regseed.h"
#include "platform/root.h"
#include "platform/spoolseed.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using namespace QVDeviceManager;

namespace {

constexpr int kOtherNodes = 400;
constexpr int kUSBDevices = 2;
constexpr int kNetworkDevices = 24;
constexpr int kOtherPrinters = 16;

constexpr char kEnum[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\";
constexpr char kClass[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\";
constexpr char kUsbClass[] = "{36FC9E60-C465-11CF-8056-444553540000}";
constexpr char kPrinterClass[] = "{4D36E979-E325-11CE-BFC1-08002BE10318}";
constexpr char kImageClass[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr char kSystemClass[] = "{4D36E97D-E325-11CE-BFC1-08002BE10318}";

std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Number(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string MultiSz(const std::string& text) {
    std::string out = "hex(7):";
    char byte[8];
    for (char c : text + std::string(2, '\0')) {
        std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
        out += byte;
    }
    out.pop_back();
    return out;
}

// A present node with a driver key matched to its hardware ID (by default the instance ID less its
// instance part).
std::string DriverNode(const std::string& id, const std::string& cls, const std::string& driverIndex,
                       const std::string& extra, const std::string& driverValues, const std::string& parameters = "",
                       const std::string& hardwareIdText = "") {
    const std::string hardwareId = hardwareIdText.empty() ? id.substr(0, id.rfind('\\')) : hardwareIdText;
    const std::string driver = cls + "\\" + driverIndex;
    std::string text = "[" + std::string(kEnum) + id + "]\n\"ClassGUID\"=\"" + cls + "\"\n\"Driver\"=\"" + Escaped(driver) +
                       "\"\n\"HardwareID\"=" + MultiSz(hardwareId) + "\n\"ConfigFlags\"=dword:00000000\n" + extra + "\n";
    text += "[" + std::string(kEnum) + id + "\\Control]\n\n";
    text += "[" + std::string(kClass) + driver + "]\n\"MatchingDeviceId\"=\"" + Escaped(hardwareId) + "\"\n" + driverValues +
            "\n\n";
    if (!parameters.empty()) text += "[" + std::string(kEnum) + id + "\\Device Parameters]\n" + parameters + "\n\n";
    return text;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "setting up the system failed: %s\n", what);
        std::exit(1);
    }
}

void AddQueue(const std::string& name, const std::string& port, const std::string& driver, const std::string& instance) {
    namespace spool = plat::spool;
    spool::AddDriver({.name = U16(driver), .hardwareId = U16("MF\\" + driver)});
    Check(spool::AddPort(U16(port), u"Local Port", u"Local Port") == ERROR_SUCCESS, "port");
    Check(spool::AddPrinter({.name = U16(name), .port = U16(port), .driver = U16(driver)}) == ERROR_SUCCESS, "printer");
    if (instance.empty()) return;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE printer = nullptr;
    Check(OpenPrinterW(const_cast<LPWSTR>(U16(name).c_str()), &printer, &defaults), "open printer");
    const std::u16string id = U16(instance);
    SetPrinterDataExW(printer, u"PnPData", u"DeviceInstanceId", REG_SZ,
                      reinterpret_cast<LPBYTE>(const_cast<char16_t*>(id.c_str())), DWORD((id.size() + 1) * 2));
    ClosePrinter(printer);
}

void WriteFileText(const std::u16string& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Check(file != INVALID_HANDLE_VALUE, "file");
    DWORD written = 0;
    Check(WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr), "write");
    CloseHandle(file);
}

// The name opened by the benchmark: the scan function of the last network device.
std::u16string g_scanName;
std::u16string g_scanSerial;

void SeedSystem() {
    const std::u16string product = u"C:\\Program Files\\Morvant\\ImageLink";
    QVUtils::CSxSConfig::SetSxSProductFolder(u"ImageLink");
    Check(QVUtils::CPathUtils::CreatePathHierarchy(product, nullptr) == S_OK, "product folder");
    WriteFileText(product + u"\\config.ini", "[DeviceInfo]\r\nUSBID=usb\\vid_1a2b&pid_3c4d\r\nModelName=ACME Laser 200\r\n");

    std::string text = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < kOtherNodes; ++i) {
        if (i % 2)
            text += DriverNode("USB\\VID_" + Number(1000 + i, 4) + "&PID_0001\\OTHER" + Number(i, 4), kUsbClass,
                               Number(100 + i, 4), "", "\"DriverDesc\"=\"Other USB device\"");
        else
            text += DriverNode("PCI\\VEN_8086&DEV_" + Number(i, 4) + "\\3&11583659&0&" + Number(i, 2), kSystemClass,
                               Number(i, 4), "", "\"DriverDesc\"=\"Other system device\"");
    }
    for (int d = 0; d < kUSBDevices; ++d) {
        const std::string prefix = "7&usb" + Number(d, 2) + "&0";
        const std::string composite = "USB\\VID_1A2B&PID_3C4D\\SN" + Number(d, 4);
        text += DriverNode(composite, kUsbClass, Number(900 + d, 4), "\"ParentIdPrefix\"=\"" + prefix + "\"",
                           "\"DriverDesc\"=\"USB Composite Device\"");
        text += DriverNode("USB\\VID_1A2B&PID_3C4D&MI_00\\" + prefix + "&0000", kUsbClass, Number(920 + d, 4), "",
                           "\"DriverDesc\"=\"USB Printing Support\"");
        text += DriverNode("USB\\VID_1A2B&PID_3C4D&MI_01\\" + prefix + "&0001", kImageClass, Number(900 + d, 4), "",
                           "\"DriverDesc\"=\"QV Scanner Driver\"\n\"FriendlyName\"=\"QV-4400 Scan " + Number(d, 2) + "\"");
    }
    const std::u16string folder = CNetworkDevice::GetNetworkDevicesFolder();
    Check(QVUtils::CPathUtils::CreatePathHierarchy(folder, nullptr) == S_OK, "network folder");
    for (int d = 0; d < kNetworkDevices; ++d) {
        const std::string serial = "NET" + Number(d, 4);
        const std::string print = "ROOT\\PRINTER\\" + Number(2 * d, 4), fax = "ROOT\\PRINTER\\" + Number(2 * d + 1, 4);
        const std::string scan = "ROOT\\IMAGE\\" + Number(d, 4);
        // The nodes as the install makes them: their hardware IDs, and the scanner's device data
        // naming the device's GUID.
        const std::string guid = "urn:uuid:" + Number(d, 8) + "-0000-0000-0000-000000000000";
        text += DriverNode(print, kPrinterClass, Number(2 * d, 4), "", "\"DriverDesc\"=\"ACME Laser 200 PCL\"",
                           "\"PortName\"=\"" + serial + "\"", "MF\\ACME_Laser_200&WSD&IP_PRINT");
        text += DriverNode(fax, kPrinterClass, Number(2 * d + 1, 4), "", "\"DriverDesc\"=\"ACME Laser 200 Fax\"",
                           "\"PortName\"=\"" + serial + "_FAX\"", "MF\\ACME_Laser_200&WSD&IP_FAX");
        text += DriverNode(scan, kImageClass, Number(100 + d, 4), "",
                           "\"DriverDesc\"=\"ACME Scanner\"\n\"FriendlyName\"=\"ACME Laser 200 " + serial + " Scan\"", "",
                           "MF\\ACME_Laser_200&WSD&IP_SCAN");
        text += '[';  // appended piece by piece: GCC 12 sees a false overlap in "[" + std::string
        text += std::string(kClass) + kImageClass + "\\" + Number(100 + d, 4) + "\\DeviceData]\n\"GUID\"=\"" + guid +
                "\"\n\n";
        const std::string ini = "[DeviceInfo]\r\nSerialNumber=" + serial + "\r\nModelName=ACME Laser 200\r\nGUID=" + guid +
                                "\r\nMAC=00:11:22:33:44:" + Number(d % 100, 2) +
                                "\r\nHostName=printer" + Number(d, 2) + "\r\nIPAddress=10.0.0." + std::to_string(10 + d) +
                                "\r\nNetworkType=Ethernet\r\nWSDInstall=false\r\nOffSubNet=false\r\nMulticastEnabled=true\r\n"
                                "DefaultToSearchByIP=true\r\n[PrinterInfo]\r\nDeviceInstanceId=" + print +
                                "\r\n[FaxInfo]\r\nDeviceInstanceId=" + fax + "\r\n[ScannerInfo]\r\nDeviceInstanceId=" + scan +
                                "\r\n[ConfigInfo]\r\nPortNumber=8080\r\n";
        const std::u16string file = QVUtils::CPathUtils::Combine(folder, U16(serial) + u".ini");
        WriteFileText(file, ini);
        // An installation made an hour ago: the manager keeps answers only about files settled.
        std::string host;
        Check(plat::MapToHostPath(file, host) == ERROR_SUCCESS, "INI file path");
        std::filesystem::last_write_time(host, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        g_scanName = U16("ACME Laser 200 " + serial + " Scan");
        g_scanSerial = U16(serial);
    }
    auto error = plat::SeedRegistryUtf8(text);
    Check(!error, error.message.c_str());
    for (int d = 0; d < kNetworkDevices; ++d) {
        const std::string serial = "NET" + Number(d, 4);
        AddQueue("ACME Laser 200 " + serial, serial, "ACME Laser 200 PCL", "ROOT\\PRINTER\\" + Number(2 * d, 4));
        AddQueue("ACME Laser 200 " + serial + " Fax", serial + "_FAX", "ACME Laser 200 Fax",
                 "ROOT\\PRINTER\\" + Number(2 * d + 1, 4));
    }
    for (int p = 0; p < kOtherPrinters; ++p)
        AddQueue("Other Printer " + Number(p, 2), "OTHER" + Number(p, 2), "Other Printer Driver", "");
}

IDeviceManager* g_manager = nullptr;

// Changes the installation (a registry value of its own), so that the next open by friendly name
// lists every device again; not timed.
void ChangeInstallation(benchmark::State& state) {
    state.PauseTiming();
    static DWORD count = 0;
    ++count;
    HKEY key = nullptr;
    Check(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\QV Benchmark", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) == ERROR_SUCCESS,
          "registry key");
    RegSetValueExW(key, u"Change", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    RegCloseKey(key);
    state.ResumeTiming();
}

void OpenByFriendlyName(benchmark::State& state, bool changeEveryCall) {
    for (auto _ : state) {
        if (changeEveryCall) ChangeInstallation(state);
        IDevice* device = nullptr;
        if (g_manager->OpenDevice(g_scanName.c_str(), FunctionType_Scan, &device, nullptr) != 0) {
            state.SkipWithError("the scan device was not found");
            break;
        }
        g_manager->CloseDevice(device);
    }
}

// The same name asked again of an unchanged installation: the device found before, loaded alone.
void BM_OpenScanDeviceByFriendlyName(benchmark::State& state) { OpenByFriendlyName(state, false); }
BENCHMARK(BM_OpenScanDeviceByFriendlyName)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The installation changed before every call: every device listed.
void BM_OpenScanDeviceByFriendlyNameListing(benchmark::State& state) { OpenByFriendlyName(state, true); }
BENCHMARK(BM_OpenScanDeviceByFriendlyNameListing)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Every device listed at every call, with the spooler stand-in reading and decoding its state at
// every call, as it first did: the time the goals are measured against, on the same machine.
void BM_OpenScanDeviceByFriendlyNameDecodingEveryCall(benchmark::State& state) {
    plat::spool::KeepDecodedState(false);
    OpenByFriendlyName(state, true);
    plat::spool::KeepDecodedState(true);
}
BENCHMARK(BM_OpenScanDeviceByFriendlyNameDecodingEveryCall)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ListUSBDevices(benchmark::State& state) {
    for (auto _ : state) {
        CUSBDevices devices;
        if (devices.GetInstalledDevices(nullptr) != 0 || devices.GetCount() != kUSBDevices) {
            state.SkipWithError("USB listing failed");
            break;
        }
    }
}
BENCHMARK(BM_ListUSBDevices)->Unit(benchmark::kMillisecond);

void BM_ListNetworkDevices(benchmark::State& state) {
    for (auto _ : state) {
        CNetworkDevices devices;
        if (devices.GetInstalledDevices(nullptr) != 0 || devices.GetCount() != kNetworkDevices) {
            state.SkipWithError("network listing failed");
            break;
        }
    }
}
BENCHMARK(BM_ListNetworkDevices)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// One network device from its INI file, the unit the network listing repeats.
void BM_LoadOneNetworkDevice(benchmark::State& state) {
    for (auto _ : state) {
        CNetworkDevice device;
        if (device.Init(g_scanSerial.c_str(), nullptr) != 0) {
            state.SkipWithError("network device did not load");
            break;
        }
    }
}
BENCHMARK(BM_LoadOneNetworkDevice)->Unit(benchmark::kMicrosecond);

void BM_OpenScanDeviceBySerialNumber(benchmark::State& state) {
    for (auto _ : state) {
        IDevice* device = nullptr;
        if (g_manager->OpenDevice(g_scanSerial.c_str(), ConnectionType_Network, &device, nullptr) != 0) {
            state.SkipWithError("the device was not found");
            break;
        }
        g_manager->CloseDevice(device);
    }
}
BENCHMARK(BM_OpenScanDeviceBySerialNumber)->Unit(benchmark::kMicrosecond);

// Keeps each run's CPU time per iteration (ns) for the summary: on a loaded machine it varies
// less than the wall-clock time.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name] = run.GetAdjustedCPUTime() * Multiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    static double Multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1;
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    std::string root = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    if (!::mkdtemp(root.data())) return 1;
    plat::SetRootFolder(root);
    SeedSystem();
    Check(InitDeviceManagerLib() == S_OK && OpenDeviceManager(&g_manager) == S_OK, "manager");
    std::printf("System: %d device nodes (%d of other devices), %d printers, %d network INI files, %d USB devices\n",
                kOtherNodes + 3 * kUSBDevices + 3 * kNetworkDevices, kOtherNodes, 2 * kNetworkDevices + kOtherPrinters,
                kNetworkDevices, kUSBDevices);

    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& t = reporter.times;
    const double open = t["BM_OpenScanDeviceByFriendlyName"], listing = t["BM_OpenScanDeviceByFriendlyNameListing"];
    if (listing > 0 && t.count("BM_ListUSBDevices") && t.count("BM_ListNetworkDevices")) {
        const double usb = t["BM_ListUSBDevices"], network = t["BM_ListNetworkDevices"];
        std::printf("\nOpenDevice(friendly name, scan), every device listed: %.2f ms CPU time per call\n",
                    listing / 1e6);
        std::printf("  USB listing      %.2f ms (%.0f%%)\n", usb / 1e6, 100 * usb / listing);
        std::printf("  network listing  %.2f ms (%.0f%%), %.0f us per INI file\n", network / 1e6,
                    100 * network / listing, network / 1e3 / kNetworkDevices);
        // Matching the names and detaching the device; within the noise of the listings.
        const double rest = listing > usb + network ? listing - usb - network : 0.0;
        std::printf("  the rest         %.2f ms (%.0f%%)\n", rest / 1e6, 100 * rest / listing);
    }
    const double before = t["BM_OpenScanDeviceByFriendlyNameDecodingEveryCall"];
    if (open > 0 && before > 0) {
        std::printf("\nGoal: the open by friendly name at most 1/10 of its time with every device listed and the\n"
                    "spooler state decoded at every call (%.2f ms): %.2f ms is 1/%.1f of it (%s)\n",
                    before / 1e6, open / 1e6, before / open, before / open >= 10 ? "met" : "missed");
        if (listing > 0)
            std::printf("  every device listed at every call: %.2f ms, 1/%.1f of it\n", listing / 1e6, before / listing);
    }
    const double serial = t["BM_OpenScanDeviceBySerialNumber"];
    if (open > 0 && serial > 0)
        std::printf("Goal: the open by friendly name within 3x the open by serial number (%.2f ms): %.2fx (%s)\n",
                    serial / 1e6, open / serial, open <= 3 * serial ? "met" : "missed");
    CloseDeviceManager(g_manager);
    TermDeviceManagerLib();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
