// The profile functions with Windows' rules: lookups, defaults, quotes, numbers, buffer sizes,
// lists of names, writing and deleting, UTF-16 and code page 1252 files.
#include <windows.h>

#include "tests/support/BinaryFiles.h"

#include "platform/text.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qvtest::ReadBytes;
using qvtest::WriteBytes;

namespace {

// Little-endian with the FF FE mark: each unit gives its low byte first, so 0x03A9 becomes A9 03.
std::string Utf16LeWithBom(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return bytes;
}

// Covers blanks around names and values, quotes, a comment line, integer forms, two sections whose
// names differ only in case, and a section ended by bare line feeds.
const char kSample[] =
    "; settings of the product\r\n"
    "[General]\r\n"
    "  Name  =  Quorvel Host  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Mixed=\"abc'\r\n"
    "Inner=a \"b\" c\r\n"
    "Empty=\r\n"
    ";Commented=1\r\n"
    "Int1=42\r\n"
    "Int2=-17\r\n"
    "Int3=+8\r\n"
    "Int4=12abc\r\n"
    "Int5=abc\r\n"
    "Int6=0x1F\r\n"
    "Int7=\"5\"\r\n"
    "[general]\r\n"
    "Name=second section of the same name\r\n"
    "[Other]\n"  // a bare line feed ends a line too
    "Key=v\n";

class IniTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
    const std::u16string file = u"C:\\config.ini";
    void SetUp() override { ASSERT_TRUE(WriteBytes(file, kSample)); }

    // Returns the first min(result, size) characters, so the zeros inside name lists are kept; the
    // raw result goes to *result.
    std::u16string Get(LPCWSTR section, LPCWSTR key, LPCWSTR def, DWORD size, DWORD* result) {
        std::vector<WCHAR> buffer(size + 4, u'#');
        *result = GetPrivateProfileStringW(section, key, def, buffer.data(), size, file.c_str());
        return std::u16string(buffer.data(), std::min<size_t>(*result, size));
    }
};

TEST_F(IniTest, ReadingValues) {
    struct Case {
        LPCWSTR section, key, def;
        std::u16string expected;
    } cases[] = {
        {u"General", u"Name", u"dflt", u"Quorvel Host"},                  // blanks around go
        {u"GENERAL", u" name ", u"dflt", u"Quorvel Host"},                // names ignore case and blanks
        {u"General", u"Quoted", nullptr, u"  spaced  "},                  // one pair of quotes goes
        {u"General", u"Single", nullptr, u"x"},
        {u"General", u"Mixed", nullptr, u"\"abc'"},                       // unmatched quotes stay
        {u"General", u"Inner", nullptr, u"a \"b\" c"},
        {u"General", u"Empty", u"dflt", u""},                             // present but empty: no default
        {u"General", u"Commented", u"dflt", u"dflt"},
        {u"General", u"Missing", u"dflt  \t", u"dflt"},                   // default loses trailing blanks
        {u"General", u"Missing", nullptr, u""},
        {u"Nowhere", u"Name", u"  lead", u"  lead"},
        {u"Other", u"Key", nullptr, u"v"},
    };
    for (const Case& c : cases) {
        DWORD n = 0;
        EXPECT_EQ(Get(c.section, c.key, c.def, 256, &n), c.expected) << plat::Utf16ToUtf8(c.key);
        // The count excludes the terminator: "Quorvel Host" gives 12.
        EXPECT_EQ(n, c.expected.size());
    }
    // A missing file gives the default too.
    WCHAR buffer[32];
    // 4 is the length of "none".
    EXPECT_EQ(GetPrivateProfileStringW(u"General", u"Name", u"none", buffer, 32, u"C:\\absent.ini"), 4u);
    EXPECT_EQ(std::u16string(buffer), u"none");
}

TEST_F(IniTest, ValuesThatDoNotFitAreCut) {
    DWORD n = 0;
    // A size of 5 leaves room for 4 characters plus the terminator.
    EXPECT_EQ(Get(u"General", u"Name", nullptr, 5, &n), u"Quor");
    EXPECT_EQ(n, 4u);  // nSize - 1
    // 13 is the 12 characters plus the terminator, so nothing is cut.
    EXPECT_EQ(Get(u"General", u"Name", nullptr, 13, &n), u"Quorvel Host");
    EXPECT_EQ(n, 12u);  // fits exactly: the value's own length
    // Defaults are cut the same way: a size of 4 gives "def".
    EXPECT_EQ(Get(u"General", u"Missing", u"default-text", 4, &n), u"def");
    EXPECT_EQ(n, 3u);

    // A value longer than a first buffer of 512 reads whole once the buffer grows.
    std::u16string longValue(1500, u'v');
    ASSERT_TRUE(WritePrivateProfileStringW(u"Big", u"Value", longValue.c_str(), file.c_str()));
    EXPECT_EQ(Get(u"Big", u"Value", nullptr, 512, &n).size(), 511u);
    EXPECT_EQ(n, 511u);
    EXPECT_EQ(Get(u"Big", u"Value", nullptr, 2048, &n), longValue);
}

