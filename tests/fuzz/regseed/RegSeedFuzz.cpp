// Fuzz target of the .reg text parser: any bytes, read as UTF-8 and as UTF-16, must parse or fail
// cleanly with a line number inside the text.
#include "platform/regseed.h"
#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kMaxInput = 64 * 1024;
    if (size > kMaxInput) return 0;
    std::u16string asUtf8 = plat::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    std::u16string asUtf16(size / 2, u'\0');
    if (!asUtf16.empty()) std::memcpy(asUtf16.data(), data, asUtf16.size() * 2);
    for (const std::u16string* text : {&asUtf8, &asUtf16}) {
        std::vector<plat::RegSeedOp> ops;
        plat::RegSeedError error = plat::ParseRegText(*text, ops);
        size_t lines = 1;
        for (char16_t c : *text) lines += (c == u'\n');
        if (error && (error.line == 0 || error.line > lines)) std::abort();
        for (const plat::RegSeedOp& op : ops)
            if (op.line == 0 || op.line > lines) std::abort();
    }
    return 0;
}
