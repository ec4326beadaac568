// acquire: acquires pages through the WIA minidriver `acqbridge` as the image acquisition service
// does (tools/wiahost), over `imagelink` on a device laid out in a fresh private platform root: by
// default the built-in device (the device emulator as a child process on an ephemeral loopback
// port, playing a duplex-feeder scanner), or a device on the network named by its address. The
// output is checked before anything starts; each page's stream goes to a BMP file as the
// application receives it, renamed from NAME.part once complete. The child and the root go at
// exit, also after a signal; a cleanup keeper ends and removes them (and a page's .part file)
// should the command be killed. imagelink and acqbridge come from the installation's private folder.
#include <windows.h>

#include "tools/acquire/AcquireOptions.h"
#include "tools/acquire/AcquireRun.h"
#include "tools/commandkit/CommandRun.h"
#include "tools/commandkit/Installation.h"
#include "tools/commandkit/OutputFile.h"
#include "tools/commandkit/ServerLibrary.h"
#include "tools/scan/DeviceLayout.h"
#include "tools/scan/ScanOptions.h"

#include "platform/text.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace qvacquire;

// Sheets in the built-in device's feeder.
constexpr int kBuiltInSheets = 5;
// The time the command has after a first signal to cancel its acquisition and clean up.
constexpr unsigned kGraceMs = 5000;

[[noreturn]] void EndNow(int status) { ::_exit(status); }

// Lays the device out in a private root with both libraries registered and the scanner's class
// as the key's GlyxoCLSID, then acquires.
int WithDevice(const AcquireOptions& options, qvkit::Interrupts& interrupts, qvkit::CleanupKeeper& keeper) {
    std::string address, error;
    if (!options.device.empty() && !qvscan::ParseDeviceAddress(options.device, address)) {
        std::fprintf(stderr, "acquire: %s is no device address (host[:port])\n", options.device.c_str());
        return kExitError;
    }
    qvscan::CommandDevice device(keeper);
    // Each loaded once: registered, then created through COM from the same load.
    qvkit::ServerLibrary libraries[] = {qvkit::ServerLibrary(qvkit::PrivatePath("libimagelink.so")),
                                        qvkit::ServerLibrary(qvkit::PrivatePath("libacqbridge.so"))};
    const int laidOut = device.LayOut(address, kBuiltInSheets, "acquire", [&] {
        for (qvkit::ServerLibrary& library : libraries) {
            if (FAILED(library.Call("DllRegisterServer"))) {
                std::fprintf(stderr, "acquire: %s could not be registered\n", library.Path().c_str());
                return kExitError;
            }
        }
        return kExitDone;
    });
    if (laidOut != kExitDone) return laidOut;
    CLSID scanner = GUID_NULL;
    if (FAILED(CLSIDFromProgID(u"GLYXODriver.scanner", &scanner))) {
        std::fprintf(stderr, "acquire: imagelink is not registered\n");
        return kExitError;
    }
    WCHAR clsid[39] = {};
    StringFromGUID2(scanner, clsid, 39);
    qvkit::ImageClassDevice key = device.ImageClassKey();
    key.glyxoClsid = plat::Utf16ToUtf8(clsid);
    error = qvkit::SeedImageClassDevice(key);
    if (!error.empty()) {
        std::fprintf(stderr, "acquire: the device's key could not be written: %s\n", error.c_str());
        return kExitError;
    }
    AcquireRun run(options, interrupts, keeper);
    return run.Run(plat::Utf8ToUtf16(key.index));
}

// The command from its line on, with its handlers installed.
int Command(int argc, char** argv, qvkit::Interrupts& interrupts) {
    AcquireOptions options;
    std::string error;
    if (!ParseAcquireOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "acquire: %s\nTry 'acquire --help'.\n", error.c_str());
        return kExitError;
    }
    if (options.help) {
        std::fputs(AcquireUsage(), stdout);
        return kExitDone;
    }
    if (!options.list) {
        // The output is checked before the device is laid out: a name it cannot take starts nothing,
        // and no page is scanned to be lost for its name.
        const auto name = [&](long index) { return PageFileName(options, index); };
        if (!qvkit::CheckOutputNames(PagesAtMost(options), name, "acquire", error)) {
            std::fprintf(stderr, "acquire: %s\n", error.c_str());
            return kExitError;
        }
    }
    return qvkit::RunWithCleanup(interrupts, [&](qvkit::Interrupts& running, qvkit::CleanupKeeper& keeper) {
        return WithDevice(options, running, keeper);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The handlers first: a signal during the checks cancels the command as one during its
    // acquisition does.
    qvkit::Interrupts interrupts(kGraceMs, &EndNow, "acquire", "acquisition");
    return qvkit::AfterSignals(Command(argc, argv, interrupts));
}
