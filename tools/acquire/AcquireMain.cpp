// acquire: acquires pages through the WIA minidriver `acqbridge` as the image acquisition service
// does (tools/wiahost), over `imagelink` on a device laid out in a fresh private platform root: by
// default the built-in device (the device emulator as a child process on an ephemeral loopback
// port, playing a duplex-feeder scanner), or a device on the network named by its address. Each
// page's stream goes to a BMP file as the application receives it. The child and the root go at
// exit, also after a signal; a cleanup keeper removes them should the command be killed.
#include <windows.h>

#include "tests/support/ScanDeviceFixture.h"
#include "tools/acquire/AcquireOptions.h"
#include "tools/acquire/AcquireRun.h"
#include "tools/scan/CleanupKeeper.h"
#include "tools/scan/HostAddress.h"
#include "tools/scan/Interrupts.h"
#include "tools/scan/ScanOptions.h"

#include "platform/text.h"

#include <signal.h>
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

// Runs a COM server library's DllRegisterServer.
bool RegisterLibrary(const char* path, std::string& error) {
    HMODULE library = LoadLibraryW(plat::Utf8ToUtf16(path).c_str());
    if (!library) {
        error = std::string("cannot load ") + path;
        return false;
    }
    auto reg = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
    const HRESULT hr = reg ? reg() : E_FAIL;
    FreeLibrary(library);
    if (FAILED(hr)) error = std::string("cannot register ") + path;
    return SUCCEEDED(hr);
}

// Lays the device out in a private root with both libraries registered and the scanner's class
// as the key's GlyxoCLSID, then acquires.
int WithDevice(const AcquireOptions& options, qvscan::Interrupts& interrupts, qvscan::CleanupKeeper& keeper) {
    std::string address, error;
    const bool remote = !options.device.empty();
    if (remote && !qvscan::ParseDeviceAddress(options.device, address)) {
        std::fprintf(stderr, "acquire: %s is no device address (host[:port])\n", options.device.c_str());
        return kExitError;
    }
    qvtest::ScanDevice device(qvtest::ScanProfile::Duplex);
    keeper.Add(device.Root().Path());
    keeper.Add(device.Emulator().Folder());
    bool started = false;
    if (remote) {
        std::string numeric;
        started = qvscan::NumericAddress(address, numeric, error) && device.StartAt(numeric, error);
    } else {
        device.Emulator().SetScanner("sheets=" + std::to_string(kBuiltInSheets) + "\n");
        started = device.Start(error);
    }
    if (qvscan::Interrupts::Requested()) return kExitCancelled;
    if (!started) {
        std::fprintf(stderr, "acquire: the %s device could not be laid out: %s\n", remote ? "network" : "built-in",
                     error.c_str());
        return kExitError;
    }
    CLSID scanner = GUID_NULL;
    if (!RegisterLibrary(QV_IMAGELINK_PATH, error) || !RegisterLibrary(QV_ACQBRIDGE_PATH, error) ||
        FAILED(CLSIDFromProgID(u"GLYXODriver.scanner", &scanner))) {
        std::fprintf(stderr, "acquire: %s\n", error.empty() ? "imagelink is not registered" : error.c_str());
        return kExitError;
    }
    WCHAR clsid[39] = {};
    StringFromGUID2(scanner, clsid, 39);
    qvtest::ImageClassDevice key = device.ImageClassKey();
    key.glyxoClsid = plat::Utf16ToUtf8(clsid);
    error = qvtest::SeedImageClassDevice(key);
    if (!error.empty()) {
        std::fprintf(stderr, "acquire: the device's key could not be written: %s\n", error.c_str());
        return kExitError;
    }
    AcquireRun run(options, interrupts, keeper);
    return run.Run(plat::Utf8ToUtf16(key.index));
}

}  // namespace

int main(int argc, char** argv) {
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
    // A full disk or a file size limit is a write error, not the end of the process.
    ::signal(SIGXFSZ, SIG_IGN);
    // The keeper before any thread; the handlers before any child.
    qvscan::CleanupKeeper keeper;
    keeper.Start();
    int status = kExitError;
    {
        qvscan::Interrupts interrupts(kGraceMs, &EndNow);
        status = WithDevice(options, interrupts, keeper);
        if (qvscan::Interrupts::Requested()) status = kExitCancelled;
        interrupts.Stopped();
    }
    keeper.Done();
    std::fflush(stdout);
    return status;
}
