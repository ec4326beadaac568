// The HTTP/1.1 response header reader, framing choice and chunked decoder of the WinINet stand-in.
#include "HttpWire.h"

#include <cstring>

namespace plat::inet {

namespace {

// Caps one chunk-size line, extension included, in bytes; a longer line makes the decoder Bad.
constexpr size_t kMaxChunkLine = 4096;
// Caps the bytes counted in the trailer states, so an endless trailer ends in Bad after 64 KiB.
constexpr size_t kMaxTrailer = 64 * 1024;

// Lowercases ASCII only: bytes above 0x7F and all non-letters pass unchanged, so name comparisons
// ignore case just for A-Z.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const char* begin, const char* end) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
    return std::string(begin, end);
}

// A token character of a header name (RFC 9110 tchar).
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the string's terminating zero, so without the c != 0 test a 0 byte would
    // count as a token character.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Bytes a value may hold: visible characters, blanks and anything above 0x7F; no controls.
bool IsValueText(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Tab is the only control allowed and 0x7F is refused as well, while bytes 0x80-0xFF pass.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

bool ParseStatusLine(const char* begin, const char* end, ResponseHead* head) {
    // "HTTP/" digit "." digit SP 3DIGIT [ SP reason ]
    const size_t length = size_t(end - begin);
    // Twelve bytes is the shortest valid line, "HTTP/1.1 200" with no reason; the fixed offsets
    // below rely on this length check.
    if (length < 12 || std::memcmp(begin, "HTTP/", 5) != 0) return false;
    if (!(begin[5] >= '0' && begin[5] <= '9') || begin[6] != '.' || !(begin[7] >= '0' && begin[7] <= '9'))
        return false;
    if (begin[8] != ' ') return false;
    unsigned status = 0;
    for (int i = 9; i < 12; ++i) {
        if (begin[i] < '0' || begin[i] > '9') return false;
        status = status * 10 + unsigned(begin[i] - '0');
    }
    // Three digits below 100, such as "099", are refused; the upper bound of 999 comes from the
    // digit count.
    if (status < 100) return false;
    // The byte after the code must be a space, so "HTTP/1.1 200OK" fails while "HTTP/1.1 200 "
    // gives an empty reason after trimming.
    if (length > 12 && begin[12] != ' ') return false;
    if (!IsValueText(begin, end)) return false;
    // The version keeps exactly the eight bytes "HTTP/x.y"; the line was checked as value text as
    // a whole, so a control byte anywhere in it refuses it.
    head->version.assign(begin, 8);
    head->status = status;
    head->reason = length > 12 ? Trim(begin + 13, end) : std::string();
    return true;
}

// Splits a comma-separated header value into trimmed items.
std::vector<std::string> Items(const std::string& value) {
    std::vector<std::string> items;
    size_t start = 0;
    // Using <= lets the item after the last comma (or the whole string when there is none) be
    // read; empty items, as in "a,,b" or after a trailing comma, are dropped, and "" yields no
    // items.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string item = Trim(value.data() + start, value.data() + comma);
        if (!item.empty()) items.push_back(item);
        start = comma + 1;
    }
    return items;
}

}  // namespace

const std::string* ResponseHead::Find(const std::string& name, size_t index) const {
    for (const auto& header : headers) {
        if (EqualNoCase(header.first, name)) {
            // index counts only matching headers: index 1 returns the second header of that name,
            // in received order.
            if (index == 0) return &header.second;
            --index;
        }
    }
    return nullptr;
}

// Rebuilds the text rather than returning the bytes received: every line ends in "\r\n" even if
// the server sent bare "\n", and folded lines appear joined.
std::string ResponseHead::RawText() const {
    std::string text = version + " " + std::to_string(status);
    if (!reason.empty()) text += " " + reason;
    text += "\r\n";
    for (const auto& header : headers) text += header.first + ": " + header.second + "\r\n";
    text += "\r\n";
    return text;
}

