// Tests of the wide C runtime subset: checked copies, numbers and the formatted-output rules.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "win/crt.h"
#include "win/strsafe.h"

namespace {

TEST(Crt, SearchAndCompare) {
    const char16_t* s = u"a\\b\\c";
    EXPECT_EQ(5u, wcslen(s));
    // wcsnlen stops at its limit, giving 3 of the 5 characters.
    EXPECT_EQ(3u, wcsnlen(s, 3));
    EXPECT_EQ(s + 1, wcschr(s, u'\\'));
    EXPECT_EQ(s + 3, wcsrchr(s, u'\\'));
    // Searching for the terminator finds it at index 5, as the C library does.
    EXPECT_EQ(s + 5, wcschr(s, u'\0'));
    EXPECT_EQ(nullptr, wcschr(s, u'z'));
    EXPECT_EQ(s + 2, wcsstr(s, u"b\\"));
    EXPECT_EQ(s, wcsstr(s, u""));
    EXPECT_EQ(nullptr, wcsstr(s, u"c\\"));
    EXPECT_EQ(0, wcscmp(u"abc", u"abc"));
    EXPECT_LT(wcscmp(u"ab", u"abc"), 0);
    EXPECT_EQ(0, wcsncmp(u"abX", u"abY", 2));
    // Case folding covers Latin-1 letters as well as ASCII.
    EXPECT_EQ(0, _wcsicmp(u"Stra\u00C4e", u"STRA\u00E4E"));
    // the runtime compares lower-case forms: '_' (0x5F) sorts before 'a' (0x61)
    EXPECT_LT(_wcsicmp(u"_", u"A"), 0);
    EXPECT_EQ(0, _wcsnicmp(u"ABCx", u"abcy", 3));
    EXPECT_EQ(u'\u00E9', towlower(u'\u00C9'));
    EXPECT_EQ(u'Z', towupper(u'z'));
}

TEST(Crt, CheckedCopies) {
    char16_t buf[6];
    // The size 6 is deduced from the array: five characters and a terminator fit, but six
    // characters do not, and the failed copy leaves an empty string.
    EXPECT_EQ(0, wcscpy_s(buf, u"abcde"));
    EXPECT_EQ(u"abcde", std::u16string(buf));
    EXPECT_EQ(ERANGE, wcscpy_s(buf, u"abcdef"));
    EXPECT_EQ(u'\0', buf[0]);
    EXPECT_EQ(EINVAL, wcscpy_s(nullptr, 6, u"a"));

    EXPECT_EQ(0, wcscpy_s(buf, u"ab"));
    EXPECT_EQ(0, wcscat_s(buf, u"cde"));
    EXPECT_EQ(u"abcde", std::u16string(buf));
    // "abcde" already uses 6 of the 6 slots, so appending one more character fails and empties the
    // buffer.
    EXPECT_EQ(ERANGE, wcscat_s(buf, u"f"));
    EXPECT_EQ(u'\0', buf[0]);
    char16_t unterminated[3] = {u'x', u'y', u'z'};
    // There is no terminator within the three elements, so the call refuses to append.
    EXPECT_EQ(EINVAL, wcscat_s(unterminated, u"a"));

    EXPECT_EQ(0, wcsncpy_s(buf, u"abcdefgh", 3));
    EXPECT_EQ(u"abc", std::u16string(buf));
    // _TRUNCATE copies the five characters that fit and reports STRUNCATE. An explicit count of 6
    // needs 7 slots and fails with ERANGE instead.
    EXPECT_EQ(STRUNCATE, wcsncpy_s(buf, u"abcdefgh", _TRUNCATE));
    EXPECT_EQ(u"abcde", std::u16string(buf));
    EXPECT_EQ(ERANGE, wcsncpy_s(buf, u"abcdefgh", 6));
    EXPECT_EQ(u'\0', buf[0]);

    char16_t mixed[] = u"MiX\u00C9";
    EXPECT_EQ(0, _wcslwr_s(mixed));
    EXPECT_EQ(u"mix\u00E9", std::u16string(mixed));
    EXPECT_EQ(0, _wcsupr_s(mixed));
    EXPECT_EQ(u"MIX\u00C9", std::u16string(mixed));
}

TEST(Crt, NumbersParseAndClampAsWindows) {
    char16_t* end = nullptr;
    const char16_t* s = u"  -123xyz";
    EXPECT_EQ(-123, wcstol(s, &end, 10));
    // Two spaces, the sign and three digits make 6 characters, so end points at the x.
    EXPECT_EQ(s + 6, end);
    EXPECT_EQ(0, wcstol(u"xyz", &end, 10));
    // With no digits, end is set back to the start of the input.
    EXPECT_EQ(0, wcscmp(end, u"xyz"));
    EXPECT_EQ(0x1F, wcstol(u"0x1f", nullptr, 0));
    EXPECT_EQ(0x1F, wcstol(u"0x1f", nullptr, 16));
    // Base 0 reads a leading 0 as octal, so 010 is 8.
    EXPECT_EQ(8, wcstol(u"010", nullptr, 0));
    // long is 32-bit: out of range clamps with ERANGE
    errno = 0;
    // 2147483648 is one above INT32_MAX, so it clamps and sets ERANGE. -2147483648 is exactly
    // INT32_MIN and leaves errno at 0.
    EXPECT_EQ(INT32_MAX, wcstol(u"2147483648", nullptr, 10));
    EXPECT_EQ(ERANGE, errno);
    errno = 0;
    EXPECT_EQ(INT32_MIN, wcstol(u"-2147483648", nullptr, 10));
    EXPECT_EQ(0, errno);
    // -1 is negated into 0xFFFFFFFF. 4294967296 is one past the 32-bit range and clamps to the
    // same value.
    EXPECT_EQ(0xFFFFFFFFu, wcstoul(u"-1", nullptr, 10));
    EXPECT_EQ(0xFFFFFFFFu, wcstoul(u"4294967296", nullptr, 10));
    EXPECT_EQ(INT64_MIN, _wcstoi64(u"-9223372036854775808", nullptr, 10));
    EXPECT_EQ(INT64_MAX, _wcstoi64(u"99999999999999999999999", nullptr, 10));
    EXPECT_EQ(UINT64_MAX, _wcstoui64(u"0xFFFFFFFFFFFFFFFF", nullptr, 16));
    EXPECT_EQ(42, _wtoi(u" 42 "));
    // _wtoi clamps as wcstol does, so the 11-digit value becomes INT32_MAX.
    EXPECT_EQ(INT32_MAX, _wtoi(u"99999999999"));
    EXPECT_EQ(-7, _wtol(u"-7"));

    char16_t buf[12];
    // -2147483647 - 1 spells INT32_MIN without an out-of-range literal. Its 11 characters plus the
    // terminator fill all 12 slots.
    EXPECT_EQ(0, _itow_s(-2147483647 - 1, buf, 12, 10));
    EXPECT_EQ(u"-2147483648", std::u16string(buf));
    EXPECT_EQ(0, _itow_s(-1, buf, 16));
    // A negative value in base 16 prints its 32-bit two's-complement bits.
    EXPECT_EQ(u"ffffffff", std::u16string(buf));
    EXPECT_EQ(0, _ultow_s(255u, buf, 2));
    EXPECT_EQ(u"11111111", std::u16string(buf));
    // "12345" needs 6 slots, but only 5 are given.
    EXPECT_EQ(ERANGE, _itow_s(12345, buf, 5, 10));
    EXPECT_EQ(u'\0', buf[0]);
}

TEST(Crt, FormattedOutputBufferRules) {
    char16_t buf[8];
    EXPECT_EQ(5, swprintf_s(buf, u"%s%d", u"ab", 123));
    EXPECT_EQ(u"ab123", std::u16string(buf));
    // swprintf_s: the whole text or an empty buffer
    errno = 0;
    // "too long!" has 9 characters, more than the 8 slots hold.
    EXPECT_EQ(-1, swprintf_s(buf, 8, u"%s", u"too long!"));
    EXPECT_EQ(u'\0', buf[0]);
    EXPECT_EQ(ERANGE, errno);
    // _snwprintf_s with _TRUNCATE keeps what fits
    EXPECT_EQ(-1, _snwprintf_s(buf, _TRUNCATE, u"%s", u"too long!"));
    // Seven characters plus the terminator fill the eight slots, and -1 still reports the cut.
    EXPECT_EQ(u"too lon", std::u16string(buf));
    // with a count below the buffer size, at most count characters
    EXPECT_EQ(-1, _snwprintf_s(buf, 8, 3, u"%d", 12345));
    EXPECT_EQ(u"123", std::u16string(buf));
    EXPECT_EQ(2, _snwprintf_s(buf, 8, 3, u"%d", 12));
    EXPECT_EQ(-1, _snwprintf_s(buf, 8, 20, u"%d", 123456789));
    EXPECT_EQ(u'\0', buf[0]);
    // %I64d takes a 64-bit argument; 123456789 has 9 digits.
    EXPECT_EQ(9, _scwprintf(u"%I64d", 123456789LL));
    char narrow[8];
    // %S in the narrow function takes a wide string.
    EXPECT_EQ(5, sprintf_s(narrow, "%S-%d", u"ab", 12));
    EXPECT_EQ("ab-12", std::string(narrow));
    EXPECT_EQ(-1, _snprintf_s(narrow, sizeof narrow, _TRUNCATE, "%s", "abcdefghij"));
    EXPECT_EQ("abcdefg", std::string(narrow));
    EXPECT_EQ(3, _scprintf("%03d", 7));
    auto args = plat::MakeFormatArgs(u"x", 5);
    EXPECT_EQ(2, _vscwprintf(u"%s%d", plat::FormatArgs(args)));
    EXPECT_EQ(2, _vsnwprintf_s(buf, 8, _TRUNCATE, u"%s%d", plat::FormatArgs(args)));
}

}  // namespace

