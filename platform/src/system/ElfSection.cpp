// Finds a named section of an ELF image, bounds-checking every header it reads.
#include "ElfSection.h"

#include <elf.h>

#include <cstring>

namespace plat::system {

namespace {

// Bounds the section count, so the loop below and the table-size product stay small whatever the
// header claims.
constexpr uint64_t kMaxSections = 65536;

// Checks that offset plus length fits in size without forming the sum, which could wrap. For
// example, offset 10, length 5 and size 12 fail because 5 > 12 - 10.
bool InRange(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

}  // namespace

bool FindElfSection(const ReadAt& read, uint64_t imageSize, const char* name, uint64_t& offset, uint64_t& size) {
    Elf64_Ehdr eh;
    if (!InRange(0, sizeof eh, imageSize) || !read(0, &eh, sizeof eh)) return false;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return false;
    if (eh.e_shoff == 0 || eh.e_shentsize < sizeof(Elf64_Shdr)) return false;

    auto section = [&](uint64_t index, Elf64_Shdr& sh) {
        uint64_t at = eh.e_shoff + index * eh.e_shentsize;
        if (at < eh.e_shoff) return false;  // overflow
        return InRange(at, sizeof sh, imageSize) && read(at, &sh, sizeof sh);
    };

    // Large counts live in section 0 (SHN_UNDEF / SHN_XINDEX escapes).
    uint64_t count = eh.e_shnum;
    uint64_t namesIndex = eh.e_shstrndx;
    // When e_shnum is 0 the real count is section 0's sh_size. When e_shstrndx is SHN_XINDEX the
    // names index is section 0's sh_link.
    if (count == 0 || namesIndex == SHN_XINDEX) {
        Elf64_Shdr first;
        if (!section(0, first)) return false;
        if (count == 0) count = first.sh_size;
        if (namesIndex == SHN_XINDEX) namesIndex = first.sh_link;
    }
    if (count == 0 || count > kMaxSections || namesIndex >= count) return false;
    // The whole table must fit in the image before any entry is trusted. With count capped at
    // kMaxSections and e_shentsize a 16-bit field, the product cannot overflow.
    if (!InRange(eh.e_shoff, count * eh.e_shentsize, imageSize)) return false;

    Elf64_Shdr names;
    // A SHT_NOBITS section has no bytes in the file, so it cannot supply names.
    if (!section(namesIndex, names) || names.sh_type == SHT_NOBITS || !InRange(names.sh_offset, names.sh_size, imageSize))
        return false;

    const size_t nameLength = std::strlen(name);
    char candidate[64];
    // Names of more than 63 characters never match, and the search returns false.
    if (nameLength + 1 > sizeof candidate) return false;
    for (uint64_t i = 0; i < count; ++i) {
        Elf64_Shdr sh;
        if (!section(i, sh)) return false;
        // the name with its terminator must lie inside the names section
        if (sh.sh_name >= names.sh_size || names.sh_size - sh.sh_name < nameLength + 1) continue;
        // The terminator is compared too, so searching for .text does not match .text.hot.
        if (!read(names.sh_offset + sh.sh_name, candidate, nameLength + 1)) return false;
        if (std::memcmp(candidate, name, nameLength + 1) != 0) continue;
        // The first section bearing the name decides the result. If it has no file data or lies
        // outside the image, the search fails instead of trying a later one.
        if (sh.sh_type == SHT_NOBITS || !InRange(sh.sh_offset, sh.sh_size, imageSize)) return false;
        offset = sh.sh_offset;
        size = sh.sh_size;
        return true;
    }
    return false;
}

size_t VersionBlockLength(const uint8_t* data, size_t size) {
    static const char16_t kKey[] = u"VS_VERSION_INFO";
    const size_t keyBytes = sizeof kKey;  // with the terminator
    // Needs the three header WORDs (6 bytes) plus the key with its terminator, 16 UTF-16 units or
    // 32 bytes, so at least 38 bytes.
    if (!data || size < 6 + keyBytes) return 0;
    // The length is assembled byte by byte as little-endian, so neither host byte order nor the
    // data's alignment matters.
    size_t length = size_t(data[0]) | (size_t(data[1]) << 8);
    if (length < 6 + keyBytes || length > size) return 0;
    for (size_t i = 0; i < keyBytes / 2; ++i) {
        // Key characters are little-endian UTF-16 units starting at byte 6, and the terminator is
        // compared as well.
        char16_t c = static_cast<char16_t>(data[6 + 2 * i] | (data[7 + 2 * i] << 8));
        if (c != kKey[i]) return 0;
    }
    return length;
}

}  // namespace plat::system
