// A cheap test whether the spooler state may have changed, for callers that cache what they read
// of it (printers, their data, ports, jobs).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace plat::spool {

// What the spooler state of the root was: the generation every save raises, and each of its two
// files' identity, size, last-write and change times. Two stamps are equal only when no process
// that shares the root saved the state in between, nobody changed or replaced its files otherwise
// (by hand, or with a copy that keeps their size and last-write time: the change time moves with
// every change and cannot be set back), and the root is the same; an invalid stamp (no state on the
// root yet) equals none.
struct ChangeStamp {
    bool valid = false;
    std::string folder;
    uint64_t generation = 0;
    dev_t stateDevice = 0, portsDevice = 0;
    ino_t stateInode = 0, portsInode = 0;
    off_t stateSize = 0, portsSize = 0;
    int64_t stateModified = 0, portsModified = 0;  // nanoseconds
    int64_t stateChanged = 0, portsChanged = 0;    // nanoseconds
    bool operator==(const ChangeStamp& other) const {
        return valid && other.valid && folder == other.folder && generation == other.generation &&
               stateDevice == other.stateDevice && portsDevice == other.portsDevice &&
               stateInode == other.stateInode && portsInode == other.portsInode && stateSize == other.stateSize &&
               portsSize == other.portsSize && stateModified == other.stateModified &&
               portsModified == other.portsModified && stateChanged == other.stateChanged &&
               portsChanged == other.portsChanged;
    }
};

// The stamp of the spooler state now: a read of the state's generation and a stat of each of its
// two files, no lock. Thread-safe.
ChangeStamp SpoolerChangeStamp();

}  // namespace plat::spool
