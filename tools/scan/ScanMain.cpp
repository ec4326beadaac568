// scan: scans from a device to image files through the scanner object, created through COM as a
// client creates it. The device is laid out in a fresh private platform root where `imagelink` (from
// the installation's private folder) is registered: by default the built-in device (the device
// emulator as a child process on an ephemeral loopback port, playing a duplex-feeder scanner), or a
// device on the network named by its address. The child and the root go at exit, also after a
// signal; a cleanup keeper ends and removes them should the command be killed, and the emulator
// ends with its parent.
#include <windows.h>

#include "tools/commandkit/CommandRun.h"
#include "tools/commandkit/Installation.h"
#include "tools/commandkit/OutputFile.h"
#include "tools/commandkit/ServerLibrary.h"
#include "tools/scan/DeviceLayout.h"
#include "tools/scan/ScanOptions.h"
#include "tools/scan/ScannerRun.h"

#include "platform/text.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qvscan;

constexpr const char* kVersion = "scan 1.0";
// Sheets in the built-in device's feeder.
constexpr int kBuiltInSheets = 5;
// The time the command has after a first signal to cancel its job and clean up.
constexpr unsigned kGraceMs = 5000;
// The name of the scanner the command lays out (its image class index in the private root).
constexpr const char* kLaidOutName = "0000";

[[noreturn]] void EndNow(int status) { ::_exit(status); }


int ListDevices() {
    static const GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
    HKEY classKey = SetupDiOpenClassRegKey(&kImageClass, KEY_READ);
    if (classKey == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        std::printf("No scanners were identified.\n");
        return kExitDone;
    }
    int found = 0;
    for (DWORD i = 0; i < 1000; ++i) {
        WCHAR name[261] = {};
        DWORD chars = 261;
        const LONG status = RegEnumKeyExW(classKey, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) continue;
        WCHAR friendly[261] = {};
        DWORD bytes = sizeof(friendly) - sizeof(WCHAR);
        if (RegGetValueW(classKey, name, u"FriendlyName", RRF_RT_REG_SZ, nullptr, friendly, &bytes) != ERROR_SUCCESS)
            continue;
        // Only a scanner installed with this product (its DeviceData names the product folder)
        // can be opened by the scanner object; any other key of the class is not a device here.
        WCHAR folder[261] = {};
        bytes = sizeof(folder) - sizeof(WCHAR);
        const std::u16string data = std::u16string(name) + u"\\DeviceData";
        if (RegGetValueW(classKey, data.c_str(), u"ProductFolder", RRF_RT_REG_SZ, nullptr, folder, &bytes) !=
            ERROR_SUCCESS)
            continue;
        std::printf("device `%s' is a %s scanner\n", plat::Utf16ToUtf8(name).c_str(),
                    plat::Utf16ToUtf8(friendly).c_str());
        ++found;
    }
    RegCloseKey(classKey);
    if (!found) std::printf("No scanners were identified.\n");
    return kExitDone;
}

// Lays the device out in a private root, then lists, describes or scans.
int WithDevice(const ScanOptions& options, Interrupts& interrupts, CleanupKeeper& keeper) {
    std::string address;
    const bool remote = ParseDeviceAddress(options.device, address);
    // -L lists a device on the network by asking it, and the built-in device by its name: a value
    // that is neither names nothing to list. With --help the device's options are shown instead.
    const bool describe = options.help || options.allOptions;
    if (options.listDevices && !describe && !remote && !options.device.empty() && options.device != kLaidOutName) {
        std::fprintf(stderr,
                     "scan: -d %s names no device: -L lists `%s', and a device on the network is named "
                     "host[:port] (a host with a dot, or localhost; a port from 1 to 65535)\n",
                     options.device.c_str(), kLaidOutName);
        return kExitError;
    }
    CommandDevice device(keeper);
    // Loaded once: registered, then created through COM from the same load.
    qvkit::ServerLibrary imagelink(qvkit::PrivatePath("libimagelink.so"));
    const int laidOut = device.LayOut(remote ? address : std::string(), kBuiltInSheets, "scan", [&] {
        if (SUCCEEDED(imagelink.Call("DllRegisterServer"))) return kExitDone;
        std::fprintf(stderr, "scan: imagelink could not be registered from %s\n", imagelink.Path().c_str());
        return kExitError;
    });
    if (laidOut != kExitDone) return laidOut;
    const std::string name = remote || options.device.empty() ? kLaidOutName : options.device;
    const std::string label = remote ? "the device at " + address : "the device `" + name + "'";
    ScannerRun run(options, interrupts, keeper);
    if (describe) return run.Describe(name, label);
    // A device on the network is listed by asking it, under the name -d takes for it.
    if (options.listDevices) return remote ? run.List(name, address) : ListDevices();
    return run.Scan(name, label);
}

// The command from its line on, with its handlers installed.
int Command(int argc, char** argv, Interrupts& interrupts) {
    ScanOptions options;
    std::string error;
    if (!ParseScanOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "scan: %s\nTry 'scan --help'.\n", error.c_str());
        return kExitError;
    }
    if (options.version) {
        std::printf("%s\n", kVersion);
        return kExitDone;
    }
    if (options.help || options.allOptions) {
        std::fputs(UsageText(), stdout);
        if (options.device.empty() && !options.allOptions) return kExitDone;
        std::fflush(stdout);
    }
    if (!options.help && !options.allOptions && !options.listDevices && !options.dontScan) {
        const auto name = [&](long index) { return PageFileName(options, index); };
        if (!qvkit::CheckOutputNames(PagesAtMost(options), name, nullptr, error)) {
            std::fprintf(stderr, "scan: %s\n", error.c_str());
            return kExitError;
        }
    }
    return qvkit::RunWithCleanup(interrupts, [&](Interrupts& running, CleanupKeeper& keeper) {
        return WithDevice(options, running, keeper);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The handlers first: a signal during the checks cancels the command as one during its scan does.
    Interrupts interrupts(kGraceMs, &EndNow, "scan", "scan");
    return qvkit::AfterSignals(Command(argc, argv, interrupts));
}
