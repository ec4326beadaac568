// Pure parsing steps of an HTTP/1.1 response header and of chunk-size lines.
#include "iostack/HTTPResponseParser.h"

#include "foundation/logging/LogFunction.h"
#include "iostack/IOErrors.h"
#include "iostack/IOStackLog.h"

#include <cstdlib>

namespace QVIOStack {
namespace {

// Parser errors are filed under the client's source name.
QVLogging::CLogSourceFile s_sourceFile(u"HTTPClient");

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// An error line of the parser under the client's log module.
template <class... Args>
void LogParserError(const char16_t* function, int line, const char16_t* format, Args... args) {
    // Opens a fresh function log for each error, under the caller's function name and line.
    QVLogging::CLogFunction log(QVIOStack::HTTPClientLogModule(), &s_sourceFile, function, line);
    log.Log(QVLogging::LOG_ERROR, line, format, args...);
}

// Folds ASCII letters only, so names match without regard to case only for A to Z.
char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

}  // namespace

// Calls MultiByteToWideChar twice with code page 1252: the first call sizes the output and the
// second fills it. Zero length or a failed sizing gives an empty string.
std::u16string CHTTPResponseParser::FromCp1252(const char* text, size_t length) {
    std::u16string out;
    if (length == 0) return out;
    int chars = MultiByteToWideChar(1252, 0, text, int(length), nullptr, 0);
    if (chars <= 0) return out;
    out.resize(size_t(chars));
    MultiByteToWideChar(1252, 0, text, int(length), out.data(), chars);
    return out;
}

bool CHTTPResponseParser::EqualsIgnoringCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// An exact key match wins; otherwise the first key equal when case is ignored, in iteration order,
// is returned. The pointer points into the map and lasts until that entry is changed or erased.
const std::u16string* CHTTPResponseParser::FindHeader(const HTTPHeaderMap& headers, const std::u16string& name) {
    auto exact = headers.find(name);
    if (exact != headers.end()) return &exact->second;
    for (const auto& [key, value] : headers)
        if (EqualsIgnoringCase(key, name)) return &value;
    return nullptr;
}

// Erases other-case spellings of the name before storing, so after "content-type" and then
// "Content-Type" only the second spelling remains, holding the new value.
void CHTTPResponseParser::SetHeader(HTTPHeaderMap& headers, const std::u16string& name, const std::u16string& value) {
    for (auto it = headers.begin(); it != headers.end();) {
        if (EqualsIgnoringCase(it->first, name) && it->first != name) it = headers.erase(it);
        else ++it;
    }
    headers[name] = value;
}

// length covers the line and its CRLF: "Host: a\r\nX" gives 9. Zero bytes succeed with length 0;
// bytes without a CRLF, including a lone final '\r', give Error_Fail.
HRESULT CHTTPResponseParser::FindNextHeaderLen(const char* text, ULONG count, ULONG& length) {
    length = 0;
    if (!text) {
        LogParserError(u"QVIOStack::CHTTPResponseParser::FindNextHeaderLen", __LINE__, u"%s Error_Fail pBuffer is null",
                       u"CHTTPClient::FindNextHeaderLen");
        return Error_Fail;
    }
    if (count == 0) return 0;
    for (ULONG i = 0; i + 1 < count; ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') {
            length = i + 2;
            return 0;
        }
    }
    return Error_Fail;
}

HRESULT CHTTPResponseParser::ParseStatusFromHeader(const char* text, ULONG length, LONG& status,
                                                   std::u16string& reason, ULONG& position) {
    position = 0;
    if (!text || length == 0) {
        LogParserError(u"QVIOStack::CHTTPResponseParser::ParseStatusFromHeader", __LINE__,
                       u"%s Error_Fail pHeader is null or ulHeaderLen is zero", u"CHTTPClient::ParseStatusFromHeader");
        return Error_Fail;
    }
    auto invalid = [&](ULONG at) {
        LogParserError(u"QVIOStack::CHTTPResponseParser::ParseStatusFromHeader", __LINE__,
                       u"%s Error_Fail invalid header ulStatusLen=%d ulHeaderLen=%d",
                       u"CHTTPClient::ParseStatusFromHeader", int(at), int(length));
        return Error_Fail;
    };
    ULONG blank = 0;
    bool found = false;
    // Finds the first blank not followed by another blank. Stopping while i + 4 < length keeps the
    // three code digits and the byte after them inside the buffer.
    for (ULONG i = 0; i + 2 <= length && i + 4 < length; ++i) {
        if (text[i] == ' ' && text[i + 1] != ' ') {
            blank = i;
            found = true;
            break;
        }
    }
    if (!found) return invalid(0);
    char digits[4] = {text[blank + 1], text[blank + 2], text[blank + 3], 0};
    // Only leading digits count: "20x" parses as 20 and non-digits as 0, both below 100 and
    // rejected below.
    long code = std::strtol(digits, nullptr, 10);
    // The reason phrase follows a blank; without one the status line ends right after the code.
    position = text[blank + 4] == ' ' ? blank + 5 : blank + 4;
    // "HTTP/1.1 200 OK\r\n" has its blank at 8, code 200 and position 13; the "OK\r\n" line then
    // sets reason "OK" and position 17. "HTTP/1.1 204\r\n" leaves position 12 and reason
    // unchanged, and ParseResponseHeader steps over the bare CRLF. Fewer than two bytes after
    // position fail.
    if (code < 100 || code > kMaxStatus || position + 2 > length) return invalid(position);
    status = LONG(code);
    ULONG line = 0;
    if (FindNextHeaderLen(text + position, length - position, line) == 0 && line > 2) {
        reason = FromCp1252(text + position, line - 2);
        position += line;
    }
    return 0;
}

