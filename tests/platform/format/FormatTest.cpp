// Tests of the printf-style formatter: conversions, flags, the wide/narrow swap, markers, buffers.
#include <gtest/gtest.h>

#include <string>

#include "platform/format.h"

using plat::Format;

namespace {

// Each actual string is formatted when the array is built, so every Format call runs before the
// first comparison.
struct Case {
    const char16_t* expected;
    std::u16string actual;
};

// In a wide format, %s takes a wide string and %S a narrow one, and a bad or missing argument
// produces a marker such as "<%d:bad-arg>" in place of the conversion.
TEST(Format, WideConversionsFollowTheWindowsRuntime) {
    // Exists only so %n has an address to receive; the formatter refuses %n and writes a marker
    // instead.
    int local = 0;
    // A typed null wide string prints "(null)". Precision cuts that text too, so %.3s with nullptr
    // gives "(nu".
    const char16_t* nullWide = nullptr;
    const Case cases[] = {
        {u"plain", Format(u"plain")},
        {u"100%", Format(u"100%%")},
        {u"42 -7 42", Format(u"%d %i %u", 42, -7, 42u)},
        {u"4294967295", Format(u"%u", -1)},
        {u"ff FF 0xff 0XFF 17 017", Format(u"%x %X %#x %#X %o %#o", 255, 255, 255, 255, 15, 15)},
        {u"[   42][42   ][00042][+42][ 42][-0042]", Format(u"[%5d][%-5d][%05d][%+d][% d][%05d]", 42, 42, 42, 42, 42, -42)},
        {u"[  007][007][]", Format(u"[%5.3d][%.3d][%.0d]", 7, 7, 0)},
        {u"[   42]", Format(u"[%*d]", 5, 42)},
        {u"[42   ]", Format(u"[%*d]", -5, 42)},
        {u"[ab]", Format(u"[%.*s]", 2, u"abc")},
        {u"0000000042", Format(u"%10.10I64d", 42LL)},
        {u"(000012 ms) ", Format(u"(%6.6I64d ms) ", 12LL)},
        {u"-9223372036854775808", Format(u"%I64d", INT64_MIN)},
        {u"18446744073709551615 ffffffffffffffff", Format(u"%I64u %I64x", UINT64_MAX, UINT64_MAX)},
        {u"123456789012 123456789012", Format(u"%lld %llu", 123456789012LL, 123456789012ULL)},
        {u"{tid: 0x00AB} ", Format(u"{tid: 0x%04X} ", 0xAB)},
        {u"[Err: 0x83E8F4FE] ", Format(u"[Err: 0x%08X] ", 0x83E8F4FEu)},
        {u"[1234] ", Format(u"[%ld] ", 1234)},
        // %ld is 32-bit; a 64-bit value given to a 32-bit conversion keeps its low half (as on x64)
        {u"-1 1", Format(u"%ld %d", static_cast<long long>(0xFFFFFFFF), static_cast<long long>(0x100000001))},
        {u"-1 65535 -1 255", Format(u"%hd %hu %hhd %hhu", 0xFFFF, -1, 0xFF, -1)},
        {u"7 7 7", Format(u"%Iu %zu %I32d", size_t{7}, size_t{7}, 7)},
        {u"wide narrow", Format(u"%s %S", u"wide", "narrow")},
        {u"wide narrow", Format(u"%ls %hs", u"wide", "narrow")},
        {u"wide", Format(u"%s", std::u16string(u"wide"))},
        {u"[  abc][abc  ][ab]", Format(u"[%5s][%-5s][%.2s]", u"abc", u"abc", u"abc")},
        {u"(null) (null) (nu", Format(u"%s %S %.3s", nullWide, static_cast<const char*>(nullptr), nullptr)},
        {u"x y Z \u20AC", Format(u"%c %C %lc %hc", u'x', 'y', u'Z', '\x80')},
        {u"[  x]", Format(u"[%3c]", u'x')},
        {u"\u20AC\u00E9", Format(u"%S", "\x80\xE9")},
        {u"0000000000001234", Format(u"%p", reinterpret_cast<void*>(0x1234))},
        {u"0000000000000000", Format(u"%p", nullptr)},
        {u"1.500000 1.50 2.5e+00 1.5 0x1p+0", Format(u"%f %.2f %.1e %g %a", 1.5, 1.5, 2.5, 1.5, 1.0)},
        {u"[  1.5][1.5  ][001.5][+1.5]", Format(u"[%5.1f][%-5.1f][%05.1f][%+.1f]", 1.5, 1.5, 1.5, 1.5)},
        {u"3.0", Format(u"%.1f", 3.0f)},
        {u"1", Format(u"%d", true)},
        {u"65", Format(u"%d", 'A')},
        {u"extra ignored 1", Format(u"extra ignored %d", 1, 2, u"three")},
        // markers instead of undefined behaviour
        {u"<%d:bad-arg>", Format(u"%d", u"text")},
        {u"<%s:bad-arg>", Format(u"%s", 42)},
        {u"<%s:bad-arg>", Format(u"%s", "narrow given to wide")},
        {u"<%S:bad-arg>", Format(u"%S", u"wide given to narrow")},
        {u"<%08X:bad-arg> 5", Format(u"%08X %d", 1.5, 5)},
        {u"<%f:bad-arg>", Format(u"%f", 3)},
        {u"1 <%d:missing-arg>", Format(u"%d %d", 1)},
        {u"<%n:refused>", Format(u"%n", &local)},
        {u"<%q:bad-format>", Format(u"%q", 1)},
        {u"end <%:bad-format>", Format(u"end %")},
        {u"<%5.2:bad-format>", Format(u"%5.2")},
        {u"<%*d:bad-arg>", Format(u"%*d", u"w", 1)},
    };
    // The expected text is turned into a u16string so EXPECT_EQ compares contents, not pointers.
    for (const auto& c : cases) EXPECT_EQ(std::u16string(c.expected), c.actual);
}

// In a narrow format the meanings of %s and %S swap, while %hs and %ls keep a fixed width whatever
// the format's width; %C likewise takes a wide character here.
TEST(Format, NarrowFormatsSwapTheStringConversions) {
    EXPECT_EQ("narrow wide", Format("%s %S", "narrow", u"wide"));
    EXPECT_EQ("narrow wide", Format("%hs %ls", "narrow", u"wide"));
    EXPECT_EQ("a b", Format("%c %C", 'a', u'b'));
    // wide text goes through code page 1252; what it lacks becomes '?'
    EXPECT_EQ("\x80\xE9?", Format("%S", u"\u20AC\u00E9\u4E2D"));
    EXPECT_EQ("<%s:bad-arg>", Format("%s", u"wide"));
    // Width, sign and the # flag behave as in wide formats: "-12" padded to 5 gives two leading
    // spaces, and 31 with # gives "0x1f".
    EXPECT_EQ("  -12|0x1f", Format("%5d|%#x", -12, 31));
}

TEST(Format, LongOutputsAndAppend) {
    std::u16string big(5000, u'x');
    // The result is longer than any small buffer: one "<", 5000 x's and ">7" make 5003 units.
    std::u16string out = Format(u"<%s>%d", big, 7);
    ASSERT_EQ(5003u, out.size());
    EXPECT_EQ(u"<", out.substr(0, 1));
    EXPECT_EQ(u">7", out.substr(5001));
    // A width of 301 on one digit gives 300 spaces and then "1".
    EXPECT_EQ(std::u16string(300, u' ') + u"1", Format(u"%301d", 1));

    std::u16string s = u"head:";
    // The argument pack is built once and viewed through FormatArgs for each call, so the append
    // and the count below use the same values.
    auto args = plat::MakeFormatArgs(5, u"x");
    // Appends after the text already in s rather than replacing it.
    plat::VFormatAppend(s, u"%d%s", plat::FormatArgs(args));
    EXPECT_EQ(u"head:5x", s);
    // VFormatCount only measures: "%d%s" with 5 and "x" gives "5x", 2 units, and 2 + 5 = 7.
    EXPECT_EQ(7, plat::VFormatCount(u"%d%s", plat::FormatArgs(args)) + 5);
}

// The return value is the length without the terminator when the text fits, and -1 when it is cut;
// a buffer of at least one unit always ends with a terminator.
TEST(Format, BufferTruncatesAndAlwaysTerminates) {
    auto args = plat::MakeFormatArgs(12345);
    char16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(5, plat::VFormatBuffer(buf, 8, u"%d", plat::FormatArgs(args)));
    EXPECT_EQ(u"12345", std::u16string(buf));
    // exactly full: 5 characters need 6 units
    EXPECT_EQ(-1, plat::VFormatBuffer(buf, 5, u"%d", plat::FormatArgs(args)));
    EXPECT_EQ(u"1234", std::u16string(buf));
    // Six units fit five digits and the terminator, so nothing is cut.
    EXPECT_EQ(5, plat::VFormatBuffer(buf, 6, u"%d", plat::FormatArgs(args)));
    // One unit holds only the terminator, so buf becomes an empty string.
    EXPECT_EQ(-1, plat::VFormatBuffer(buf, 1, u"%d", plat::FormatArgs(args)));
    EXPECT_EQ(u'\0', buf[0]);
    EXPECT_EQ(-1, plat::VFormatBuffer(buf, 0, u"%d", plat::FormatArgs(args)));
    // padding larger than the buffer is cut, never written past the end
    char small[4] = {'#', '#', '#', '#'};
    // With size 3, the 100-wide padding is cut to two spaces and a terminator, and small[3] keeps
    // its '#'.
    EXPECT_EQ(-1, plat::VFormatBuffer(small, 3, "%100s", plat::FormatArgs(plat::MakeFormatArgs("x"))));
    EXPECT_EQ("  ", std::string(small));
    EXPECT_EQ('#', small[3]);
}

}  // namespace
