// Pure parsing steps of an HTTP/1.1 response header and of chunk-size lines, apart from the I/O.
#pragma once

#include "iostack/HTTPTypes.h"

namespace QVIOStack {

// Static routines without state: reentrant. Header names are matched ignoring letter case
// (FindHeader, SetHeader) while the map keeps each name as it was received.
class CHTTPResponseParser {
public:
    // The largest status code accepted.
    static constexpr LONG kMaxStatus = 599;

    // The length of the line at the start of `text` including its CR LF. Error_Fail for null text
    // or when no CR LF lies within `count` bytes; a count of 0 gives 0 with length 0.
    static HRESULT FindNextHeaderLen(const char* text, ULONG count, ULONG& length);
    // The status line: code (100 to 599) and reason phrase; `position` moves to the first header
    // line (or onto the CR LF of an empty reason line).
    static HRESULT ParseStatusFromHeader(const char* text, ULONG length, LONG& status, std::u16string& reason,
                                         ULONG& position);
    // One "name: value" line (CR LF optional): blanks around the value are dropped, and a blank
    // after the colon is not needed. Error_Fail for a line without ":" or with an empty name.
    // A repeated name keeps the last value, except "Content-Length": a repeat with another value
    // keeps both, joined by ", ", so that the length reads as malformed (ParseContentLength).
    static HRESULT ParseHeader(const char* line, ULONG length, HTTPHeaderMap& headers);
    // Status line and every header line; a malformed header line is dropped.
    static HRESULT ParseResponseHeader(const char* text, ULONG length, LONG& status, std::u16string& reason,
                                       HTTPHeaderMap& headers);
    // The hexadecimal size at the start of a chunk-size line: blanks, at least one hex digit,
    // blanks, then the end or a chunk extension after ";" (ignored). False for a line without
    // leading hex digits, with anything else after them, or a size that does not fit 32 bits.
    static bool ParseChunkSize(const char* line, ULONG length, ULONG& size);

    // The largest Content-Length accepted.
    static constexpr ULONG kMaxContentLength = 0x7FFFFFFF;
    // A "Content-Length" value: plain ASCII decimal digits (at least one) up to kMaxContentLength.
    // False for anything else (a sign, a blank inside, a character outside ASCII, a list).
    static bool ParseContentLength(const std::u16string& value, ULONG& length);

    // Header map helpers with case-insensitive names.
    static const std::u16string* FindHeader(const HTTPHeaderMap& headers, const std::u16string& name);
    // Replaces an entry whose name matches ignoring case (the new spelling is kept).
    static void SetHeader(HTTPHeaderMap& headers, const std::u16string& name, const std::u16string& value);
    static bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b);
    // Code page 1252 bytes to UTF-16.
    static std::u16string FromCp1252(const char* text, size_t length);
};

}  // namespace QVIOStack