// Only the first line of the buffer is read. The name is the bytes before the colon, untrimmed;
// the value is trimmed of blanks on both sides, so "Content-Length:  12 \r\n" stores "12". A
// missing or leading colon fails.
HRESULT CHTTPResponseParser::ParseHeader(const char* line, ULONG length, HTTPHeaderMap& headers) {
    if (!line || length == 0) {
        LogParserError(u"QVIOStack::CHTTPResponseParser::ParseHeader", __LINE__,
                       u"%s Error_Fail pHeader is null or ulHeaderLen is zero", u"CHTTPClient::ParseHeader");
        return Error_Fail;
    }
    std::string_view text(line, length);
    size_t end = text.find("\r\n");
    if (end != std::string_view::npos) text = text.substr(0, end);
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return Error_Fail;
    size_t first = colon + 1;
    size_t last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    std::u16string name = FromCp1252(text.data(), colon);
    std::u16string value = FromCp1252(text.data() + first, last - first);
    // The name's bytes are non-empty here, so an empty result means the code page conversion
    // failed.
    if (name.empty()) return Error_Fail;
    if (EqualsIgnoringCase(name, u"Content-Length")) {
        // A length given twice with different values cannot frame a body: keep both.
        const std::u16string* earlier = FindHeader(headers, name);
        // The lookup ignores case. An earlier "12" and a new "15" store "12, 15", which
        // ParseContentLength rejects, while a repeated "12" stays "12".
        if (earlier && *earlier != value) value = *earlier + u", " + value;
    }
    SetHeader(headers, name, value);
    return 0;
}

// Reads the status line, then each CRLF-ended line while at least two bytes remain. The bare CRLF
// of an empty line is stepped over, and a single trailing byte is ignored. A tail without a CRLF
// fails the whole parse, though the earlier headers are already stored.
HRESULT CHTTPResponseParser::ParseResponseHeader(const char* text, ULONG length, LONG& status,
                                                 std::u16string& reason, HTTPHeaderMap& headers) {
    ULONG position = 0;
    HRESULT hr = ParseStatusFromHeader(text, length, status, reason, position);
    if (FAILED(hr)) return hr;
    while (length - position > 1) {
        ULONG line = 0;
        if (FindNextHeaderLen(text + position, length - position, line) != 0) return Error_Fail;
        // ParseHeader's result is ignored, so a bad line leaves the headers before and after it in
        // place.
        if (line > 2) ParseHeader(text + position, line, headers);  // a malformed line is dropped
        position += line;
    }
    return 0;
}

// Reads hex digits after optional blanks, then optional blanks and either the end or ';' for an
// extension: "1A; x" gives 26 and "  ff  " gives 255, while "", "g" and "10x" fail.
bool CHTTPResponseParser::ParseChunkSize(const char* line, ULONG length, ULONG& size) {
    size = 0;
    ULONG i = 0;
    while (i < length && IsBlank(line[i])) ++i;
    uint64_t value = 0;
    ULONG digits = 0;
    for (; i < length; ++i, ++digits) {
        char c = line[i];
        int digit = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
        if (digit < 0) break;
        value = value * 16 + uint64_t(digit);
        // Checked after each digit, so more than 32 bits fails before the uint64 can wrap; leading
        // zeros do no harm.
        if (value > 0xFFFFFFFFull) return false;
    }
    if (digits == 0) return false;
    while (i < length && IsBlank(line[i])) ++i;
    if (i < length && line[i] != ';') return false;
    size = ULONG(value);
    return true;
}

// Accepts digits only, with no sign or blank: "1024" gives 1024, while "", "+5" and "12, 15" fail.
// The kMaxContentLength bound is checked after every digit.
bool CHTTPResponseParser::ParseContentLength(const std::u16string& value, ULONG& length) {
    length = 0;
    if (value.empty()) return false;
    uint64_t number = 0;
    for (char16_t c : value) {
        if (c < u'0' || c > u'9') return false;
        number = number * 10 + uint64_t(c - u'0');
        if (number > kMaxContentLength) return false;
    }
    length = ULONG(number);
    return true;
}

}  // namespace QVIOStack
