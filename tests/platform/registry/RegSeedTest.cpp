// Seeding the registry from .reg text: every value form, deletions, both text versions, and
// malformed input reported with its line and applied not at all.
#include <windows.h>

#include "platform/regseed.h"
#include "platform/unique_hkey.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace regtest;

namespace {

class RegSeed : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

// Copies the UTF-16 code units as raw bytes, two per unit, for comparison with value data. Views
// built with an explicit length keep embedded NULs.
std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(p, p + text.size() * 2);
}

TEST_F(RegSeed, Regedit4TextComesBackThroughTheApi) {
    // The text covers a continued hex line ending in a backslash, a value set and then deleted
    // with =-, and a key created and then removed through its parent with [-...].
    const char* text =
        "REGEDIT4\r\n"
        "\r\n"
        "; logging for one program\r\n"
        "[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\r\n"
        "\"LogCategories\"=dword:ffffffff\r\n"
        "\"LogFileName\"=\"C:\\\\Logs\\\\qv \\\"all\\\".log\"\r\n"
        "@=\"default text\"\r\n"
        "\"Stale\"=\"x\"\r\n"
        "\"Stale\"=-\r\n"
        "\"Bin\"=hex:00,01,fe,\\\r\n"
        "  FF\r\n"
        "\"Empty\"=hex:\r\n"
        "\"Expand\"=hex(2):25,54,45,4d,50,25,e9,00\r\n"
        "\"Multi\"=hex(7):61,00,62,00,00\r\n"
        "\"Big\"=hex(b):88,77,66,55,44,33,22,11\r\n"
        "\"None\"=hex(0):\r\n"
        "\r\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32]\r\n"
        "@=\"/opt/qv/monitor.so\"\r\n"
        "[HKEY_CURRENT_USER\\Software\\Gone\\Deep]\r\n"
        "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n";
    // The returned RegSeedError tests false on success; otherwise message carries the reason.
    plat::RegSeedError error = plat::SeedRegistryUtf8(text);
    ASSERT_FALSE(error) << error.message;

    plat::unique_hkey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\ZQ\\QV\\Logging", 0, KEY_READ, key.put()));
    Read categories = Query(key.get(), u"LogCategories");
    EXPECT_EQ(REG_DWORD, categories.type);
    EXPECT_EQ(0xFFFFFFFFu, categories.Dword());
    Read file = Query(key.get(), u"LogFileName");
    EXPECT_EQ(REG_SZ, file.type);
    EXPECT_EQ(u"C:\\Logs\\qv \"all\".log", file.Text());
    // REG_SZ data includes the terminating NUL. The 20 characters here give 42 bytes.
    EXPECT_EQ((file.Text().size() + 1) * 2, file.data.size());
    // An empty value name reads the default value that @ wrote.
    EXPECT_EQ(u"default text", Query(key.get(), u"").Text());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Query(key.get(), u"Stale").error);
    // The continuation joins FF onto the bytes before it, and hex digits are read in either case.
    EXPECT_EQ((std::vector<BYTE>{0x00, 0x01, 0xFE, 0xFF}), Query(key.get(), u"Bin").data);
    EXPECT_EQ(REG_BINARY, Query(key.get(), u"Empty").type);
    EXPECT_TRUE(Query(key.get(), u"Empty").data.empty());
    Read expand = Query(key.get(), u"Expand");
    EXPECT_EQ(REG_EXPAND_SZ, expand.type);
    // The 8 single-byte characters of this REGEDIT4 hex(2) give 8 UTF-16 code units, 16 bytes,
    // with the final 00 becoming a UTF-16 NUL.
    EXPECT_EQ(Utf16Bytes(std::u16string_view(u"%TEMP%\u00E9", 8)), expand.data) << "ANSI bytes become UTF-16";
    EXPECT_EQ(Utf16Bytes(std::u16string_view(u"a\0b\0\0", 5)), Query(key.get(), u"Multi").data);
    Read big = Query(key.get(), u"Big");
    EXPECT_EQ(REG_QWORD, big.type);
    // hex(b) makes a REG_QWORD, and its bytes are stored in the order written, not reversed.
    EXPECT_EQ((std::vector<BYTE>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}), big.data);
    EXPECT_EQ(REG_NONE, Query(key.get(), u"None").type);

    plat::unique_hkey server;
    // The key written under HKEY_CLASSES_ROOT is read back under
    // HKEY_LOCAL_MACHINE\Software\Classes.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                           u"Software\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32",
                                           0, KEY_READ, server.put()));
    EXPECT_EQ(u"/opt/qv/monitor.so", Query(server.get(), u"").Text());
    plat::unique_hkey gone;
    // Deleting Software\Gone also removed the Deep subkey created on the line before.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Gone", 0, KEY_READ, gone.put()));
}