HeadResult ParseResponseHead(const char* data, size_t size, ResponseHead* head, size_t* used) {
    // Find the empty line that ends the block: "\n\n" or "\n\r\n".
    const size_t limit = size < kMaxHeadSize ? size : kMaxHeadSize;
    size_t end = 0;
    bool found = false;
    // Each newline is tested for a following "\n" or "\r\n", and the next search resumes after it.
    // Example: in "HTTP/1.1 200 OK\r\n\r\n" the first '\n' is at 16, so at is 17, data[17..18] is
    // "\r\n" and end becomes 19.
    for (const char* p = static_cast<const char*>(std::memchr(data, '\n', limit)); p;) {
        size_t at = size_t(p - data) + 1;
        if (at < limit && data[at] == '\n') {
            end = at + 1;
            found = true;
            break;
        }
        if (at + 1 < limit && data[at] == '\r' && data[at + 1] == '\n') {
            end = at + 2;
            found = true;
            break;
        }
        // at reaches limit when the newline is the last searchable byte; the blank line may still
        // arrive, so the loop stops without reading past limit.
        if (at >= limit) break;
        p = static_cast<const char*>(std::memchr(data + at, '\n', limit - at));
    }
    // A buffer already holding the cap without an end can never complete, hence Invalid; a shorter
    // one may still grow.
    if (!found) return size >= kMaxHeadSize ? HeadResult::Invalid : HeadResult::Incomplete;

    ResponseHead parsed;
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < end) {
        const char* lineBegin = data + lineStart;
        // A newline is always found here because every line of the block, up to end, ends in one.
        const char* newline = static_cast<const char*>(std::memchr(lineBegin, '\n', end - lineStart));
        const char* lineEnd = newline;
        if (lineEnd > lineBegin && lineEnd[-1] == '\r') --lineEnd;
        lineStart = size_t(newline - data) + 1;
        if (lineEnd == lineBegin) break;  // the empty line
        // A carriage return that is not right before the newline is refused rather than kept
        // inside a name or value.
        if (std::memchr(lineBegin, '\r', size_t(lineEnd - lineBegin))) return HeadResult::Invalid;
        if (first) {
            if (!ParseStatusLine(lineBegin, lineEnd, &parsed)) return HeadResult::Invalid;
            first = false;
            continue;
        }
        if (!IsValueText(lineBegin, lineEnd)) return HeadResult::Invalid;
        // The first line cannot be a continuation, because it is taken as the status line before
        // this test.
        if (IsBlank(*lineBegin)) {
            // A continued value (obsolete folding): joins the previous header with one blank.
            if (parsed.headers.empty()) return HeadResult::Invalid;
            std::string more = Trim(lineBegin, lineEnd);
            std::string& value = parsed.headers.back().second;
            // Blank-only continuations add nothing; a continued empty value takes the text with no
            // leading blank.
            if (!more.empty()) value += value.empty() ? more : " " + more;
            continue;
        }
        const char* colon = static_cast<const char*>(std::memchr(lineBegin, ':', size_t(lineEnd - lineBegin)));
        // A missing colon or an empty name is malformed; blanks before the colon fail too, since
        // they are not token characters.
        if (!colon || colon == lineBegin) return HeadResult::Invalid;
        for (const char* p = lineBegin; p < colon; ++p)
            if (!IsTokenChar(*p)) return HeadResult::Invalid;
        // The cap counts entries only; continuation lines add none.
        if (parsed.headers.size() >= kMaxHeaderCount) return HeadResult::Invalid;
        parsed.headers.emplace_back(std::string(lineBegin, colon), Trim(colon + 1, lineEnd));
    }
    // Reached when the data begins with an empty line, as in "\n\n", so no status line was read.
    if (first) return HeadResult::Invalid;
    *head = std::move(parsed);
    *used = end;
    return HeadResult::Complete;
}

bool ChooseFraming(const ResponseHead& head, bool headRequest, Framing* framing, uint64_t* length) {
    *length = 0;
    // Status below 200 covers all of 1xx, since parsing refuses codes under 100; these answers and
    // HEAD replies carry no body whatever their length headers say.
    if (headRequest || head.status < 200 || head.status == 204 || head.status == 304) {
        *framing = Framing::None;
        return true;
    }
    // Transfer-Encoding takes precedence: when it is present, Content-Length is not read at all.
    if (head.Find("Transfer-Encoding")) {
        // The last coding decides; a body not ending in "chunked" runs until the server closes.
        std::string last;
        // Items of all Transfer-Encoding headers are read in order, so "gzip, chunked" gives
        // Chunked, while "chunked, gzip", or a "chunked" header followed by a "gzip" header, gives
        // UntilClose.
        for (size_t i = 0; const std::string* value = head.Find("Transfer-Encoding", i); ++i) {
            std::vector<std::string> items = Items(*value);
            if (!items.empty()) last = items.back();
        }
        *framing = EqualNoCase(last, "chunked") ? Framing::Chunked : Framing::UntilClose;
        return true;
    }
    bool have = false;
    uint64_t value = 0;
    // Every item of every Content-Length header must be all decimal digits and equal: "5, 5" gives
    // 5, while "5, 6", "+5" or "5 5" returns false.
    for (size_t i = 0; const std::string* text = head.Find("Content-Length", i); ++i) {
        for (const std::string& item : Items(*text)) {
            uint64_t number = 0;
            for (char c : item) {
                if (c < '0' || c > '9') return false;
                // The bound (UINT64_MAX - 9) / 10 guarantees that number * 10 + 9 fits, so no
                // digit can overflow; a few values just under the maximum are refused.
                if (number > (UINT64_MAX - 9) / 10) return false;
                number = number * 10 + uint64_t(c - '0');
            }
            if (have && number != value) return false;
            have = true;
            value = number;
        }
        // A Content-Length header whose value is empty or holds only commas makes the call fail
        // instead of being skipped.
        if (Items(*text).empty()) return false;
    }
    if (have) {
        *framing = value == 0 ? Framing::None : Framing::Length;
        *length = value;
        return true;
    }
    *framing = Framing::UntilClose;
    return true;
}

