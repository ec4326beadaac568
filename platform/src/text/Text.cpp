// UTF-8, UTF-16 and code page 1252 conversions and the case mapping of the platform layer.
#include "platform/text.h"

namespace plat {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; the undefined ones keep their own value, as Windows maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUtf8(std::string& out, uint32_t cp) {
    // cp must not exceed 0x10FFFF. For example, U+00E9 becomes C3 A9 and U+4E2D becomes E4 B8 AD.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text, bool* replaced) {
    bool bad = false;
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        size_t need;
        uint32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // The lead bytes C0, C1 and F5 to FF, and any stray continuation byte, fall to the else
        // branch. Each becomes one U+FFFD.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            // Narrowing the second byte's range rejects overlong 3-byte forms (E0), surrogates
            // (ED), overlong 4-byte forms (F0) and code points above 0x10FFFF (F4).
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.push_back(kReplacement);
            bad = true;
            ++i;
            continue;
        }
        // Consume the longest valid start of the sequence; an incomplete one is one U+FFFD.
        size_t j = 1;
        bool ok = true;
        for (; j <= need; ++j) {
            if (i + j >= n) {
                ok = false;
                break;
            }
            unsigned char c = s[i + j];
            unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (c < l || c > h) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(kReplacement);
            bad = true;
            // i += j skips the lead byte and the continuation bytes that were valid, leaving the
            // bad byte to be read again as a new start. "E2 82 41" gives U+FFFD then 'A'. A
            // sequence cut off at the end is one U+FFFD.
            i += j;
            continue;
        }
        i += need + 1;
        // Code points above the BMP become a surrogate pair. For U+1F600, 0xF600 splits into D83D
        // DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    if (replaced) *replaced = bad;
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text, bool* replaced) {
    bool bad = false;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // Only a high surrogate followed by a low one is combined. The inverse of the example
        // above gives back U+1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            uint32_t cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A lone surrogate of either kind becomes U+FFFD, written as 3 UTF-8 bytes, and sets
            // replaced.
            AppendUtf8(out, kReplacement);
            bad = true;
        } else {
            AppendUtf8(out, c);
        }
    }
    if (replaced) *replaced = bad;
    return out;
}

char16_t Cp1252ToUtf16(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
    // Bytes 0x00 to 0x7F and 0xA0 to 0xFF map to the code point of the same value.
    return byte;
}

int Utf16ToCp1252(char16_t ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return ch;
    // Other characters are found by a linear search of the 32 table entries. -1 means there is no
    // byte for the character.
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == ch) return 0x80 + i;
    return -1;
}

std::u16string Cp1252ToUtf16(std::string_view text) {
    // One code unit per byte, so the output is exactly as long as the input.
    std::u16string out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = Cp1252ToUtf16(static_cast<unsigned char>(text[i]));
    return out;
}

std::string Utf16ToCp1252(std::u16string_view text, bool* usedDefault) {
    std::string out;
    out.reserve(text.size());
    bool used = false;
    for (size_t i = 0; i < text.size(); ++i) {
        int b = Utf16ToCp1252(text[i]);
        if (b < 0) {
            used = true;
            b = '?';
            // a surrogate pair is one character: one '?'
            if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF)
                ++i;
        }
        // An unmappable unit, a lone surrogate included, is written as '?' and sets usedDefault.
        out.push_back(static_cast<char>(b));
    }
    if (usedDefault) *usedDefault = used;
    return out;
}

char16_t ToLower(char16_t c) {
    // Each unit is mapped on its own, with no context and no change of length.
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    // Latin-1 0xC0 to 0xDE, except 0xD7, lower by adding 32.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if (c == 0x178) return 0xFF;
        // In Latin Extended-A the capital is at the even code point in 0x100 to 0x137 and 0x14A to
        // 0x177, and at the odd one elsewhere. So 0x100 maps to 0x101 and 0x139 maps to 0x13A. The
        // excluded code points above stay as they are.
        bool evenUpper = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        if (evenUpper) return (c % 2 == 0) ? static_cast<char16_t>(c + 1) : c;
        return (c % 2 == 1) ? static_cast<char16_t>(c + 1) : c;
    }
    // Greek capitals add 32, skipping the unassigned 0x3A2. Cyrillic 0x410 to 0x42F add 32, and
    // 0x400 to 0x40F add 80.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    return c;
}

char16_t ToUpper(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    // This is the exact reverse of ToLower's ranges, and 0xFF maps back to 0x178.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F || c == 0x178) return c;
        bool evenUpper = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        if (evenUpper) return (c % 2 == 1) ? static_cast<char16_t>(c - 1) : c;
        return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
    }
    // 0x3C2 has no capital in this mapping and is left as is.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
    return c;
}

std::u16string ToLower(std::u16string_view text) {
    std::u16string out(text);
    // Surrogate units lie outside every mapped range and pass through unchanged.
    for (auto& c : out) c = ToLower(c);
    return out;
}

std::u16string ToUpper(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = ToUpper(c);
    return out;
}

namespace {

// ToLower, with ASCII (nearly every name the system compares) answered inline.
inline char16_t LowerOf(char16_t c) {
    // Gives the same result as ToLower, without a call for ASCII.
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    return ToLower(c);
}

}  // namespace

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Identical units skip folding. Ordering is by folded values, and after a common prefix
        // the shorter string sorts first: "abc" against "ABCD" gives -1.
        if (a[i] == b[i]) continue;
        char16_t x = LowerOf(a[i]), y = LowerOf(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    // Folding never changes the length, so different sizes can be rejected before any folding.
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

}  // namespace plat