namespace {

TEST(StrSafe, CutTerminateAndReport) {
    char16_t buf[6];
    EXPECT_EQ(S_OK, StringCchCopyW(buf, 6, u"abcde"));
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, StringCchCopyW(buf, 6, u"abcdefgh"));
    // Unlike wcscpy_s, the copy that was cut stays in the buffer.
    EXPECT_EQ(u"abcde", std::u16string(buf));
    EXPECT_EQ(S_OK, StringCchCopyNW(buf, 6, u"xyzzy", 2));
    EXPECT_EQ(u"xy", std::u16string(buf));
    EXPECT_EQ(S_OK, StringCchCatW(buf, 6, u"12"));
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, StringCchCatW(buf, 6, u"345"));
    EXPECT_EQ(u"xy123", std::u16string(buf));
    // The terminator of "xy123" is at index 5, outside the first 5 elements.
    EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCchCatW(buf, 5, u"x"));  // not terminated within 5
    EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCchCopyW(buf, 0, u"x"));
    EXPECT_EQ(S_OK, StringCchPrintfW(buf, 6, u"%d-%s", 12, u"ab"));
    EXPECT_EQ(u"12-ab", std::u16string(buf));
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, StringCchPrintfW(buf, 6, u"%d-%s", 123, u"ab"));
    // StringCchPrintfW keeps the cut text: "123-ab" is cut to "123-a".
    EXPECT_EQ(u"123-a", std::u16string(buf));
    size_t length = 99;
    EXPECT_EQ(S_OK, StringCchLengthW(u"abc", 4, &length));
    EXPECT_EQ(3u, length);
    // With a limit of 3, "abc" has no terminator in range, and the length is set to 0 on failure.
    EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCchLengthW(u"abc", 3, &length));
    EXPECT_EQ(0u, length);
}

}  // namespace
