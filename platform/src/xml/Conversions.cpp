// Text conversions of the data-binding runtime by schema type.
#include "altova/Conversions.h"

#include "altova/Exception.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace altova {
namespace {

// Only the four XML whitespace characters count; other Unicode spaces stay ordinary text.
bool IsXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

[[noreturn]] void Refuse(std::u16string_view text, const char16_t* what) {
    // The message quotes the text and appends the reason, e.g. "12x" followed by "is not an
    // integer."; a text over 64 units is cut to its first 64 followed by "...".
    std::u16string message = u"\"";
    // Keep the message short whatever the text is.
    if (text.size() > 64)
        message.append(text.substr(0, 64)).append(u"...");
    else
        message.append(text);
    message.append(u"\" ").append(what);
    throw ConversionException(std::move(message));
}

// Sign and magnitude of a collapsed integer text; false when it is not one.
bool SplitInteger(std::u16string_view text, bool& negative, uint64_t& magnitude, bool& overflow) {
    // The outputs are reset first so callers see defined values even when false is returned.
    negative = false;
    magnitude = 0;
    overflow = false;
    size_t at = 0;
    // One leading sign is allowed; a bare sign or an empty text is not an integer.
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    if (at == text.size()) return false;
    for (; at < text.size(); ++at) {
        char16_t c = text[at];
        if (c < u'0' || c > u'9') return false;
        uint64_t digit = static_cast<uint64_t>(c - u'0');
        // This asks whether magnitude * 10 + digit would pass the uint64 maximum without computing
        // it. Once overflow is set the value stops growing, but the scan goes on, so a later
        // non-digit still makes the text "not an integer" rather than "out of range".
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    return true;
}

}  // namespace

std::u16string ApplyWhitespace(std::u16string_view text, WhitespaceRule rule) {
    std::u16string out;
    out.reserve(text.size());
    if (rule == kWhitespacePreserve) return std::u16string(text);
    // Replace maps each whitespace character to one space, so the length never changes.
    if (rule == kWhitespaceReplace) {
        for (char16_t c : text) out.push_back(IsXmlSpace(c) ? u' ' : c);
        return out;
    }
    // Collapse, the remaining rule: a whitespace run becomes one space, written only when a
    // non-blank follows and something precedes it, so "  a \t b  " becomes "a b".
    bool pendingBlank = false;
    for (char16_t c : text) {
        if (IsXmlSpace(c)) {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) out.push_back(u' ');
        pendingBlank = false;
        out.push_back(c);
    }
    return out;
}

int64_t ParseInt64(std::u16string_view text) {
    std::u16string collapsed = ApplyWhitespace(text, kWhitespaceCollapse);
    bool negative, overflow;
    uint64_t magnitude;
    if (!SplitInteger(collapsed, negative, magnitude, overflow)) Refuse(text, u"is not an integer.");
    // A negative value may reach one past the int64 maximum, as the minimum has no positive
    // counterpart: "-9223372036854775808" gives magnitude == limit and returns the minimum
    // directly, since negating it as int64 would overflow.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    if (overflow || magnitude > limit) Refuse(text, u"is out of the range of a 64-bit integer.");
    if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

int32_t ParseInt(std::u16string_view text) {
    std::u16string collapsed = ApplyWhitespace(text, kWhitespaceCollapse);
    bool negative, overflow;
    uint64_t magnitude;
    if (!SplitInteger(collapsed, negative, magnitude, overflow)) Refuse(text, u"is not an integer.");
    // The same asymmetry for 32 bits: "-2147483648" is accepted, "2147483648" is refused.
    const uint64_t limit = negative ? uint64_t(2147483648u) : uint64_t(2147483647u);
    if (overflow || magnitude > limit) Refuse(text, u"is out of the range of a 32-bit integer.");
    // Negating in 64 bits keeps 2147483648 representable before it narrows to the 32-bit minimum.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

uint32_t ParseUnsignedInt(std::u16string_view text) {
    std::u16string collapsed = ApplyWhitespace(text, kWhitespaceCollapse);
    bool negative, overflow;
    uint64_t magnitude;
    if (!SplitInteger(collapsed, negative, magnitude, overflow)) Refuse(text, u"is not an integer.");
    // A minus sign passes only on zero, so "-0" reads as 0 while "-1" is out of range.
    if (overflow || magnitude > 0xFFFFFFFFull || (negative && magnitude != 0))
        Refuse(text, u"is out of the range of an unsigned 32-bit integer.");
    return static_cast<uint32_t>(magnitude);
}

bool ParseBoolean(std::u16string_view text) {
    std::u16string collapsed = ApplyWhitespace(text, kWhitespaceCollapse);
    // Only these four forms are accepted after collapsing; "TRUE" or "yes" is refused.
    if (collapsed == u"true" || collapsed == u"1") return true;
    if (collapsed == u"false" || collapsed == u"0") return false;
    Refuse(text, u"is not a boolean.");
}

double ParseDecimal(std::u16string_view text) {
    std::u16string collapsed = ApplyWhitespace(text, kWhitespaceCollapse);
    std::string ascii;
    size_t at = 0;
    // A leading "+" is left out of the ASCII copy because std::from_chars does not accept one; "-"
    // is kept.
    if (at < collapsed.size() && (collapsed[at] == u'+' || collapsed[at] == u'-')) {
        if (collapsed[at] == u'-') ascii.push_back('-');
        ++at;
    }
    size_t digits = 0;
    bool point = false;
    // Only digits and at most one point pass, so exponents such as "1e5" and a second point are
    // refused; each accepted unit is ASCII, so the narrowing copy keeps it exact.
    for (; at < collapsed.size(); ++at) {
        char16_t c = collapsed[at];
        if (c >= u'0' && c <= u'9') {
            ++digits;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            Refuse(text, u"is not a decimal number.");
        }
        ascii.push_back(static_cast<char>(c));
    }
    // A text of only a sign or a point, such as "." or "-", has no digits and is refused.
    if (digits == 0) Refuse(text, u"is not a decimal number.");
    double value = 0;
    auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::fixed);
    // A value too large for a double makes from_chars report an error; that and a non-finite
    // result share the range message.
    if (result.ec != std::errc() || !std::isfinite(value)) Refuse(text, u"is out of the range of a decimal number.");
    return value;
}

std::u16string FormatInt(int64_t value) {
    char buffer[32];
    // Thirty-two bytes hold any 64-bit value in decimal, at most 20 digits plus a sign.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::u16string(buffer, result.ptr);
}

std::u16string FormatUnsignedInt(uint64_t value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::u16string(buffer, result.ptr);
}

std::u16string FormatBoolean(bool value) { return value ? u"true" : u"false"; }

std::u16string FormatDecimal(double value) {
    // Infinity and NaN have no decimal form, so they are refused before formatting.
    if (!std::isfinite(value)) throw ConversionException(u"An infinite or undefined number is not a decimal.");
    char buffer[400];
    // Fixed notation never uses an exponent, so the largest and smallest doubles need over 300
    // characters; 400 bytes leave room for sign, point and fraction.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) throw ConversionException(u"The number cannot be written as a decimal.");
    return std::u16string(buffer, result.ptr);
}

}  // namespace altova
