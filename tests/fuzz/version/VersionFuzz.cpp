// libFuzzer target: arbitrary bytes as an ELF image (section lookup) and as a version block
// (VerQueryValueW); neither may read outside the input.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/src/system/ElfSection.h"
#include "win/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;

    auto read = [data, size](uint64_t at, void* out, size_t n) {
        if (at > size || n > size - at) return false;
        std::memcpy(out, data + at, n);
        return true;
    };
    uint64_t offset = 0, length = 0;
    if (plat::system::FindElfSection(read, size, ".qvversion", offset, length))
        plat::system::VersionBlockLength(data + offset, static_cast<size_t>(length));

    // As a block: a copy of exactly the length the block claims (VerQueryValueW's only bound).
    if (size >= 2) {
        size_t claimed = data[0] | (size_t(data[1]) << 8);
        if (claimed < 2) claimed = 2;
        std::vector<uint8_t> block(claimed);
        std::memcpy(block.data(), data, claimed < size ? claimed : size);
        static const char16_t* const paths[] = {u"\\", u"\\VarFileInfo\\Translation",
                                                u"\\StringFileInfo\\040904b0\\FileVersion", u"\\a\\b\\c\\d"};
        for (const char16_t* path : paths) {
            LPVOID value = nullptr;
            UINT valueLength = 0;
            VerQueryValueW(block.data(), path, &value, &valueLength);
        }
    }
    return 0;
}
