// Tests of the version resource: built blocks read back from libraries, queries, hostile input.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/src/system/ElfSection.h"
#include "platform/text.h"
#include "platform/versionblock.h"
#include "win/version.h"

namespace {

// Asks for the size, then fills a buffer of exactly that size, and returns an empty vector when
// the size is 0. The handle starts at 1, so checking that it comes back 0 shows the call wrote it.
std::vector<uint8_t> ReadInfo(const std::u16string& file) {
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    EXPECT_EQ(0u, handle);
    if (!size) return {};
    std::vector<uint8_t> data(size);
    EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, data.data()));
    return data;
}

std::u16string Query(const std::vector<uint8_t>& block, const char16_t* path) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path, &value, &length)) return u"<none>";
    return std::u16string(static_cast<const char16_t*>(value));
}

// What the log header does: the named text of the last translation that has it.
std::u16string LastTranslationText(const std::vector<uint8_t>& block, const char16_t* name) {
    LPVOID value = nullptr;
    UINT length = 0;
    // The value is a flat array of WORD pairs (language, code page), and its length is in bytes,
    // so it holds length / 2 words.
    if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length)) return u"<none>";
    std::vector<WORD> pairs(length / 2);
    std::memcpy(pairs.data(), value, pairs.size() * 2);
    std::u16string found = u"<none>";
    // Each complete pair becomes a table id of eight hex digits such as 040904b0. A later pair
    // that has the text overwrites an earlier one, and a lone trailing word is ignored.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        std::u16string text = Query(block, plat::Format(u"\\StringFileInfo\\%04x%04x\\%s", pairs[i], pairs[i + 1], name).c_str());
        if (text != u"<none>") found = text;
    }
    return found;
}

TEST(Version, WinplatCarriesItsVersion) {
    std::vector<uint8_t> block = ReadInfo(plat::Utf8ToUtf16(QV_WINPLAT_PATH));
    ASSERT_FALSE(block.empty());
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    // The root path "\\" returns the fixed info, whose length must be exactly one
    // VS_FIXEDFILEINFO.
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
    EXPECT_EQ(VFT_DLL, fixed->dwFileType);
    EXPECT_NE(u"<none>", LastTranslationText(block, u"FileVersion"));
}

TEST(Version, TwoTranslationsGiveTheLastOnesText) {
    std::vector<uint8_t> block = ReadInfo(plat::Utf8ToUtf16(QV_VERSIONED_TWO_PATH));
    ASSERT_FALSE(block.empty());
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(0x00020005u, fixed->dwFileVersionMS);
    EXPECT_EQ(0x00070009u, fixed->dwFileVersionLS);
    EXPECT_EQ(0x00020005u, fixed->dwProductVersionMS);
    EXPECT_EQ(0u, fixed->dwProductVersionLS);

    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    // 8 bytes are four WORDs, that is two translations, and the second differs in both language
    // and code page.
    ASSERT_EQ(8u, length);
    WORD pairs[4];
    std::memcpy(pairs, value, sizeof pairs);
    EXPECT_EQ(0x0409, pairs[0]);
    EXPECT_EQ(0x04b0, pairs[1]);
    EXPECT_EQ(0x0407, pairs[2]);
    EXPECT_EQ(0x04e4, pairs[3]);

    EXPECT_EQ(u"2.5.7.9", Query(block, u"\\StringFileInfo\\040904b0\\FileVersion"));
    // The second table is reached with upper-case hex digits and a lower-case key name, so both
    // lookups ignore case.
    EXPECT_EQ(u"2.5.7.9 (de)", Query(block, u"\\StringFileInfo\\040704E4\\fileversion"));
    EXPECT_EQ(u"2.5.7.9 (de)", LastTranslationText(block, u"FileVersion"));
    EXPECT_EQ(u"Test \"Company\"", LastTranslationText(block, u"CompanyName"));
    // Comments exists only in the second table, so the last-translation search finds it there
    // while the direct query on the first table fails.
    EXPECT_EQ(u"nur deutsch", LastTranslationText(block, u"Comments"));
    EXPECT_EQ(u"<none>", Query(block, u"\\StringFileInfo\\040904b0\\Comments"));
    EXPECT_EQ(u"qv_versioned_two", Query(block, u"\\StringFileInfo\\040904b0\\InternalName"));
    // the text length counts the terminator
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
    EXPECT_EQ(8u, length);
}

TEST(Version, FilesWithoutABlock) {
    // Cleared first so that an error left by an earlier call cannot satisfy the checks below.
    SetLastError(0);
    DWORD handle = 0;
    // The test executable has no block and reports a different error than a path that does not
    // exist.
    EXPECT_EQ(0u, GetFileVersionInfoSizeW(plat::Utf8ToUtf16("/proc/self/exe").c_str(), &handle));
    EXPECT_EQ(ERROR_RESOURCE_DATA_NOT_FOUND, GetLastError());
    EXPECT_EQ(0u, GetFileVersionInfoSizeW(u"/no/such/file.so", &handle));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // a short buffer is refused rather than filled with a cut block
    std::u16string winplat = plat::Utf8ToUtf16(QV_WINPLAT_PATH);
    std::vector<uint8_t> small(16);
    EXPECT_FALSE(GetFileVersionInfoW(winplat.c_str(), 0, 16, small.data()));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
}

