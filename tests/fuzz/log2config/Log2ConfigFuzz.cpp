// Fuzz target of the driver log's configuration file parser: any text gives bounded settings.
#include "scanner/log2/Log2Config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    Log2Settings settings;
    ParseLog2Config(std::string_view(reinterpret_cast<const char*>(data), size), settings);
    size_t length = 0;
    while (length < MAX_PATH && settings.LogFile[length]) ++length;
    if (length >= MAX_PATH) std::abort();  // the path is always terminated inside its buffer
    if (settings.LogRollCount < 1 || settings.LogRollCount > kLog2MaxFileRollCount) std::abort();
    return 0;
}