ChunkDecoder::Result ChunkDecoder::Decode(const char* in, size_t inSize, char* out, size_t outSize, size_t* inUsed,
                                          size_t* outMade) {
    size_t i = 0;
    size_t o = 0;
    // A size line needs at least one hex digit; size zero leads to the trailer, any other size to
    // Data with m_remaining holding the count.
    auto endOfSizeLine = [this]() {
        if (m_digits == 0) return false;
        m_state = m_remaining == 0 ? State::TrailerStart : State::Data;
        m_lineLength = 0;
        return true;
    };
    // Once Done or Bad, later calls use no input and return the same result.
    while (i < inSize && m_state != State::Done && m_state != State::Bad) {
        if (m_state == State::Data) {
            // A full output ends the call with NeedMore even if input remains; the rest is left
            // for the next call.
            if (o == outSize) break;
            // take is the least of the input left, the output room and the bytes left in the
            // chunk.
            size_t take = inSize - i;
            if (take > outSize - o) take = outSize - o;
            if (take > m_remaining) take = size_t(m_remaining);
            // memmove, not memcpy, because out may overlap in when decoding in place.
            std::memmove(out + o, in + i, take);
            i += take;
            o += take;
            m_remaining -= take;
            if (m_remaining == 0) m_state = State::DataCr;
            continue;
        }
        const char c = in[i++];
        switch (m_state) {
        case State::Size: {
            int digit = (c >= '0' && c <= '9') ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
            if (digit >= 0) {
                // Refusing a digit while any of the top eight bits is set keeps the size below
                // 2^60, so the four-bit shift never drops bits; leading zeros leave m_remaining at
                // 0 and only the line cap limits them.
                if (m_remaining >> 56) {
                    m_state = State::Bad;
                    break;
                }
                m_remaining = (m_remaining << 4) | uint64_t(digit);
                ++m_digits;
            } else if (c == ';' || IsBlank(c)) {
                m_state = State::Extension;
            } else if (c == '\r') {
                m_state = State::SizeLf;
            } else if (c == '\n') {
                if (!endOfSizeLine()) m_state = State::Bad;
            } else {
                m_state = State::Bad;
            }
            // The running length of the size line; the cap turns endless digits or blanks into
            // Bad.
            if (++m_lineLength > kMaxChunkLine) m_state = State::Bad;
            break;
        }
        case State::Extension:
            if (c == '\r') {
                m_state = State::SizeLf;
            } else if (c == '\n') {
                if (!endOfSizeLine()) m_state = State::Bad;
            } else if (++m_lineLength > kMaxChunkLine) {
                m_state = State::Bad;
            }
            break;
        case State::SizeLf:
            if (c != '\n' || !endOfSizeLine()) m_state = State::Bad;
            break;
        case State::DataCr:
            // Each chunk's data must end in a line break; a bare '\n' is taken as well as "\r\n".
            if (c == '\r') {
                m_state = State::DataLf;
            } else if (c == '\n') {
                // m_remaining is already 0 here, because Data is left only when it reaches zero,
                // so the next size starts from zero.
                m_state = State::Size;
                m_digits = 0;
                m_lineLength = 0;
            } else {
                m_state = State::Bad;
            }
            break;
        case State::DataLf:
            if (c != '\n') {
                m_state = State::Bad;
            } else {
                m_state = State::Size;
                m_digits = 0;
                m_lineLength = 0;
            }
            break;
        case State::TrailerStart:
            // An empty line ends the body; any other byte starts a trailer field line, which is
            // skipped up to its '\n' without being parsed.
            if (c == '\r') m_state = State::TrailerLf;
            else if (c == '\n') m_state = State::Done;
            else m_state = State::TrailerLine;
            break;
        case State::TrailerLine:
            if (c == '\n') m_state = State::TrailerStart;
            break;
        case State::TrailerLf:
            m_state = c == '\n' ? State::Done : State::Bad;
            break;
        default:
            break;
        }
        // Every byte read in a trailer state counts towards kMaxTrailer, across all trailer lines;
        // the final '\n' that reaches Done is not counted.
        if (m_state == State::TrailerStart || m_state == State::TrailerLine || m_state == State::TrailerLf) {
            if (++m_trailerBytes > kMaxTrailer) m_state = State::Bad;
        }
    }
    *inUsed = i;
    *outMade = o;
    if (m_state == State::Bad) return Result::Invalid;
    if (m_state == State::Done) return Result::Done;
    return Result::NeedMore;
}

}  // namespace plat::inet
