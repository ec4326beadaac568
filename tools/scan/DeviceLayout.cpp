// Laying out the commands' device.
#include "tools/scan/DeviceLayout.h"

#include "tools/scan/CommandRun.h"
#include "tools/scan/HostAddress.h"

#include <cstdio>

namespace qvscan {

int LayOutDevice(qvtest::ScanDevice& device, const std::string& address, int sheets, CleanupKeeper& keeper,
                 const char* command) {
    keeper.Add(device.Root().Path());
    keeper.Add(device.Emulator().Folder());
    const bool remote = !address.empty();
    std::string error;
    bool started = false;
    if (remote) {
        std::string numeric;
        started = NumericAddress(address, numeric, error) && device.StartAt(numeric, error);
    } else {
        device.Emulator().SetScanner("sheets=" + std::to_string(sheets) + "\n");
        started = device.Start(error);
    }
    if (Interrupts::Requested()) return kExitCancelled;
    if (started) return kExitDone;
    std::fprintf(stderr, "%s: the %s device could not be laid out: %s\n", command, remote ? "network" : "built-in",
                 error.c_str());
    return kExitError;
}

}  // namespace qvscan
