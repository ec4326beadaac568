// The print command's printer laid out in the platform root: device tree, ports, language monitor,
// queues and spooled jobs.
#include "tools/commandkit/PrinterLayout.h"

#include "platform/regseed.h"
#include "platform/root.h"
#include "platform/spoolseed.h"

#include <filesystem>

namespace qvkit {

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

// Built once on the first call, so the returned reference stays valid for the rest of the process.
// The text is the device-class key name seeded in kTree, with that key's leading "##?#" written as
// "\\?\".
const std::u16string& PrinterUsbInterfacePath() {
    static const std::u16string path =
        u"\\\\?\\usb#vid_1a2b&pid_3c4d&mi_01#7&1a2b&0&0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    return path;
}

// The steps run in order: device tree, monitor and ports, the DLL copy, then AddMonitorW. The file
// is therefore in place before it is recorded. A failure returns at once and leaves the earlier
// steps done.
bool InstallPrinter(int printPort, const std::string& printwatchmn, std::string& error) {
    // A nonzero result counts as failure, here and in the spool calls below.
    if (plat::SeedRegistryUtf8(kTree)) {
        error = "cannot seed the device tree";
        return false;
    }
    namespace spool = plat::spool;
    if (spool::AddMonitor(u"USB Monitor", u"usbmon.dll") ||
        spool::AddPort(kUsbPrinterPort, u"USB Monitor", u"Virtual printer port for USB") ||
        spool::AddPort(kTcpPrinterPort, u"Standard TCP/IP Port", u"Standard TCP/IP Port") ||
        spool::SetStandardPortConfig(kTcpPrinterPort, u"127.0.0.1", u"127.0.0.1", DWORD(printPort))) {
        error = "cannot add the ports";
        return false;
    }
    // The language monitor lies in the root's system folder, as the spooler finds it.
    const std::string system = plat::RootFolder() + "/drives/c/Windows/System32";
    std::error_code ec;
    // The folder's error is not tested on its own: ec goes on to copy_file, which sets it again,
    // so only the copy's result is checked below.
    std::filesystem::create_directories(system, ec);
    // overwrite_existing makes a second install into the same root replace the DLL instead of
    // failing.
    std::filesystem::copy_file(printwatchmn, system + "/printwatchmn.dll",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot put printwatchmn.dll in place: " + ec.message();
        return false;
    }
    // These are local copies because MONITOR_INFO_2W takes non-const wide pointers and
    // kLanguageMonitor is const. The environment field is left null.
    std::u16string name = kLanguageMonitor, dll = u"printwatchmn.dll";
    MONITOR_INFO_2W info{name.data(), nullptr, dll.data()};
    // Level 2 matches MONITOR_INFO_2W. On failure the message carries GetLastError's number.
    if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
        error = "AddMonitorW failed: " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

// Returns false both when AddDriver returns nonzero and when AddPrinter does not return
// ERROR_SUCCESS, and gives no reason. For example, name u"Office" gets the driver u"Office
// Driver". Its hardware id is the USBPRINT device seeded in kTree. Its monitor is empty when
// languageMonitor is false.
bool AddPrinterQueue(const std::u16string& name, const std::u16string& port, bool languageMonitor) {
    plat::spool::DriverSeed driver;
    driver.name = name + u" Driver";
    driver.monitor = languageMonitor ? kLanguageMonitor : u"";
    driver.hardwareId = u"USBPRINT\\ZQInkjet_30009A3B";
    if (plat::spool::AddDriver(driver)) return false;
    return plat::spool::AddPrinter({.name = name, .port = port, .driver = driver.name}) == ERROR_SUCCESS;
}

// Returns 0 when the printer does not open, when StartDocPrinterW returns no job, or when any
// later step fails. Otherwise it returns StartDocPrinterW's job id. The strings are copied because
// the Win32 structures take non-const pointers; the datatype is "RAW".
DWORD SpoolJob(const std::u16string& printer, const std::string& data, const std::u16string& document) {
    std::u16string name = printer, doc = document, type = u"RAW";
    HANDLE handle = nullptr;
    if (!OpenPrinterW(name.data(), &handle, nullptr)) return 0;
    DOC_INFO_1W info{doc.data(), nullptr, type.data()};
    DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info));
    DWORD written = 0;
    // The steps run in order: start page, write, check that every byte was written, end page, end
    // document. The first one that fails skips those after it.
    if (job && (!StartPagePrinter(handle) ||
                !WritePrinter(handle, const_cast<char*>(data.data()), DWORD(data.size()), &written) ||
                written != data.size() || !EndPagePrinter(handle) || !EndDocPrinter(handle))) {
        job = 0;
    }
    // Reached on every path once the printer opened, so the handle is always closed.
    ClosePrinter(handle);
    return job;
}

bool SetPrinterStatus(const std::u16string& printer, DWORD status) {
    std::u16string name = printer;
    HANDLE handle = nullptr;
    // SetPrinterW's control calls need administer access.
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    if (!OpenPrinterW(name.data(), &handle, &admin)) return false;
    // At level 0 with PRINTER_CONTROL_SET_STATUS, the status value itself travels in the pointer
    // argument, hence the cast through uintptr_t.
    const BOOL set =
        SetPrinterW(handle, 0, reinterpret_cast<LPBYTE>(static_cast<uintptr_t>(status)), PRINTER_CONTROL_SET_STATUS);
    ClosePrinter(handle);
    return set != FALSE;
}

}  // namespace qvkit