// A hand-built block, the base of the hostile variants below.
std::vector<uint8_t> HandBuiltBlock() {
    // Builds at run time the same spec that the next test builds at compile time, so both must
    // give identical bytes.
    static constexpr plat::version::String strings[] = {{u"FileVersion", u"1.0"}, {u"ProductName", u"P"}};
    static constexpr plat::version::Table tables[] = {{0x0409, 0x04b0, strings, 2}};
    static constexpr plat::version::Spec spec = {{1, 0, 0, 0}, {1, 0, 0, 0}, 2, tables, 1};
    return plat::version::BuildVector(spec);
}

TEST(Version, HandBuiltBlockAndCompileTimeBuildAgree) {
    static constexpr plat::version::String strings[] = {{u"FileVersion", u"1.0"}, {u"ProductName", u"P"}};
    static constexpr plat::version::Table tables[] = {{0x0409, 0x04b0, strings, 2}};
    static constexpr plat::version::Spec spec = {{1, 0, 0, 0}, {1, 0, 0, 0}, 2, tables, 1};
    // Size(spec) is a constant expression, so the array length is fixed at compile time.
    constexpr auto fixed = plat::version::Build<plat::version::Size(spec)>(spec);
    std::vector<uint8_t> block = HandBuiltBlock();
    ASSERT_EQ(fixed.size(), block.size());
    EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), block.begin()));
    EXPECT_EQ(u"1.0", Query(block, u"\\StringFileInfo\\040904b0\\FileVersion"));
    // Without the leading backslash the path is still resolved from the root.
    EXPECT_EQ(u"P", Query(block, u"StringFileInfo\\040904b0\\ProductName"));
    EXPECT_EQ(u"<none>", Query(block, u"\\StringFileInfo\\040904b0\\Missing"));
    // A table id whose code page differs finds nothing, because the match is on all eight hex
    // digits.
    EXPECT_EQ(u"<none>", Query(block, u"\\StringFileInfo\\04090000\\FileVersion"));
    EXPECT_EQ(u"<none>", Query(block, u"\\StringFileInfo"));  // a block without a value of its own
}

TEST(Version, DamagedBlocksNeverReadPastTheirLength) {
    const std::vector<uint8_t> good = HandBuiltBlock();
    const char16_t* paths[] = {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904b0\\FileVersion",
                               u"\\StringFileInfo\\040904b0\\ProductName"};
    std::mt19937 random(1234);
    // There are 4000 rounds, each overwriting 1 to 4 random bytes. The seed is fixed, so any
    // failure repeats.
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> bad = good;
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) bad[random() % bad.size()] = static_cast<uint8_t>(random());
        // an exact-size heap copy of the length the block claims, so the sanitizer sees any overread
        size_t claimed = bad[0] | (bad[1] << 8);
        if (claimed < 2) claimed = 2;
        std::vector<uint8_t> exact(claimed);
        std::memcpy(exact.data(), bad.data(), std::min(claimed, bad.size()));
        for (const char16_t* path : paths) {
            LPVOID value = nullptr;
            UINT length = 0;
            if (VerQueryValueW(exact.data(), path, &value, &length)) {
                const auto* p = static_cast<const uint8_t*>(value);
                ASSERT_GE(p, exact.data());
                // The end pointer itself is allowed, as for an empty value that ends exactly at
                // the end of the copy.
                ASSERT_LE(p, exact.data() + exact.size());
            }
        }
    }
}

TEST(Version, DamagedElfImagesAreRefusedSafely) {
    std::ifstream in(QV_VERSIONED_TWO_PATH, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 64u);
    auto find = [](const std::vector<uint8_t>& bytes, uint64_t& offset, uint64_t& size) {
        // Refuses any read that starts past the end or runs over it. The check is written as n >
        // size - at so that the sum can never overflow.
        auto read = [&bytes](uint64_t at, void* out, size_t n) {
            if (at > bytes.size() || n > bytes.size() - at) return false;
            std::memcpy(out, bytes.data() + at, n);
            return true;
        };
        return plat::system::FindElfSection(read, bytes.size(), ".qvversion", offset, size);
    };
    uint64_t offset = 0, size = 0;
    ASSERT_TRUE(find(image, offset, size));
    // The section found must hold a block whose length is nonzero.
    EXPECT_NE(0u, plat::system::VersionBlockLength(image.data() + offset, size));

    // mutate the ELF header and the section headers
    const uint64_t shoff = image[0x28] | (uint64_t(image[0x29]) << 8) | (uint64_t(image[0x2A]) << 16) | (uint64_t(image[0x2B]) << 24);
    std::mt19937 random(99);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bad = image;
        for (int i = 0; i < 3; ++i) {
            // Even rounds damage the 64-byte ELF header. Odd rounds damage the bytes from the
            // section headers onward, unless that offset lies outside the image.
            size_t at = (round % 2 == 0 || shoff >= bad.size()) ? random() % 64 : shoff + random() % (bad.size() - shoff);
            bad[at] = static_cast<uint8_t>(random());
        }
        // A success on damaged input must still describe a range inside the image. offset <= size
        // is checked first so that size - offset cannot wrap.
        if (find(bad, offset, size)) {
            ASSERT_LE(offset, bad.size());
            ASSERT_LE(size, bad.size() - offset);
        }
    }
    // cut images
    for (size_t cut : {size_t{0}, size_t{16}, size_t{64}, image.size() / 2, image.size() - 1}) {
        std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<long>(cut));
        // The result is ignored; a cut image only has to be handled without reading past its end.
        find(part, offset, size);
    }
}

}  // namespace
