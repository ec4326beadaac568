// Fuzz target of the asynchronous print UI request reader: any bytes a monitor could send.
#include "platform/asyncui.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::spooler::AsyncUiRequest request;
    plat::spooler::ParseAsyncUiRequest(data, size, request);
    return 0;
}
