// The response header parser as a pure step: status lines, header lines, name lookup ignoring
// case, chunk-size lines.
#include "iostack/HTTPResponseParser.h"
#include "iostack/IOErrors.h"

#include <gtest/gtest.h>

using namespace QVIOStack;
using P = CHTTPResponseParser;

namespace {

// Clears the map and the status before each call, so a case sees only the headers of its own text,
// and passes the length so that the parser reads exactly the string's bytes.
HRESULT Parse(const std::string& text, LONG& status, HTTPHeaderMap& headers, std::u16string& reason) {
    headers.clear();
    status = 0;
    return P::ParseResponseHeader(text.data(), ULONG(text.size()), status, reason, headers);
}

// Codes from 200 to 599 are taken here, including 505, 506 and 599; 999, 099, a code that is not a
// number, a line that is not a status line, and empty text all fail.
TEST(ResponseParserTest, StatusLines) {
    struct Case {
        const char* text;
        HRESULT result;
        LONG status;
        const char16_t* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", S_OK, 200, u"OK"},
        {"HTTP/1.1 204\r\nA: 1\r\n\r\n", S_OK, 204, u""},  // no reason phrase: A is still a header
        {"HTTP/1.1 505 Version\r\n\r\n", S_OK, 505, u"Version"},
        {"HTTP/1.1 506 Variant\r\n\r\n", S_OK, 506, u"Variant"},
        {"HTTP/1.1 599 Custom\r\n\r\n", S_OK, 599, u"Custom"},
        {"HTTP/1.1 999 Bad\r\n\r\n", Error_Fail, 0, u""},
        {"HTTP/1.1 099 Low\r\n\r\n", Error_Fail, 0, u""},
        {"HTTP/1.1 abc Bad\r\n\r\n", Error_Fail, 0, u""},
        {"garbage\r\n\r\n", Error_Fail, 0, u""},
        {"", Error_Fail, 0, u""},
    };
    // A failing case checks only the result; what the parser left in status and reason is not
    // asserted.
    for (const Case& c : cases) {
        LONG status = 0;
        HTTPHeaderMap headers;
        std::u16string reason;
        EXPECT_EQ(Parse(c.text, status, headers, reason), c.result) << c.text;
        if (c.result != S_OK) continue;
        EXPECT_EQ(status, c.status) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text;
    }
    // The reason-less 204 is parsed again to show that the line after the status line lands in the
    // map as header A rather than being read as a reason phrase.
    LONG status = 0;
    HTTPHeaderMap headers;
    std::u16string reason;
    ASSERT_EQ(Parse("HTTP/1.1 204\r\nA: 1\r\n\r\n", status, headers, reason), S_OK);
    EXPECT_EQ(headers[u"A"], u"1");
}

// One head mixes extra spaces around a value, a line without a colon, a line without a name, tabs,
// an empty value, two Content-Length lines that differ in case and value, and a header with a
// 1500-byte name and a 2000-byte value.
TEST(ResponseParserTest, HeaderLines) {
    std::string longName(1500, 'N');
    std::string longValue(2000, 'v');
    std::string text = "HTTP/1.1 200 OK\r\n"
                       "Transfer-Encoding:  chunked \r\n"
                       "Compact:value\r\n"
                       "no colon here\r\n"
                       ": no name\r\n"
                       "Tabbed:\t x\t\r\n"
                       "Empty:\r\n"
                       "content-length: 1\r\n"
                       "Content-Length: 2\r\n" +
                       longName + ": " + longValue + "\r\n\r\n";
    LONG status = 0;
    HTTPHeaderMap headers;
    std::u16string reason;
    ASSERT_EQ(Parse(text, status, headers, reason), S_OK);
    EXPECT_EQ(headers[u"Transfer-Encoding"], u"chunked");
    EXPECT_EQ(headers[u"Compact"], u"value");
    EXPECT_EQ(headers[u"Tabbed"], u"x");
    EXPECT_EQ(headers[u"Empty"], u"");
    // The six are Transfer-Encoding, Compact, Tabbed, Empty, the merged Content-Length and the
    // long header.
    EXPECT_EQ(headers.size(), 6u);  // the two malformed lines are dropped; one Content-Length entry
    // Two different lengths are both kept, so that neither frames a body.
    ASSERT_NE(P::FindHeader(headers, u"CONTENT-LENGTH"), nullptr);
    // The lookup ignores case, and both values are joined with ", " in the order they came;
    // ParseContentLength refuses such a list (the "3, 5" case below).
    EXPECT_EQ(*P::FindHeader(headers, u"CONTENT-LENGTH"), u"1, 2");
    // The long name is widened byte by byte into a UTF-16 string to look it up.
    const std::u16string* big = P::FindHeader(headers, std::u16string(longName.begin(), longName.end()));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size(), longValue.size());
    // A header text that does not end in CR LF is refused.
    EXPECT_EQ(Parse("HTTP/1.1 200 OK\r\nA: 1", status, headers, reason), Error_Fail);
}

// A chunk size is hex, may have leading spaces and more than eight leading zeros, and stops at
// ';'. A value above 32 bits ("100000000" is 2^32), trailing junk, a space between digits, or no
// digits at all is refused.
TEST(ResponseParserTest, ChunkSizeLines) {
    struct Case {
        const char* line;
        bool ok;
        ULONG size;
    } cases[] = {
        {"5;ext=1", true, 5}, {"1a", true, 26}, {"FFFFFFFF", true, 0xFFFFFFFF}, {"0", true, 0},
        {"zz", false, 0},     {"", false, 0},   {"100000000", false, 0},        {"00000000000010", true, 16},
        {" 5 ;x", true, 5},   {"5zz", false, 0}, {";ext", false, 0},           {"5 6", false, 0},
    };
    for (const Case& c : cases) {
        // Seeded with 99 so that a success which left size unset would show; on failure it is not
        // checked.
        ULONG size = 99;
        EXPECT_EQ(P::ParseChunkSize(c.line, ULONG(strlen(c.line)), size), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.line;
        }
    }
}

// Only plain ASCII decimal digits up to 2147483647 pass, and leading zeros may run past ten
// digits. Signs, spaces, lists, non-ASCII characters and fullwidth digits are refused, and so is
// anything above 0x7FFFFFFF.
TEST(ResponseParserTest, ContentLengthValues) {
    struct Case {
        const char16_t* value;
        bool ok;
        ULONG length;
    } cases[] = {
        {u"0", true, 0},
        {u"5", true, 5},
        {u"2147483647", true, 0x7FFFFFFF},
        {u"2147483648", false, 0},
        {u"4294967295", false, 0},
        {u"-4294967295", false, 0},  // once read as a 1-byte body
        {u"-4294967296", false, 0},  // once read as an empty body
        {u"-1", false, 0},
        {u"+5", false, 0},
        {u"", false, 0},
        {u"5 5", false, 0},
        {u"3, 5", false, 0},
        {u"1\u2030", false, 0},  // once narrowed to "10"
        {u"1\u0130", false, 0},
        {u"\uFF15", false, 0},  // a fullwidth digit
        {u"000000000000000000007", true, 7},
    };
    for (const Case& c : cases) {
        ULONG length = 99;
        EXPECT_EQ(P::ParseContentLength(c.value, length), c.ok);
        if (c.ok) {
            EXPECT_EQ(length, c.length);
        }
    }
}

}  // namespace
