// Text helpers: prefixes and suffixes, GUID texts, replacing, host and port, IPv6 literals.
#include "foundation/utils/StringUtils.h"

#include "platform/format.h"

namespace QVUtils {

namespace {

bool IsDecimal(WCHAR c) { return c >= u'0' && c <= u'9'; }

// Reads exactly up to maxDigits hexadecimal digits (at least one) at pos, as "%Nx" would.
bool ScanHex(const std::u16string& text, size_t& pos, size_t maxDigits, uint32_t& value) {
    // The value is reset even when no digit follows, so a failed field reads as 0.
    value = 0;
    size_t start = pos;
    // Scanning stops at the first non-hex character or after maxDigits, so "{123456789-" reads
    // "12345678" and then fails because '9' stands where '-' is expected.
    while (pos < text.size() && pos - start < maxDigits && CStringUtils::IsHexDigit(text[pos])) {
        WCHAR c = text[pos++];
        // OR-ing with 0x20 folds 'A'..'F' onto 'a'..'f'; for example 'C' (0x43) becomes 'c' and
        // gives 12, and eight digits at 4 bits each fit the 32-bit value.
        uint32_t digit = IsDecimal(c) ? c - u'0' : (c | 0x20) - u'a' + 10;
        value = (value << 4) | digit;
    }
    // The field fails only when no digit was read; shorter fields pass, so
    // "{1-2-3-4-5-6-7-8-9-a-b}"-style text with single digits per field is only rejected at the
    // dashes the pattern does not expect.
    return pos > start;
}

bool ScanLiteral(const std::u16string& text, size_t& pos, WCHAR c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

bool CStringUtils::EndsWith(const std::u16string& text, const std::u16string& suffix) {
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool CStringUtils::StartsWith(const std::u16string& text, const std::u16string& prefix) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool CStringUtils::StringToGuid(const std::u16string& text, GUID& guid) {
    if (text.empty()) return false;
    // "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}": all 11 fields must be read.
    size_t pos = 0;
    uint32_t fields[11];
    // The scans short-circuit in text order and each one advances pos only over what it read;
    // fields 3 and 4 are two bytes read back to back with no separator between them.
    if (!ScanLiteral(text, pos, u'{') || !ScanHex(text, pos, 8, fields[0]) || !ScanLiteral(text, pos, u'-') ||
        !ScanHex(text, pos, 4, fields[1]) || !ScanLiteral(text, pos, u'-') || !ScanHex(text, pos, 4, fields[2]) ||
        !ScanLiteral(text, pos, u'-') || !ScanHex(text, pos, 2, fields[3]) || !ScanHex(text, pos, 2, fields[4]) ||
        !ScanLiteral(text, pos, u'-'))
        return false;
    // The six trailing bytes have no separators; the closing brace and anything after the last
    // field are not examined.
    for (int i = 5; i < 11; ++i)
        if (!ScanHex(text, pos, 2, fields[i])) return false;
    guid.Data1 = fields[0];
    guid.Data2 = static_cast<WORD>(fields[1]);
    guid.Data3 = static_cast<WORD>(fields[2]);
    // Data4 takes fields 3 to 10 in order, so the two bytes of the fourth group become Data4[0]
    // and Data4[1].
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(fields[3 + i]);
    return true;
}

bool CStringUtils::GuidToString(const GUID& guid, std::u16string& text) {
    // The zero-padded widths always give 38 characters, a form that StringToGuid reads back.
    text = plat::Format(u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2, guid.Data3,
                        guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                        guid.Data4[6], guid.Data4[7]);
    return true;
}

std::u16string CStringUtils::Replace(const std::u16string& text, const std::u16string& find,
                                     const std::u16string& replacement) {
    // An empty text returns empty before find is looked at; an empty find returns the text
    // unchanged, since it would match at every position.
    if (text.empty()) return std::u16string();
    if (find.empty()) return text;
    std::u16string result;
    size_t from = 0;
    while (true) {
        size_t at = text.find(find, from);
        if (at == std::u16string::npos) break;
        result.append(text, from, at - from);
        result += replacement;
        // The search resumes after the match and never rescans inserted text, so "aaa" with find
        // "aa" and replacement "x" gives "xa".
        from = at + find.size();
    }
    result.append(text, from, std::u16string::npos);
    return result;
}

bool CStringUtils::IsHexDigit(WCHAR c) {
    return IsDecimal(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool CStringUtils::SplitHostAndPort(const std::u16string& address, std::u16string& host, std::u16string& port) {
    size_t first = address.find_first_of(u":.");
    // A text with neither ':' nor '.' (for example "printer") returns false and leaves host and
    // port untouched.
    if (first == std::u16string::npos) return false;
    if (address[first] == u':') {
        // For example "[fe80::1]:443" gives host "fe80::1" and port "443"; without ':' right after
        // ']' the port is empty.
        if (!address.empty() && address[0] == u'[') {
            size_t close = address.find(u']', first);
            if (close == std::u16string::npos) return false;
            host = address.substr(1, close - 1);
            port = close + 1 < address.size() && address[close + 1] == u':' ? address.substr(close + 2) : u"";
            return true;
        }
        // A bare IPv6 literal carries no port, so the whole text is the host.
        if (IsIPv6Address(address)) {
            host = address;
            port.clear();
            return true;
        }
        // A host name without a dot followed by its port ("printer:8080").
        host = address.substr(0, first);
        port = address.substr(first + 1);
        return true;
    }
    size_t colon = address.find(u':', first);
    if (colon != std::u16string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    } else {
        host = address;
        port.clear();
    }
    return true;
}

bool CStringUtils::IsIPv6Address(const std::u16string& text) {
    if (text.empty()) return false;
    int colons = 0;
    int doubleColons = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        WCHAR c = text[i];
        if (c == u':') {
            ++colons;
            // Checks start at the second colon, which guarantees that text[i - 1] exists.
            if (colons < 2) continue;
            if (colons > 7) return false;
            // ":::" counts two double colons and fails.
            if (text[i - 1] == u':' && ++doubleColons > 1) return false;
            size_t next = text.find_first_of(u":.", i + 1);
            if (next != std::u16string::npos && text[next] == u'.') {
                // An IPv4 tail: digits, and exactly three dots each preceded by a digit.
                int dots = 0;
                for (size_t j = i + 1; j < text.size(); ++j) {
                    if (text[j] == u'.') {
                        if (!IsDecimal(text[j - 1])) return false;
                        if (++dots > 3) return false;
                    } else if (!IsDecimal(text[j])) {
                        return false;
                    }
                }
                return dots == 3;
            }
        } else if (c == u'%' || c == u'/') {
            for (size_t j = i + 1; j < text.size(); ++j)
                if (!IsDecimal(text[j])) return false;
            break;
        } else if (!IsHexDigit(c)) {
            return false;
        }
    }
    // Fewer than two colons fails, so "a:b" is not an IPv6 literal.
    return colons >= 2 && colons <= 7 && doubleColons <= 1;
}

}  // namespace QVUtils
