// libFuzzer target: hostile JPEG pages through the header phase and the engine's image pipe.
#include "tests/fuzz/imagepipe/FuzzOne.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::FuzzOne(data, size);
    return 0;
}
