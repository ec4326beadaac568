// Text helpers: host and port, IPv6 literals, GUID texts, replacing, prefixes and suffixes.
#include "foundation/utils/StringUtils.h"

#include <gtest/gtest.h>

using QVUtils::CStringUtils;

namespace {

// Narrows one code unit at a time, used only to label failing cases in messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A bare name without a port fails, while a dotted IPv4 address or an unbracketed IPv6 literal is
// accepted as the host with an empty port. Brackets mark an IPv6 literal, so its colons are not
// read as the port separator and a zone suffix such as %4 stays in the host; an unclosed bracket
// fails.
TEST(StringUtilsTest, SplitHostAndPort) {
    struct {
        std::u16string address;
        bool ok;
        std::u16string host, port;
    } cases[] = {
        {u"printer:8080", true, u"printer", u"8080"},
        {u"printer", false, u"", u""},
        {u"192.168.1.20", true, u"192.168.1.20", u""},
        {u"192.168.1.20:631", true, u"192.168.1.20", u"631"},
        {u"scanner.local:80", true, u"scanner.local", u"80"},
        {u"[fe80::1]:8080", true, u"fe80::1", u"8080"},
        {u"[fe80::1%4]:443", true, u"fe80::1%4", u"443"},
        {u"[fe80::1]", true, u"fe80::1", u""},
        {u"[fe80::1", false, u"", u""},
        {u"fe80::1", true, u"fe80::1", u""},
        {u"::ffff:10.0.0.1", true, u"::ffff:10.0.0.1", u""},
    };
    for (const auto& c : cases) {
        // Both outputs start as "old", so a successful split is shown to overwrite them, even when
        // the port is empty.
        std::u16string host = u"old", port = u"old";
        EXPECT_EQ(CStringUtils::SplitHostAndPort(c.address, host, port), c.ok) << Narrow(c.address);
        // On failure the outputs are not checked, so these cases leave their content open.
        if (c.ok) {
            EXPECT_EQ(host, c.host) << Narrow(c.address);
            EXPECT_EQ(port, c.port) << Narrow(c.address);
        }
    }
}

// Accepted forms are the compressed form, all eight groups, a numeric zone index, a prefix length
// and a dotted IPv4 tail. Rejected forms are a named zone, two "::", nine groups, a single colon,
// an IPv4 tail with too few or too many parts or an empty part, and a non-hex digit.
TEST(StringUtilsTest, IsIPv6Address) {
    struct {
        std::u16string text;
        bool expected;
    } cases[] = {
        {u"::1", true},
        {u"fe80::1", true},
        {u"2001:db8:0:0:0:0:2:1", true},
        {u"2001:db8::2:1%12", true},
        {u"fe80::1/64", true},
        {u"::ffff:192.168.1.1", true},
        {u"", false},
        {u"192.168.1.1", false},
        {u"fe80::1%eth0", false},
        {u"1::2::3", false},
        {u"1:2:3:4:5:6:7:8:9", false},
        {u"fe80:1", false},
        {u"::ffff:192.168.1", false},
        {u"::ffff:192.168.1.1.1", false},
        {u"::ffff:192..168.1", false},
        {u"fg80::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CStringUtils::IsIPv6Address(c.text), c.expected) << Narrow(c.text);
}

// Parsing ignores case, but GuidToString writes upper case, so only the upper-case text survives a
// round trip unchanged.
TEST(StringUtilsTest, GuidTextsRoundTrip) {
    const std::u16string text = u"{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";
    GUID guid{};
    ASSERT_TRUE(CStringUtils::StringToGuid(text, guid));
    // Data1 takes the first eight digits as one number and Data4[7] takes the last two, which
    // checks both the field order and the value order.
    EXPECT_EQ(guid.Data1, 0x28D78FADu);
    EXPECT_EQ(guid.Data2, 0x5A12);
    EXPECT_EQ(guid.Data4[7], 0xC2);
    std::u16string back;
    EXPECT_TRUE(CStringUtils::GuidToString(guid, back));
    EXPECT_EQ(back, text);
    GUID lower{};
    EXPECT_TRUE(CStringUtils::StringToGuid(u"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", lower));
    EXPECT_TRUE(IsEqualGUID(lower, guid));
    // Rejected inputs are an empty text, a text without braces, one two digits short, one missing
    // a hyphen, and one with non-hex characters.
    for (const char16_t* bad : {u"", u"28D78FAD-5A12-11D1-AE5B-0000F803A8C2", u"{28D78FAD-5A12-11D1-AE5B-0000F803A8}",
                                u"{28D78FAD-5A12-11D1-AE5B0000F803A8C2}", u"{XXD78FAD-5A12-11D1-AE5B-0000F803A8C2}"})
        EXPECT_FALSE(CStringUtils::StringToGuid(bad, guid)) << Narrow(bad);
}

TEST(StringUtilsTest, ReplaceStartsWithEndsWith) {
    EXPECT_EQ(CStringUtils::Replace(u"C:\\a\\b\\c", u"\\", u"#"), u"C:#a#b#c");
    // The text produced by a replacement is not searched again, so "aaaa" gives "aa" rather than
    // "a".
    EXPECT_EQ(CStringUtils::Replace(u"aaaa", u"aa", u"a"), u"aa");  // matches do not overlap
    // An empty pattern leaves the text unchanged, and an empty source stays empty.
    EXPECT_EQ(CStringUtils::Replace(u"abc", u"", u"x"), u"abc");
    EXPECT_EQ(CStringUtils::Replace(u"", u"a", u"x"), u"");
    // StartsWith is case-sensitive and false when the prefix is longer than the text; EndsWith
    // likewise needs the whole suffix to be present.
    EXPECT_TRUE(CStringUtils::StartsWith(u"Global\\x", u"Global\\"));
    EXPECT_FALSE(CStringUtils::StartsWith(u"global\\x", u"Global\\"));
    EXPECT_FALSE(CStringUtils::StartsWith(u"ab", u"abc"));
    EXPECT_TRUE(CStringUtils::EndsWith(u"file.ini", u".ini"));
    EXPECT_FALSE(CStringUtils::EndsWith(u"ini", u".ini"));
    // IsHexDigit accepts letters in either case, but only up to f.
    EXPECT_TRUE(CStringUtils::IsHexDigit(u'f') && CStringUtils::IsHexDigit(u'A') && !CStringUtils::IsHexDigit(u'g'));
}

}  // namespace
