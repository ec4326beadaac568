// The acquire command's option parser on arbitrary argument lists: the input is split at NUL bytes
// into arguments; whatever it accepts has its values in their ranges and, unless it asks for the
// help, holds together (a batch for more than one page, the feeder for duplex and page counts, a
// batch pattern with one "%d").
#include "tools/acquire/AcquireOptions.h"

#include "tests/fuzz/FuzzArguments.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> args = qvfuzz::Arguments(data, size);
    qvacquire::AcquireOptions o;
    std::string error;
    if (qvacquire::ParseAcquireOptions(args, o, error)) {
        if (o.resolution && (*o.resolution < 1 || *o.resolution > 4800)) __builtin_trap();
        if (o.pages && (*o.pages < 0 || *o.pages > 10000)) __builtin_trap();
        // --help is shown whatever else the line says: only a line that acquires holds together.
        if (!o.help) {
            if ((o.duplex || o.pages) && o.source != qvacquire::Source::Feeder) __builtin_trap();
            if ((o.duplex || (o.pages && *o.pages != 1)) && !o.batch) __builtin_trap();
            size_t conversions = 0;
            for (size_t i = 0; i + 1 < o.batchPattern.size(); ++i)
                if (o.batchPattern[i] == '%') conversions += o.batchPattern[++i] == 'd';
            if (conversions != 1) __builtin_trap();
        }
        for (const auto& mm : {o.left, o.top, o.width, o.height})
            if (mm && (!std::isfinite(*mm) || *mm < 0 || *mm > 10000)) __builtin_trap();
        if (o.left && qvacquire::MillimetresToPixels(*o.left, 4800) > 2000000) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
