// File version information read from a program's version resource.
#include "foundation/utils/FileVersionInfo.h"

#include "platform/versionblock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QVUtils::CFileVersionInfo;

// This test program's own version resource: two translations that both carry "FileVersion";
// "CompanyName" only in the first, "ProductName" only in the second.
constexpr plat::version::String kEnglish[] = {
    {u"CompanyName", u"Quorvel"},
    {u"FileVersion", u"1.2.3.4"},
};
// The second translation repeats FileVersion with a different value and alone has ProductName, so
// a lookup shows which translation it read.
constexpr plat::version::String kGerman[] = {
    {u"FileVersion", u"5.6.7.8"},
    {u"ProductName", u"Quorvel Host"},
};
// Each table gives a language, a code page, its string array and that array's entry count.
constexpr plat::version::Table kTables[] = {
    {0x0409, 0x04B0, kEnglish, 2},
    {0x0407, 0x04E4, kGerman, 2},
};
constexpr plat::version::Spec kVersion = {{1, 2, 3, 4}, {9, 0, 0, 1}, 1, kTables, 2};
// Places the spec in the test program's own version resource, so reading the running executable
// finds it.
QV_VERSION_BLOCK(kVersion);

// A null module handle gives the path of the running executable, and the returned length excludes
// the terminator.
std::u16string ProgramFile() {
    WCHAR path[4096];
    DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    return std::u16string(path, length);
}

// Maps a null result to a visible marker, so a missing value fails the comparison with readable
// text.
std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : u"<null>"; }

// FileVersion resolves to the second table's value and CompanyName to the only table that has it;
// FileDescription is in no table and gives null.
TEST(FileVersionInfo, ValuesComeFromTheLastTranslationThatHasThem) {
    CFileVersionInfo info(ProgramFile().c_str());
    EXPECT_EQ(Text(info.GetFileVersion()), u"5.6.7.8");
    EXPECT_EQ(Text(info.GetCompanyName()), u"Quorvel");
    EXPECT_EQ(Text(info.GetProductName()), u"Quorvel Host");
    EXPECT_EQ(Text(info.GetFileDescription()), u"<null>");
    EXPECT_EQ(Text(info.GetString(u"FileVersion")), u"5.6.7.8");
    // A null key gives null instead of a lookup.
    EXPECT_EQ(info.GetString(nullptr), nullptr);
    ASSERT_NE(info.GetFixedFileInfo(), nullptr);
    EXPECT_EQ(info.GetFixedFileInfo()->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info.GetFixedFileInfo()->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(info.GetFixedFileInfo()->dwProductVersionLS, 0x00000001u);
}

TEST(FileVersionInfo, NoNameOrNoResourceGivesNullEverywhere) {
    // The appended suffix names a file that does not exist, so no resource can be read from it.
    const std::u16string notAProgram = ProgramFile() + u".missing";
    CFileVersionInfo none(nullptr);
    CFileVersionInfo missing(notAProgram.c_str());
    // A null name and a missing file both leave every getter returning null, the fixed information
    // included.
    for (CFileVersionInfo* info : {&none, &missing}) {
        EXPECT_EQ(info->GetFileVersion(), nullptr);
        EXPECT_EQ(info->GetCompanyName(), nullptr);
        EXPECT_EQ(info->GetProductVersion(), nullptr);
        EXPECT_EQ(info->GetFixedFileInfo(), nullptr);
    }
}

}  // namespace
