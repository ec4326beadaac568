// The device the scan and acquire commands work on, laid out in the scan device's private
// platform root: the built-in device (the device emulator as a child playing a duplex-feeder
// scanner) or a device at a network address. Thread-bound (the command's main thread).
#pragma once

#include "tests/support/ScanDeviceFixture.h"
#include "tools/scan/CleanupKeeper.h"

#include <string>

namespace qvscan {

// Starts `device`: the built-in one with `sheets` sheets in its feeder for an empty `address`,
// else the device at "host:port". Its root and the emulator's folder are told to the keeper first.
// kExitDone; kExitCancelled after a signal; kExitError with "<command>: the ... device could not
// be laid out: ..." on standard error.
int LayOutDevice(qvtest::ScanDevice& device, const std::string& address, int sheets, CleanupKeeper& keeper,
                 const char* command);

}  // namespace qvscan
