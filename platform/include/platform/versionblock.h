// Builds a VS_VERSIONINFO block in the Windows binary layout, at compile time (the version
// resource of a program or library, see cmake/QvVersion.cmake) or at run time (tests).
//
// Layout: every block is WORD length, WORD value length, WORD type (0 binary, 1 text), the
// zero-terminated UTF-16 key, padding to 4 bytes, the value, padding, then the child blocks, each
// starting on a 4-byte boundary. The root "VS_VERSION_INFO" holds a VS_FIXEDFILEINFO, a
// "StringFileInfo" with one table per translation (key "llllcccc" in hex) and a "VarFileInfo"
// whose "Translation" lists the language/code page pairs. All functions are reentrant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::version {

struct String {
    const char16_t* name;
    const char16_t* value;
};

struct Table {
    uint16_t language;
    uint16_t codePage;
    const String* strings;
    size_t count;
};

struct Spec {
    uint16_t fileVersion[4];
    uint16_t productVersion[4];
    uint32_t fileType;  // 1 program, 2 library
    const Table* tables;
    size_t tableCount;
};

// Writes little-endian values to a byte array, or only counts them when given no array.
class Writer {
public:
    constexpr explicit Writer(uint8_t* out) : out_(out) {}
    constexpr size_t Position() const { return pos_; }
    constexpr void Byte(uint8_t b) {
        if (out_) out_[pos_] = b;
        ++pos_;
    }
    constexpr void Word(uint16_t w) {
        Byte(static_cast<uint8_t>(w & 0xFF));
        Byte(static_cast<uint8_t>(w >> 8));
    }
    constexpr void Dword(uint32_t d) {
        Word(static_cast<uint16_t>(d & 0xFFFF));
        Word(static_cast<uint16_t>(d >> 16));
    }
    constexpr void Text(const char16_t* s) {
        for (; *s; ++s) Word(*s);
        Word(0);
    }
    constexpr void Align() {
        while (pos_ % 4) Byte(0);
    }
    constexpr void PatchWord(size_t at, uint16_t w) {
        if (out_) {
            out_[at] = static_cast<uint8_t>(w & 0xFF);
            out_[at + 1] = static_cast<uint8_t>(w >> 8);
        }
    }

private:
    uint8_t* out_;
    size_t pos_ = 0;
};

constexpr size_t TextLength(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Opens a block on a 4-byte boundary; returns where it starts.
constexpr size_t BeginBlock(Writer& w, uint16_t valueLength, uint16_t type, const char16_t* key) {
    w.Align();
    size_t start = w.Position();
    w.Word(0);
    w.Word(valueLength);
    w.Word(type);
    w.Text(key);
    w.Align();
    return start;
}

constexpr void EndBlock(Writer& w, size_t start) { w.PatchWord(start, static_cast<uint16_t>(w.Position() - start)); }

constexpr void Write(Writer& w, const Spec& spec) {
    size_t root = BeginBlock(w, 52, 0, u"VS_VERSION_INFO");
    auto ms = [](const uint16_t* v) { return (uint32_t(v[0]) << 16) | v[1]; };
    auto ls = [](const uint16_t* v) { return (uint32_t(v[2]) << 16) | v[3]; };
    w.Dword(0xFEEF04BDu);  // signature
    w.Dword(0x00010000u);  // structure version
    w.Dword(ms(spec.fileVersion));
    w.Dword(ls(spec.fileVersion));
    w.Dword(ms(spec.productVersion));
    w.Dword(ls(spec.productVersion));
    w.Dword(0x3Fu);        // flags mask
    w.Dword(0);            // flags
    w.Dword(0x00040004u);  // VOS_NT_WINDOWS32
    w.Dword(spec.fileType);
    w.Dword(0);  // subtype
    w.Dword(0);  // date
    w.Dword(0);

    size_t stringInfo = BeginBlock(w, 0, 1, u"StringFileInfo");
    for (size_t t = 0; t < spec.tableCount; ++t) {
        const Table& table = spec.tables[t];
        char16_t key[9] = {};
        const char16_t* hex = u"0123456789abcdef";
        uint32_t id = (uint32_t(table.language) << 16) | table.codePage;
        for (int i = 0; i < 8; ++i) key[i] = hex[(id >> (28 - 4 * i)) & 0xF];
        size_t tableStart = BeginBlock(w, 0, 1, key);
        for (size_t s = 0; s < table.count; ++s) {
            size_t str = BeginBlock(w, static_cast<uint16_t>(TextLength(table.strings[s].value) + 1), 1,
                                    table.strings[s].name);
            w.Text(table.strings[s].value);
            EndBlock(w, str);
        }
        EndBlock(w, tableStart);
    }
    EndBlock(w, stringInfo);

    size_t varInfo = BeginBlock(w, 0, 1, u"VarFileInfo");
    size_t var = BeginBlock(w, static_cast<uint16_t>(4 * spec.tableCount), 0, u"Translation");
    for (size_t t = 0; t < spec.tableCount; ++t)
        w.Dword(spec.tables[t].language | (uint32_t(spec.tables[t].codePage) << 16));
    EndBlock(w, var);
    EndBlock(w, varInfo);
    EndBlock(w, root);
}

// The size of the block in bytes (a block is at most 0xFFFF bytes long).
constexpr size_t Size(const Spec& spec) {
    Writer w(nullptr);
    Write(w, spec);
    return w.Position();
}

template <size_t N>
constexpr std::array<uint8_t, N> Build(const Spec& spec) {
    static_assert(N <= 0xFFFF, "a version block is at most 65535 bytes");
    std::array<uint8_t, N> block{};
    Writer w(block.data());
    Write(w, spec);
    return block;
}

// Run-time form; empty when the block would be longer than 0xFFFF bytes.
inline std::vector<uint8_t> BuildVector(const Spec& spec) {
    size_t n = Size(spec);
    if (n > 0xFFFF) return {};
    std::vector<uint8_t> block(n);
    Writer w(block.data());
    Write(w, spec);
    return block;
}

}  // namespace plat::version

// Places the version block of `spec` (a constexpr plat::version::Spec) in the ".qvversion"
// section of the program or library being built. Use once per binary.
#define QV_VERSION_BLOCK(spec)                                                                              \
    __attribute__((section(".qvversion"), used, aligned(4))) constexpr std::array<                          \
        uint8_t, ::plat::version::Size(spec)> qv_version_block = ::plat::version::Build<::plat::version::Size(spec)>(spec)