TEST_F(IniTest, ListsOfSectionsAndKeys) {
    DWORD n = 0;
    // The default is not used for lists. "General" and "general" are listed separately; 22 = 8 + 8
    // + 6, each name plus its zero.
    std::u16string sections = Get(nullptr, nullptr, u"ignored", 256, &n);
    EXPECT_EQ(sections, std::u16string(u"General\0general\0Other\0", 22));
    EXPECT_EQ(n, 22u);
    // Section lookup ignores case: "other" finds [Other].
    std::u16string keys = Get(u"other", nullptr, nullptr, 256, &n);
    EXPECT_EQ(keys, std::u16string(u"Key\0", 4));
    // Too small: cut, ended with two terminators, nSize - 2.
    std::vector<WCHAR> buffer(12, u'#');
    // With a size of 10, "General\0" takes 8 characters and "general" no longer fits; the result
    // is 8 (nSize - 2), buffer[8] and buffer[9] are zero, and nothing is written past nSize.
    EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer.data(), 10, file.c_str()), 8u);
    EXPECT_EQ(std::u16string(buffer.data(), 10), std::u16string(u"General\0\0\0", 10));
    EXPECT_EQ(buffer[10], u'#');
    // A missing section lists nothing.
    EXPECT_EQ(Get(u"Nowhere", nullptr, nullptr, 16, &n), u"");
    EXPECT_EQ(n, 0u);

    WCHAR lines[128];
    // Gives key=value lines, each ended by a zero; the section was read from lines ended by bare
    // line feeds.
    DWORD size = GetPrivateProfileSectionW(u"OTHER", lines, 128, file.c_str());
    EXPECT_EQ(std::u16string(lines, size), std::u16string(u"Key=v\0", 6));
}

TEST_F(IniTest, IntegersWithSignsAndGarbage) {
    struct Case {
        LPCWSTR key;
        UINT expected;
    } cases[] = {
        {u"Int1", 42u},
        {u"Int2", UINT(-17)},
        {u"Int3", 8u},
        {u"Int4", 12u},        // stops at the first non-digit
        {u"Int5", 99u},        // no number at all: the default
        {u"Int6", 31u},        // hexadecimal
        {u"Int7", 5u},         // quotes go first
        {u"Empty", 99u},
        {u"Missing", 99u},
    };
    // 99 is the default, which Int5, Empty and Missing return; -17 comes back as its unsigned
    // wrap.
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileIntW(u"General", c.key, 99, file.c_str()), c.expected) << plat::Utf16ToUtf8(c.key);
    EXPECT_EQ(GetPrivateProfileIntA("General", "Int1", 0, "C:\\config.ini"), 42u);
}

TEST_F(IniTest, WritingKeepsTheRestOfTheFile) {
    ASSERT_TRUE(WritePrivateProfileStringW(u"general", u"NAME", u"Renamed", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Other", u"Added", u"new", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Fresh", u"K", u"1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"General", u"Int1", nullptr, file.c_str()));  // delete a key
    ASSERT_TRUE(WritePrivateProfileStringW(u"general", nullptr, nullptr, file.c_str()));  // the first "general"
    // Deleting a key that is not there still succeeds.
    ASSERT_TRUE(WritePrivateProfileStringW(u"General", u"NotThere", nullptr, file.c_str()));

    std::string text = ReadBytes(file);
    // The [Other] lines, read with bare line feeds, come back with CR LF; Added goes at the end of
    // its section and [Fresh] at the end of the file.
    EXPECT_EQ(text,
              "; settings of the product\r\n"
              "[general]\r\n"
              "Name=second section of the same name\r\n"
              "[Other]\r\n"
              "Key=v\r\n"
              "Added=new\r\n"
              "[Fresh]\r\n"
              "K=1\r\n")
        << text;
    // A null section with a key is refused.
    EXPECT_FALSE(WritePrivateProfileStringW(nullptr, u"k", u"v", file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(IniTest, NewFilesAreAnsiAndBareNamesLiveInTheWindowsFolder) {
    // A bare file name goes into C:\Windows, and a new file is written as single bytes in code
    // page 1252.
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "caf\xE9", "product.ini"));
    EXPECT_EQ(ReadBytes(u"C:\\Windows\\product.ini"), "[S]\r\nk=caf\xE9\r\n");
    WCHAR buffer[16];
    // The wide read turns byte E9 into U+00E9, 4 characters in all.
    EXPECT_EQ(GetPrivateProfileStringW(u"s", u"K", nullptr, buffer, 16, u"product.ini"), 4u);
    EXPECT_EQ(std::u16string(buffer), u"caf\u00E9");
    char narrow[16];
    // A full path in other case finds the same file.
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", nullptr, narrow, 16, "C:\\Windows\\PRODUCT.INI"), 4u);
    EXPECT_EQ(std::string(narrow), "caf\xE9");
    // Deleting from a file that does not exist creates nothing.
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", nullptr, nullptr, u"C:\\never.ini"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\never.ini"), INVALID_FILE_ATTRIBUTES);
    // A folder that does not exist.
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", u"C:\\no\\where.ini"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(IniTest, Utf16FilesAreReadAndStayUtf16) {
    const std::u16string wideFile = u"C:\\wide.ini";
    ASSERT_TRUE(WriteBytes(wideFile, Utf16LeWithBom(u"[Unicode]\r\nOmega=\u03A9 \u20AC\r\n")));
    WCHAR buffer[16];
    EXPECT_EQ(GetPrivateProfileStringW(u"unicode", u"omega", nullptr, buffer, 16, wideFile.c_str()), 3u);
    EXPECT_EQ(std::u16string(buffer), u"\u03A9 \u20AC");
    // A UTF-16 file stays UTF-16 with its mark, and the new key goes at the end of the section.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Unicode", u"Added", u"\u4E2D", wideFile.c_str()));
    EXPECT_EQ(ReadBytes(wideFile), Utf16LeWithBom(u"[Unicode]\r\nOmega=\u03A9 \u20AC\r\nAdded=\u4E2D\r\n"));
}

TEST_F(IniTest, ReadOnlyFilesAreNotWritten) {
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WritePrivateProfileStringW(u"General", u"Name", u"x", file.c_str()));
    // The refused write leaves the value as it was.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    DWORD n = 0;
    EXPECT_EQ(Get(u"General", u"Name", nullptr, 64, &n), u"Quorvel Host");
}

}  // namespace
