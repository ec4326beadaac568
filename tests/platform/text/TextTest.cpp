// Tests of the UTF-8/UTF-16/1252 conversions, case mapping and the Windows string functions.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/text.h"
#include "win/text.h"

namespace {

TEST(Utf, RoundTripsEveryPlane) {
    // The text has characters of one, two and three UTF-8 bytes, plus one outside the BMP that
    // needs a surrogate pair in UTF-16 and four bytes in UTF-8.
    const std::u16string text = u"A\u00E9\u20AC\U0001F600z";
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    EXPECT_EQ(utf8, plat::Utf16ToUtf8(text));
    EXPECT_EQ(text, plat::Utf8ToUtf16(utf8));
}

TEST(Utf, InvalidInputBecomesReplacementWithoutOverread) {
    struct {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\x80", u"\uFFFD"},                    // stray continuation
        {"a\xC3", u"a\uFFFD"},                  // cut at the end
        {"\xE2\x82", u"\uFFFD"},                // truncated 3-byte form is one replacement
        {"\xE2\x82z", u"\uFFFDz"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong 3-byte
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xFF", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        bool replaced = false;
        // copy into an exact-size heap block so that the sanitizer sees any overread
        std::string exact(c.in);
        EXPECT_EQ(c.out, plat::Utf8ToUtf16(std::string_view(exact.data(), exact.size()), &replaced)) << c.in;
        // Every case must report through the flag that it replaced something.
        EXPECT_TRUE(replaced);
    }
    bool replaced = false;
    // A lone high surrogate and a lone low surrogate around 'a' each become the three-byte
    // replacement sequence.
    EXPECT_EQ("\xEF\xBF\xBD" "a\xEF\xBF\xBD", plat::Utf16ToUtf8(std::u16string(u"\xD800" u"a") + u'\xDC00', &replaced));
    EXPECT_TRUE(replaced);
}

TEST(Cp1252, TableEdges) {
    // Bytes 0x80-0x9F map to printable characters rather than C1 controls.
    EXPECT_EQ(u'\u20AC', plat::Cp1252ToUtf16(0x80));
    EXPECT_EQ(u'\u0178', plat::Cp1252ToUtf16(0x9F));
    EXPECT_EQ(u'\u2122', plat::Cp1252ToUtf16(0x99));
    // The five bytes that 1252 leaves undefined map to the code point of the same value and back
    // again.
    for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        EXPECT_EQ(char16_t(undefined), plat::Cp1252ToUtf16(undefined));
        EXPECT_EQ(undefined, plat::Utf16ToCp1252(char16_t(undefined)));
    }
    EXPECT_EQ(u'\u00A0', plat::Cp1252ToUtf16(0xA0));
    EXPECT_EQ(u'\u00FF', plat::Cp1252ToUtf16(0xFF));
    // every byte survives the round trip
    for (int b = 0; b < 256; ++b) EXPECT_EQ(b, plat::Utf16ToCp1252(plat::Cp1252ToUtf16(static_cast<unsigned char>(b))));
    // C1 controls that 1252 replaced by printable characters have no byte
    EXPECT_EQ(-1, plat::Utf16ToCp1252(u'\u0080'));
    // U+0100 is just past Latin-1 and has no byte in 1252.
    EXPECT_EQ(-1, plat::Utf16ToCp1252(u'\u0100'));
    bool used = false;
    // Unmappable characters become '?'. The surrogate pair counts as one character, so four
    // characters give four bytes.
    EXPECT_EQ("a?\x80?", plat::Utf16ToCp1252(u"a\u4E2D\u20AC\U0001F600", &used));
    EXPECT_TRUE(used);
}

TEST(Case, LatinRangesAndCompare) {
    // The pairs span ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic. U+00FF goes up to
    // U+0178, outside Latin-1.
    EXPECT_EQ(u"abc\u00E9\u00FE\u00FF\u0101\u013A\u017E\u03B1\u0430\u0451", plat::ToLower(u"ABC\u00C9\u00DE\u0178\u0100\u0139\u017D\u0391\u0410\u0401"));
    EXPECT_EQ(u"ABC\u00C9\u00DE\u0178\u0100\u0139\u017D\u0391\u0410\u0401", plat::ToUpper(u"abc\u00E9\u00FE\u00FF\u0101\u013A\u017E\u03B1\u0430\u0451"));
    // characters without a simple pair keep their value
    for (char16_t c : {u'\u00D7', u'\u00F7', u'\u00DF', u'\u0130', u'\u0131', u'\u0138', u'\u0149', u'\u017F', u'1', u'_'}) {
        EXPECT_EQ(c, plat::ToLower(c));
        EXPECT_EQ(c, plat::ToUpper(c));
    }
    // U+00DF is unchanged by both mappings, so it compares equal only to itself.
    EXPECT_TRUE(plat::EqualsNoCase(u"Stra\u00DFe \u00C4", u"STRA\u00DFE \u00E4"));
    EXPECT_LT(plat::CompareNoCase(u"abc", u"ABD"), 0);
    // A shorter prefix sorts first.
    EXPECT_LT(plat::CompareNoCase(u"ab", u"ABC"), 0);
}

TEST(WindowsText, StringFunctions) {
    // A null pointer counts as an empty string.
    EXPECT_EQ(0, lstrlenW(nullptr));
    EXPECT_EQ(3, lstrlenW(u"abc"));
    EXPECT_EQ(2, lstrlenA("ab"));
    EXPECT_EQ(0, lstrcmpiW(u"Hello", u"hELLO"));
    EXPECT_GT(lstrcmpW(u"b", u"a"), 0);
    EXPECT_LT(lstrcmpW(u"a", u"ab"), 0);
    WCHAR buf[4] = {u'#', u'#', u'#', u'#'};
    // The limit includes the terminator, so 4 copies three characters, and the call returns the
    // destination.
    EXPECT_EQ(buf, lstrcpynW(buf, u"abcdef", 4));
    EXPECT_EQ(u"abc", std::u16string(buf));
    WCHAR text[] = u"MiXeD";
    EXPECT_EQ(u"mixed", std::u16string(CharLowerW(text)));
    EXPECT_EQ(u"MIXED", std::u16string(CharUpperW(text)));
    // A pointer value whose high bits are zero is treated as one character and returned lowered in
    // the same form.
    EXPECT_EQ(reinterpret_cast<LPWSTR>(uintptr_t{u'q'}), CharLowerW(reinterpret_cast<LPWSTR>(uintptr_t{u'Q'})));
    // Only the first two characters are lowered; the rest keep the upper case from the call
    // before.
    EXPECT_EQ(2u, CharLowerBuffW(text, 2));
    EXPECT_EQ(u"miXED", std::u16string(text));
    // The final TRUE ignores case, and -1 means the string runs to its terminator.
    EXPECT_EQ(CSTR_EQUAL, CompareStringOrdinal(u"abc", -1, u"ABC", 3, TRUE));
    EXPECT_EQ(CSTR_GREATER_THAN, CompareStringOrdinal(u"abc", -1, u"ABC", 3, FALSE));
    // ignoring case folds to upper case: '_' (0x5F) sorts after 'A'
    EXPECT_EQ(CSTR_GREATER_THAN, CompareStringOrdinal(u"_", -1, u"a", -1, TRUE));
    // Only the first two characters are compared.
    EXPECT_EQ(CSTR_EQUAL, CompareStringOrdinal(u"abX", 2, u"abY", 2, FALSE));
}

TEST(WindowsText, MultiByteToWideCharBufferRules) {
    // -1 counts the terminator; size 0 asks for the size
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "a\xC3\xA9z", -1, nullptr, 0));
    WCHAR out[8];
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "a\xC3\xA9z", -1, out, 8));
    EXPECT_EQ(u"a\u00E9z", std::u16string(out));
    // CP_ACP converts through the 1252 table.
    EXPECT_EQ(2, MultiByteToWideChar(CP_ACP, 0, "\x80\x9F", 2, out, 8));
    EXPECT_EQ(u'\u20AC', out[0]);
    EXPECT_EQ(u'\u0178', out[1]);
    // Code page 28591 maps 0x80 straight to U+0080, unlike 1252.
    EXPECT_EQ(1, MultiByteToWideChar(28591, 0, "\x80", 1, out, 8));
    EXPECT_EQ(u'\u0080', out[0]);

    SetLastError(0);
    // "abcd" with its terminator needs 5 slots, one more than the 4 given.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, out, 4));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // MB_ERR_INVALID_CHARS makes an invalid byte fail the whole call; without the flag, the byte
    // becomes U+FFFD.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 8));
    EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
    EXPECT_EQ(2, MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, out, 8));
    EXPECT_EQ(u'\uFFFD', out[1]);
    // A source length of 0 is rejected rather than treated as empty.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 0, out, 8));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // Code page 932 is rejected with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(0, MultiByteToWideChar(932, 0, "abc", 3, out, 8));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(WindowsText, WideCharToMultiByteBufferRules) {
    // 'a' takes one byte, U+20AC three and the terminator one, making 5.
    EXPECT_EQ(5, WideCharToMultiByte(CP_UTF8, 0, u"a\u20AC", -1, nullptr, 0, nullptr, nullptr));
    char out[8];
    EXPECT_EQ(5, WideCharToMultiByte(CP_UTF8, 0, u"a\u20AC", -1, out, 8, nullptr, nullptr));
    EXPECT_EQ("a\xE2\x82\xAC", std::string(out));
    BOOL used = FALSE;
    // a surrogate pair is one character and takes one default character
    EXPECT_EQ(3, WideCharToMultiByte(1252, 0, u"\u20AC\u4E2D\U0001F600", 4, out, 8, "*", &used));
    // Four UTF-16 units give three bytes: the euro's byte and one '*' each for the CJK character
    // and the pair.
    EXPECT_EQ("\x80**", std::string(out, 3));
    EXPECT_TRUE(used);
    SetLastError(0);
    // Six characters plus the terminator need 7 bytes, but only 6 are given.
    EXPECT_EQ(0, WideCharToMultiByte(CP_ACP, 0, u"abcdef", -1, out, 6, nullptr, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // UTF-8 takes no default character
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, nullptr, &used));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    const WCHAR lone[] = {u'a', 0xD800, 0};
    // With WC_ERR_INVALID_CHARS, a lone high surrogate fails the call.
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, out, 8, nullptr, nullptr));
    EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
}

}  // namespace