TEST_F(RegSeed, Version5FileInUtf16) {
    std::u16string text =
        u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Vendor]\r\n"
        u"\"Name\"=\"\u65E5\u672C\"\r\n"
        u"\"Path\"=hex(2):25,00,41,00,25,00,00,00\r\n";
    std::string path = m_root.Path() + "/seed.reg";
    {
        std::ofstream out(path, std::ios::binary);
        out.write("\xFF\xFE", 2);
        // The FF FE mark is written by hand and the text's own U+FEFF is skipped, so the file
        // starts with exactly one byte order mark followed by UTF-16 text.
        out.write(reinterpret_cast<const char*>(text.data() + 1), static_cast<std::streamsize>((text.size() - 1) * 2));
    }
    plat::RegSeedError error = plat::SeedRegistryFromFile(path);
    ASSERT_FALSE(error) << error.message;
    plat::unique_hkey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, key.put()));
    EXPECT_EQ(u"\u65E5\u672C", Query(key.get(), u"Name").Text());
    // In a version 5 file, hex(2) bytes are already UTF-16 and are not widened.
    EXPECT_EQ(Utf16Bytes(std::u16string_view(u"%A%\0", 4)), Query(key.get(), u"Path").data) << "UTF-16 bytes kept as they are";
    // A missing file is reported through code as ERROR_FILE_NOT_FOUND rather than as a parse
    // error.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, plat::SeedRegistryFromFile(m_root.Path() + "/none.reg").code);
}

TEST_F(RegSeed, MalformedTextNamesItsLineAndChangesNothing) {
    // line is the 1-based line the error must name. In the continued hex case it is 3, where the
    // value began, and dword:123456789 fails for having nine hex digits.
    struct Case {
        const char* text;
        unsigned line;
    } cases[] = {
        {"", 1},
        {"REGEDIT5\n[HKEY_CURRENT_USER\\A]\n", 1},
        {"REGEDIT4\n\"Orphan\"=\"x\"\n", 2},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"NoClose=\"x\"\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=dword:123456789\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=dword:xyz\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=dword:\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex:0g\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex:100\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex:01,,02\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex(b):01,02\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex(zz):01\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex:01,\\\n  02,\\\n\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"bad \\q escape\"\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"x\" trailing\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=word:1\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\" \"x\"\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\nplain words\n", 3},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A\n", 2},
        {"REGEDIT4\n[HKEY_NOWHERE\\A]\n", 2},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\\\A]\n", 2},
        {"REGEDIT4\n[-HKEY_CURRENT_USER]\n", 2},
        {"REGEDIT4\n[-HKEY_CURRENT_USER\\A]\n\"V\"=\"x\"\n", 3},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex(2):41\n", 3},
    };
    // Every case must fail with ERROR_INVALID_DATA and name its line both in the line field and as
    // "line N" in the message.
    for (const Case& c : cases) {
        plat::RegSeedError error = plat::SeedRegistryUtf8(c.text);
        EXPECT_EQ(LONG(ERROR_INVALID_DATA), error.code) << c.text;
        EXPECT_EQ(c.line, error.line) << c.text << " -> " << error.message;
        EXPECT_NE(std::string::npos, error.message.find("line " + std::to_string(c.line))) << error.message;
    }
    // Several cases have a valid [HKEY_CURRENT_USER\A] line before the faulty one, so A being
    // absent shows that a failed seed writes nothing.
    plat::unique_hkey key;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, key.put()))
        << "the valid key line before the fault was not applied";
}

}  // namespace
