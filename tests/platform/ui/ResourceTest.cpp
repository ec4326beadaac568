// Module resources compiled by qvrc: languages, string look-ups, typed binaries, templates.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>

#include "platform/regseed.h"
#include "tests/platform/ui/ui_test.h"
#include "tests/support/ScopedRoot.h"

namespace {

class ResourceTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
};

// LoadStringW returns the number of characters it copied, and only those are kept, so a missing
// string comes back empty.
std::u16string String(UINT id) {
    WCHAR text[64];
    int n = LoadStringW(nullptr, id, text, 64);
    return std::u16string(text, static_cast<size_t>(n));
}

TEST_F(ResourceTest, StringsComeInTheUsersInterfaceLanguage) {
    // 0x0409 is US English, the interface language before the registry is seeded.
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
    EXPECT_EQ(String(IDS_HELLO), u"Hello");
    EXPECT_EQ(String(IDS_TWO_LINES), u"First line\nSecond \"quoted\" line");
    EXPECT_EQ(String(IDS_LAST_IN_BLOCK), u"Fifteenth");
    EXPECT_EQ(String(IDS_HELLO + 2), u"");  // an empty slot of the block
    EXPECT_EQ(String(9999), u"");          // no such block
    // Seeding MultiUILanguageId under the current user's desktop key switches the interface
    // language to Korean (0x0412) for the look-ups that follow.
    ASSERT_FALSE(plat::SeedRegistryUtf8("REGEDIT4\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"
                                        "\"MultiUILanguageId\"=\"00000412\"\n"));
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0412);
    // The same id now resolves in the Korean string table.
    EXPECT_EQ(String(IDS_HELLO), u"\uC548\uB155\uD558\uC138\uC694");
    // strings are found by block: the Korean block of 96 to 111 has no string 101
    EXPECT_EQ(String(IDS_TWO_LINES), u"");
}

TEST_F(ResourceTest, LoadStringCopiesWithinTheBufferOrHandsOutTheResource) {
    WCHAR small[4];
    // A 4-character buffer takes 3 characters and the terminator, and the return counts only the
    // copied characters.
    EXPECT_EQ(LoadStringW(nullptr, IDS_HELLO, small, 4), 3);
    EXPECT_EQ(std::u16string(small), u"Hel");
    const WCHAR* direct = nullptr;
    // A buffer size of 0 makes LoadStringW store a pointer to the resource's own text in the
    // buffer and return its full length, 5. Table strings carry their length rather than a
    // terminator, so the text is read by length.
    EXPECT_EQ(LoadStringW(nullptr, IDS_HELLO, reinterpret_cast<LPWSTR>(&direct), 0), 5);
    EXPECT_EQ(std::u16string(direct, 5), u"Hello");
}

TEST_F(ResourceTest, FindByExactLanguageTypeAndName) {
    // String tables are stored in blocks of 16 ids, and block n holds the ids from (n - 1) * 16
    // up, so id / 16 + 1 names the Korean block that holds IDS_HELLO.
    HRSRC korean = FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW(IDS_HELLO / 16 + 1), 0x0412);
    EXPECT_NE(korean, nullptr);
    struct Case {
        LPCWSTR type;
        LPCWSTR name;
        WORD language;
        DWORD error;
    } cases[] = {
        {RT_DIALOG, MAKEINTRESOURCEW(IDD_CONTROLS), 0x0412, ERROR_RESOURCE_LANG_NOT_FOUND},
        {RT_STRING, MAKEINTRESOURCEW(4000), 0x0409, ERROR_RESOURCE_NAME_NOT_FOUND},
        {RT_RCDATA, MAKEINTRESOURCEW(1), 0x0409, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {u"GIF", MAKEINTRESOURCEW(IDP_QUADRANTS), 0x0409, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // The error is cleared first, so the code compared can only come from the failed look-up;
        // the cases miss on language, on name and on type.
        SetLastError(0);
        EXPECT_EQ(FindResourceExW(nullptr, c.type, c.name, c.language), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // a module that carries no resources at all
    HMODULE platform = GetModuleHandleW(u"kernel32.dll");
    SetLastError(0);
    // A module with no resources at all gives a different error from a type missing in a module
    // that has some.
    EXPECT_EQ(FindResourceW(platform, MAKEINTRESOURCEW(1), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST_F(ResourceTest, TypedBinariesAreTheFilesBytesFoundByAnySpellingOfTheirType) {
    std::ifstream file(QV_UI_TEST_DIR "/quadrants.png", std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Type names match in any case, and each spelling must give exactly the bytes of the file that
    // the resource was compiled from.
    for (LPCWSTR type : {u"PNG", u"png", u"Png"}) {
        HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(IDP_QUADRANTS), type);
        ASSERT_NE(resource, nullptr);
        ASSERT_EQ(SizeofResource(nullptr, resource), expected.size());
        const void* data = LockResource(LoadResource(nullptr, resource));
        EXPECT_EQ(std::string(static_cast<const char*>(data), expected.size()), expected);
    }
    EXPECT_NE(FindResourceW(nullptr, u"#300", u"PNG"), nullptr);  // a number written as "#300"
    SetLastError(0);
    // The address of a local is not a resource handle, so the size is 0 and an error is set.
    EXPECT_EQ(SizeofResource(nullptr, reinterpret_cast<HRSRC>(&expected)), 0u);  // a stray handle
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

}  // namespace
