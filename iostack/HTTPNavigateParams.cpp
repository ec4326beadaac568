// The parameters of one HTTP exchange: header text, client nonce, nonce count, method text.
#include "iostack/HTTPNavigateParams.h"

#include "foundation/logging/LogFunction.h"
#include "iostack/IOStackLog.h"
#include "platform/format.h"

#include <random>

namespace QVIOStack {
namespace {

QVLogging::CLogSourceFile s_sourceFile(u"HTTPNavigateParams");

// Only space and tab count as blank; they are the characters skipped between a header's colon and
// its value.
bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

}  // namespace

CHTTPNavigateParams::CHTTPNavigateParams() = default;
CHTTPNavigateParams::~CHTTPNavigateParams() = default;

// Rebuilds the text from m_headers on every call as "name: value\r\n" per entry, in the map's
// iteration order: {Accept: x} gives "Accept: x\r\n", and an empty map gives an empty string. The
// returned pointer stays valid until the next call or the end of the object.
const WCHAR* CHTTPNavigateParams::GetExtraHeaders() {
    m_extraHeaderText.clear();
    for (const auto& [name, value] : m_headers) {
        m_extraHeaderText += name;
        m_extraHeaderText += u": ";
        m_extraHeaderText += value;
        m_extraHeaderText += u"\r\n";
    }
    return m_extraHeaderText.c_str();
}

// A null or empty text clears every header. Otherwise parsed lines are merged into the existing
// map, and a repeated name keeps its last value. "Accept:  x\r\nbad\r\nA:b" yields Accept=x and
// A=b; blanks after the colon are dropped, trailing ones are kept.
void CHTTPNavigateParams::SetExtraHeaders(const WCHAR* text) {
    QVLogging::CLogFunction log(HTTPClientLogModule(), &s_sourceFile,
                                u"QVIOStack::CHTTPNavigateParams::SetExtraHeaders", __LINE__);
    if (!text || !*text) {
        m_headers.clear();
        return;
    }
    // Line by line; a line without ":" names no header and is skipped.
    std::u16string copy(text);
    size_t start = 0;
    while (start < copy.size()) {
        size_t end = copy.find(u"\r\n", start);
        if (end == std::u16string::npos) end = copy.size();
        std::u16string_view line(copy.data() + start, end - start);
        size_t colon = line.find(u':');
        if (colon != std::u16string_view::npos) {
            size_t valueStart = colon + 1;
            while (valueStart < line.size() && IsBlank(line[valueStart])) ++valueStart;
            m_headers[std::u16string(line.substr(0, colon))] = std::u16string(line.substr(valueStart));
        }
        // Steps past the CRLF. For a final line without one, end is the size, so start passes it
        // and the loop ends.
        start = end + 2;
    }
}

const WCHAR* CHTTPNavigateParams::GetExtraHeader(const std::u16string& name) {
    auto it = m_headers.find(name);
    return it == m_headers.end() ? nullptr : it->second.c_str();
}

void CHTTPNavigateParams::AddExtraHeader(const std::u16string& name, const std::u16string& value) {
    m_headers[name] = value;
}

ULONG CHTTPNavigateParams::GetDataLength(bool* lengthUnknown) {
    if (lengthUnknown) *lengthUnknown = m_dataLengthUnknown;
    return m_dataLength;
}

void CHTTPNavigateParams::SetDataLength(ULONG length, bool lengthUnknown) {
    m_dataLength = length;
    m_dataLengthUnknown = lengthUnknown;
}

const WCHAR* CHTTPNavigateParams::GetCNonce() {
    if (m_cnonce.empty()) {
        // A client nonce the server cannot predict (the tick count would be guessable).
        std::random_device random;
        // random() yields an unsigned int, so two draws fill the high and low halves of the 64-bit
        // value.
        uint64_t value = (uint64_t(random()) << 32) | random();
        if (value == 0) value = 1;
        // Unpadded lower-case hexadecimal: 0x1a2b becomes "1a2b".
        m_cnonce = plat::Format(u"%I64x", value);
    }
    return m_cnonce.c_str();
}

// Counts from 1 after a reset: the first call gives "00000001" and the 255th gives "000000ff". The
// text is eight zero-padded hexadecimal digits, kept in m_nonceCountText until the next increment
// or reset.
const WCHAR* CHTTPNavigateParams::IncrNonceCount() {
    ++m_nonceCount;
    m_nonceCountText = plat::Format(u"%08lx", m_nonceCount);
    return m_nonceCountText.c_str();
}

// The next IncrNonceCount returns "00000001" again; the cnonce is left as it is.
void CHTTPNavigateParams::ResetNonceCount() {
    m_nonceCount = 0;
    m_nonceCountText.clear();
}

// m_method indexes the table directly, so 0 gives "GET " and 2 gives "POST ", each with a trailing
// blank. Any value outside 0..4 returns false and leaves out untouched.
bool CHTTPNavigateParams::GetHTTPMethodText(std::u16string& out) {
    static const char16_t* const kMethods[] = {u"GET ", u"PUT ", u"POST ", u"DELETE ", u"HEAD "};
    if (m_method < 0 || m_method > 4) return false;
    out = kMethods[m_method];
    return true;
}

}  // namespace QVIOStack
