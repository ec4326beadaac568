// The scan command's option parser on arbitrary argument lists: the input is split at NUL bytes
// into arguments; whatever it accepts gives a batch file name of bounded length, a format that
// agrees with the output's name (unless it asks for the help), and a device address "host:port" of
// bounded length.
#include "tools/scan/ScanOptions.h"

#include "tests/fuzz/FuzzArguments.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> args = qvfuzz::Arguments(data, size);
    qvscan::ScanOptions options;
    std::string error;
    if (qvscan::ParseScanOptions(args, options, error)) {
        const std::string name = qvscan::BatchFileName(options.batchPattern, options.batchStart.value_or(1));
        if (name.size() > options.batchPattern.size() + 24) __builtin_trap();
        if (options.resolution < 1 || options.resolution > 4800) __builtin_trap();
        // A name that tells a format tells the one chosen (with --help or -A, shown whatever else the
        // line says, nothing is written).
        const std::string& named = options.batch ? options.batchPattern : options.outputFile;
        const auto told = qvscan::FormatOfName(named);
        if (!options.help && !options.allOptions && told && *told != options.format) __builtin_trap();
        std::string address;
        if (qvscan::ParseDeviceAddress(options.device, address)) {
            const size_t colon = address.rfind(':');
            if (colon == std::string::npos || colon + 1 >= address.size() || address.size() > options.device.size() + 6)
                __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
