// A printer for tests: the emulator as a printer, its USB device tree and ports, the language
// monitor in place; a job started with the clock held for the status interface.
#include "tests/support/PrintDeviceFixture.h"

#include "status/StatusEvents.h"

#include "platform/clock.h"
#include "platform/regseed.h"
#include "platform/spoolseed.h"
#include "platform/text.h"

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifndef QVTEST_PRINTWATCHMN
#define QVTEST_PRINTWATCHMN ""
#endif

namespace qvtest {

namespace {

// A USB composite device (serial ZQ0001), its printing interface node with the USB printing
// interface, and the USBPRINT node below it on port USB001.
constexpr char kTree[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_1A2B&PID_3C4D\ZQ0001]
"ClassGUID"="{36FC9E60-C465-11CF-8056-444553540000}"
"ParentIdPrefix"="7&1a2b&0"
[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_1A2B&PID_3C4D\ZQ0001\Control]

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_1A2B&PID_3C4D&MI_01\7&1a2b&0&0001]
"ClassGUID"="{36FC9E60-C465-11CF-8056-444553540000}"
"ParentIdPrefix"="8&3c4d&0"
[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_1A2B&PID_3C4D&MI_01\7&1a2b&0&0001\Control]

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USBPRINT\ZQInkjet_30009A3B\8&3c4d&0&USB001]
"ClassGUID"="{4D36E979-E325-11CE-BFC1-08002BE10318}"
[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USBPRINT\ZQInkjet_30009A3B\8&3c4d&0&USB001\Control]
[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USBPRINT\ZQInkjet_30009A3B\8&3c4d&0&USB001\Device Parameters]
"PortName"="USB001"

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\DeviceClasses\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\##?#usb#vid_1a2b&pid_3c4d&mi_01#7&1a2b&0&0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}]
"DeviceInstance"="USB\\VID_1A2B&PID_3C4D&MI_01\\7&1a2b&0&0001"
)";

}  // namespace

const std::u16string& PrintDevice::UsbInterfacePath() {
    static const std::u16string path =
        u"\\\\?\\usb#vid_1a2b&pid_3c4d&mi_01#7&1a2b&0&0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    return path;
}

std::string PrintDevice::Sha256(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

PrintDevice::PrintDevice(std::string settings) : m_settings(std::move(settings)) {
    const std::string documents = m_root.Path() + "/emulator-documents";
    std::filesystem::create_directories(documents);
    m_emulator = std::make_unique<EmulatorProcess>(documents);
}

PrintDevice::~PrintDevice() { m_emulator->Stop(); }

bool PrintDevice::Start(std::string& error) {
    if (plat::SeedRegistryUtf8(kTree)) {
        error = "cannot seed the device tree";
        return false;
    }
    const std::string settings = "usb_path=" + plat::Utf16ToUtf8(UsbInterfacePath()) + "\n" + m_settings;
    if (!m_emulator->SetPrinter(settings) || !m_emulator->Start("", error)) return false;
    namespace spool = plat::spool;
    if (spool::AddMonitor(u"USB Monitor", u"usbmon.dll") ||
        spool::AddPort(kUsbPort, u"USB Monitor", u"Virtual printer port for USB") ||
        spool::AddPort(kTcpPort, u"Standard TCP/IP Port", u"Standard TCP/IP Port") ||
        spool::SetStandardPortConfig(kTcpPort, u"127.0.0.1", u"127.0.0.1", DWORD(m_emulator->PrintPort()))) {
        error = "cannot add the ports";
        return false;
    }
    // The language monitor lies in the root's system folder, as the spooler finds it.
    const std::string system = m_root.Path() + "/drives/c/Windows/System32";
    std::error_code ec;
    std::filesystem::create_directories(system, ec);
    std::filesystem::copy_file(QVTEST_PRINTWATCHMN, system + "/printwatchmn.dll",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot put printwatchmn.dll in place: " + ec.message();
        return false;
    }
    std::u16string name = kLanguageMonitor, dll = u"printwatchmn.dll";
    MONITOR_INFO_2W info{name.data(), nullptr, dll.data()};
    if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
        error = "AddMonitorW failed: " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

bool PrintDevice::AddPrinter(const std::u16string& name, const std::u16string& port, bool languageMonitor) {
    plat::spool::DriverSeed driver;
    driver.name = name + u" Driver";
    driver.monitor = languageMonitor ? kLanguageMonitor : u"";
    driver.hardwareId = u"USBPRINT\\ZQInkjet_30009A3B";
    if (plat::spool::AddDriver(driver)) return false;
    return plat::spool::AddPrinter({.name = name, .port = port, .driver = driver.name}) == ERROR_SUCCESS;
}

DWORD PrintDevice::Spool(const std::u16string& printer, const std::string& data, const std::u16string& document) {
    std::istringstream stream(data);
    uint64_t spooled = 0;
    return Spool(printer, stream, document, spooled);
}

DWORD PrintDevice::Spool(const std::u16string& printer, std::istream& data, const std::u16string& document,
                         uint64_t& spooled) {
    // As an application writes a document: a page, its bytes in pieces, the page's end.
    constexpr size_t kPiece = 1u << 20;
    spooled = 0;
    std::u16string name = printer, doc = document, type = u"RAW";
    HANDLE handle = nullptr;
    if (!OpenPrinterW(name.data(), &handle, nullptr)) return 0;
    DOC_INFO_1W info{doc.data(), nullptr, type.data()};
    DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info));
    bool ok = job && StartPagePrinter(handle);
    std::vector<char> piece(kPiece);
    for (bool first = true; ok; first = false) {
        data.read(piece.data(), std::streamsize(piece.size()));
        const DWORD got = DWORD(data.gcount());
        if (got == 0 && !first) break;  // an empty document is still written once, with no bytes
        DWORD written = 0;
        ok = WritePrinter(handle, piece.data(), got, &written) && written == got;
        spooled += written;
        if (got == 0) break;
    }
    ok = ok && !data.bad() && EndPagePrinter(handle) && EndDocPrinter(handle);
    ClosePrinter(handle);
    return ok ? job : 0;
}

bool PrintDevice::SetPrinterStatus(const std::u16string& printer, DWORD status) {
    std::u16string name = printer;
    HANDLE handle = nullptr;
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    if (!OpenPrinterW(name.data(), &handle, &admin)) return false;
    const BOOL set =
        SetPrinterW(handle, 0, reinterpret_cast<LPBYTE>(static_cast<uintptr_t>(status)), PRINTER_CONTROL_SET_STATUS);
    ClosePrinter(handle);
    return set != FALSE;
}

bool StartHeldForStatusInterface(const std::u16string& printer, DWORD job, const std::function<void()>& start) {
    // The virtual clock moves only while every thread on it waits; this thread is on it and waits
    // on nothing of the platform's below (only on the host's clock), so the time stands still.
    plat::clock::StartVirtual(plat::clock::Now());
    start();
    const std::u16string name =
        QVStatusUtil::BuildStatusEventName(QVStatusUtil::kStartDocContinueEvent, printer, job);
    bool made = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !made && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        // printwatch makes the continue event last: with it, all three are there
        if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str())) {
            CloseHandle(event);
            made = true;
        }
    }
    plat::clock::StopVirtual();
    return made;
}

}  // namespace qvtest
