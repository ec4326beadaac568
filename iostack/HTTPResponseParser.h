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
    static HRESULT ParseHeader(const char* line, ULONG length, HTTPHeaderMap& headers);
    // Status line and every header line; a malformed header line is dropped.
    static HRESULT ParseResponseHeader(const char* text, ULONG length, LONG& status, std::u16string& reason,
                                       HTTPHeaderMap& headers);
    // The hexadecimal size at the start of a chunk-size line (extensions after ";" ignored; no
    // digits give 0). False when the size does not fit 32 bits.
    static bool ParseChunkSize(const char* line, ULONG length, ULONG& size);

    // Header map helpers with case-insensitive names.
    static const std::u16string* FindHeader(const HTTPHeaderMap& headers, const std::u16string& name);
    // Replaces an entry whose name matches ignoring case (the new spelling is kept).
    static void SetHeader(HTTPHeaderMap& headers, const std::u16string& name, const std::u16string& value);
    static bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b);
    // Code page 1252 bytes to UTF-16.
    static std::u16string FromCp1252(const char* text, size_t length);
};

}  // namespace QVIOStack
