// The printf-style formatter with the Microsoft C runtime's rules, for WCHAR and char formats.
#include "platform/format.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text.h"

namespace plat {
namespace {

// ---- output sinks: a string, a caller's buffer, or only a count ----

template <class C>
class StringSink {
public:
    // Appends to the caller's string and keeps what it already holds, which lets VFormatAppend add
    // to existing text.
    explicit StringSink(std::basic_string<C>& out) : out_(out) {}
    void Put(C ch) { out_.push_back(ch); }
    void Fill(C ch, size_t n) { out_.append(n, ch); }
    void Write(const C* s, size_t n) { out_.append(s, n); }

private:
    std::basic_string<C>& out_;
};

// Writes into a fixed buffer, keeping what fits and counting everything, so a caller detects
// truncation by Total differing from Written.
template <class C>
class BufferSink {
public:
    BufferSink(C* buffer, size_t usable) : buffer_(buffer), usable_(usable) {}
    // pos_ never passes usable_, so room in Fill and Write cannot wrap; units past the end are
    // counted and dropped.
    void Put(C ch) {
        if (pos_ < usable_) buffer_[pos_++] = ch;
        ++total_;
    }
    void Fill(C ch, size_t n) {
        size_t room = usable_ - pos_;
        size_t k = n < room ? n : room;
        for (size_t i = 0; i < k; ++i) buffer_[pos_ + i] = ch;
        pos_ += k;
        total_ += n;
    }
    void Write(const C* s, size_t n) {
        size_t room = usable_ - pos_;
        size_t k = n < room ? n : room;
        if (k) std::memcpy(buffer_ + pos_, s, k * sizeof(C));
        pos_ += k;
        total_ += n;
    }
    size_t Written() const { return pos_; }
    size_t Total() const { return total_; }

private:
    C* buffer_;
    size_t usable_;
    size_t pos_ = 0;
    size_t total_ = 0;
};

template <class C>
class CountSink {
public:
    void Put(C) { ++total_; }
    void Fill(C, size_t n) { total_ += n; }
    void Write(const C*, size_t n) { total_ += n; }
    size_t Total() const { return total_; }

private:
    size_t total_ = 0;
};

// ---- one conversion specification ----

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    size_t width = 0;
    bool hasPrecision = false;
    size_t precision = 0;
    // Records the size prefix read; Wide comes from 'w', and Long stays 32 bits when integers are
    // narrowed.
    enum Size { Default, Char, Short, Long, LongLong, Int64, Int32, PtrSize, LongDouble, Wide } size = Default;
    char conv = 0;
};

// Widens ASCII text (markers, numbers) to the output character type.
template <class C, class Sink>
void PutAscii(Sink& sink, const char* s, size_t n) {
    // Narrow output takes the bytes as they are; wide output widens each byte through unsigned
    // char in chunks of 64, so no allocation is needed.
    if constexpr (sizeof(C) == 1) {
        sink.Write(s, n);
    } else {
        C tmp[64];
        while (n) {
            size_t k = n < 64 ? n : 64;
            for (size_t i = 0; i < k; ++i) tmp[i] = static_cast<unsigned char>(s[i]);
            sink.Write(tmp, k);
            s += k;
            n -= k;
        }
    }
}

// Which width of string or character a "%s"/"%c" (lower) or "%S"/"%C" conversion wants in a
// format of character type C: the size prefix decides, else the case against the format's width.
// False for a size prefix that does not go with these conversions.
template <class C>
bool WantsWide(const Spec& spec, char lower, bool& wide) {
    // Example: in a char16_t format %s wants wide and %S narrow, and in a char format the reverse;
    // 'h' forces narrow, 'l' or 'w' wide, and any other prefix, such as "ll", is refused.
    if (spec.size == Spec::Short) wide = false;
    else if (spec.size == Spec::Long || spec.size == Spec::Wide) wide = true;
    else if (spec.size == Spec::Default) wide = (spec.conv == lower) == (sizeof(C) == 2);
    else return false;
    return true;
}

// A visible marker in place of a conversion that cannot be carried out: "<%08X:bad-arg>".
template <class C, class Sink>
void PutMarker(Sink& sink, const C* specBegin, const C* specEnd, const char* why) {
    PutAscii<C>(sink, "<", 1);
    // The marker repeats the specification's own text, from '%' through the conversion character.
    sink.Write(specBegin, static_cast<size_t>(specEnd - specBegin));
    PutAscii<C>(sink, ":", 1);
    PutAscii<C>(sink, why, std::strlen(why));
    PutAscii<C>(sink, ">", 1);
}

// Writes `body` (already in the output type) padded to the width, with an optional sign/prefix that
// zero padding goes after.
template <class C, class Sink>
void PutPadded(Sink& sink, const Spec& spec, const char* prefix, size_t prefixLen, size_t zeros, const C* body,
               size_t bodyLen) {
    // The width counts sign, prefix, zeros and digits: width 6 with prefix "-" and body "42" gives
    // three spaces then "-42", or "-42" then three spaces with '-'.
    size_t len = prefixLen + zeros + bodyLen;
    size_t pad = spec.width > len ? spec.width - len : 0;
    if (!spec.left) sink.Fill(C(' '), pad);
    PutAscii<C>(sink, prefix, prefixLen);
    sink.Fill(C('0'), zeros);
    sink.Write(body, bodyLen);
    if (spec.left) sink.Fill(C(' '), pad);
}

template <class C, class Sink>
void PutInteger(Sink& sink, const Spec& spec, uint64_t magnitude, bool negative, bool isSigned) {
    char digits[32];
    size_t n = 0;
    unsigned base = 10;
    const char* set = "0123456789abcdef";
    switch (spec.conv) {
        case 'o': base = 8; break;
        case 'x': base = 16; break;
        case 'X': base = 16; set = "0123456789ABCDEF"; break;
        case 'p': base = 16; set = "0123456789ABCDEF"; break;
        default: break;
    }
    // A zero magnitude yields no digits here; the minimum digit count below supplies the single
    // "0".
    uint64_t v = magnitude;
    if (base == 10) {  // the common case, with a divisor the compiler knows
        while (v) {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        }
    } else {
        while (v) {
            digits[n++] = set[v % base];
            v /= base;
        }
    }
    // digits are reversed; bring them in order
    for (size_t i = 0; i < n / 2; ++i) std::swap(digits[i], digits[n - 1 - i]);

    // A pointer always shows 2 * sizeof(void*) digits (16 on a 64-bit host); otherwise the
    // precision is the minimum, so precision 0 with value 0 prints no digits at all.
    size_t minDigits = 1;
    if (spec.conv == 'p') minDigits = sizeof(void*) * 2;
    else if (spec.hasPrecision) minDigits = spec.precision;
    size_t zeros = minDigits > n ? minDigits - n : 0;

    char prefix[3];
    size_t prefixLen = 0;
    if (isSigned) {
        if (negative) prefix[prefixLen++] = '-';
        else if (spec.plus) prefix[prefixLen++] = '+';
        else if (spec.space) prefix[prefixLen++] = ' ';
    }
    // The 0x or 0X prefix appears only for a nonzero value, so %#x of 0 prints just "0".
    if (spec.alt && magnitude != 0 && (spec.conv == 'x' || spec.conv == 'X')) {
        prefix[prefixLen++] = '0';
        prefix[prefixLen++] = spec.conv;
    }
    // For %#o a leading zero is added unless precision padding already supplies one; digits[0] is
    // the most significant digit and is nonzero whenever n > 0.
    if (spec.alt && spec.conv == 'o' && zeros == 0 && (n == 0 || digits[0] != '0')) zeros = 1;

    // The '0' flag widens the zero run to the width, after any prefix, and is ignored with '-',
    // with a precision, or for %p: %08x of 255 gives 2 digits plus 6 zeros, "000000ff".
    if (spec.zero && !spec.left && !spec.hasPrecision && spec.conv != 'p') {
        size_t len = prefixLen + zeros + n;
        if (spec.width > len) zeros += spec.width - len;
    }
    C body[32];
    for (size_t i = 0; i < n; ++i) body[i] = static_cast<C>(digits[i]);
    PutPadded<C>(sink, spec, prefix, prefixLen, zeros, body, n);
}

// Floating conversions go to the C library's snprintf with a rebuilt specification, so it produces
// the digits.
template <class C, class Sink>
void PutDouble(Sink& sink, const Spec& spec, double value) {
    char fmt[16];
    size_t f = 0;
    fmt[f++] = '%';
    if (spec.left) fmt[f++] = '-';
    if (spec.plus) fmt[f++] = '+';
    if (spec.space) fmt[f++] = ' ';
    if (spec.alt) fmt[f++] = '#';
    if (spec.zero) fmt[f++] = '0';
    // Width and precision are passed as '*' arguments; a precision of -1 means none, as C treats a
    // negative precision as omitted.
    fmt[f++] = '*';
    fmt[f++] = '.';
    fmt[f++] = '*';
    fmt[f++] = spec.conv;
    fmt[f] = 0;
    // Widths and precisions above INT_MAX, reachable through ParseNumber's saturation, are clamped
    // to fit the int arguments.
    int width = spec.width > INT_MAX ? INT_MAX : static_cast<int>(spec.width);
    int precision = spec.hasPrecision ? (spec.precision > INT_MAX ? INT_MAX : static_cast<int>(spec.precision)) : -1;
    char local[128];
    // A negative return writes nothing; a result that does not fit the 128-byte buffer is
    // formatted again into a string of the reported length plus the terminator.
    int n = std::snprintf(local, sizeof local, fmt, width, precision, value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof local) {
        PutAscii<C>(sink, local, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt, width, precision, value);
    PutAscii<C>(sink, big.data(), static_cast<size_t>(n));
}

// Text of the other width, converted through code page 1252 in chunks (no allocation).
template <class C, class Sink, class S>
void PutForeignText(Sink& sink, const S* s, size_t n) {
    C tmp[128];
    while (n) {
        size_t k = n < 128 ? n : 128;
        for (size_t i = 0; i < k; ++i) {
            if constexpr (sizeof(C) == 1) {
                // A UTF-16 unit with no code page 1252 byte, which Utf16ToCp1252 reports as
                // negative, becomes '?'.
                int b = Utf16ToCp1252(s[i]);
                tmp[i] = static_cast<C>(b < 0 ? '?' : b);
            } else {
                // Each byte maps to one UTF-16 unit, so the output length equals the input length.
                tmp[i] = Cp1252ToUtf16(static_cast<unsigned char>(s[i]));
            }
        }
        sink.Write(tmp, k);
        s += k;
        n -= k;
    }
}

// With a precision, at most that many units are read, so an array without a terminator can be
// printed by giving its length as the precision.
template <class S>
size_t BoundedLength(const S* s, const Spec& spec) {
    size_t n = 0;
    if (spec.hasPrecision) {
        while (n < spec.precision && s[n]) ++n;
    } else {
        while (s[n]) ++n;
    }
    return n;
}

template <class C, class Sink, class S>
void PutString(Sink& sink, const Spec& spec, const S* s) {
    // A null string prints "(null)" cut to the precision: %.3s gives "(nu".
    static const char kNull[] = "(null)";
    size_t len;
    if (!s) {
        len = sizeof kNull - 1;
        if (spec.hasPrecision && spec.precision < len) len = spec.precision;
    } else {
        len = BoundedLength(s, spec);
    }
    size_t pad = spec.width > len ? spec.width - len : 0;
    // With '0' and no '-', strings and characters are padded on the left with zeros;
    // left-justified padding is always spaces.
    if (!spec.left) sink.Fill(C(spec.zero ? '0' : ' '), pad);
    if (!s) PutAscii<C>(sink, kNull, len);
    else if constexpr (sizeof(S) == sizeof(C)) sink.Write(reinterpret_cast<const C*>(s), len);
    else PutForeignText<C>(sink, s, len);
    if (spec.left) sink.Fill(C(' '), pad);
}

template <class C, class Sink>
void PutChar(Sink& sink, const Spec& spec, C ch) {
    // A character always takes one unit, so the padding is the width minus one.
    size_t pad = spec.width > 1 ? spec.width - 1 : 0;
    if (!spec.left) sink.Fill(C(spec.zero ? '0' : ' '), pad);
    sink.Put(ch);
    if (spec.left) sink.Fill(C(' '), pad);
}

// Reads an integer-like argument (for '*' and integer conversions). False for strings and doubles.
bool IntegerValue(const FormatArg& a, uint64_t& bits, bool& wasSigned) {
    switch (a.kind) {
        // Signed 32-bit values are sign-extended to 64 bits: -1 becomes all ones, and %x, narrowed
        // back to 32 bits later, prints ffffffff.
        case FormatArgKind::Int32: bits = static_cast<uint64_t>(static_cast<int64_t>(a.i32)); wasSigned = true; return true;
        case FormatArgKind::UInt32: bits = a.u32; wasSigned = false; return true;
        case FormatArgKind::Int64: bits = static_cast<uint64_t>(a.i64); wasSigned = true; return true;
        case FormatArgKind::UInt64: bits = a.u64; wasSigned = false; return true;
        // Wide characters and pointers count as integers, so %d of a wide character prints its
        // code unit and '*' accepts either.
        case FormatArgKind::WideChar: bits = a.wch; wasSigned = false; return true;
        case FormatArgKind::Pointer: bits = reinterpret_cast<uintptr_t>(a.ptr); wasSigned = false; return true;
        default: return false;
    }
}

template <class C>
bool IsDigit(C c) {
    return c >= C('0') && c <= C('9');
}

// Parses a decimal number, saturating at SIZE_MAX / 2 so that no arithmetic overflows.
template <class C>
size_t ParseNumber(const C*& p) {
    size_t v = 0;
    while (IsDigit(*p)) {
        // The bound (SIZE_MAX / 2 - 9) / 10 keeps v * 10 + 9 at or below SIZE_MAX / 2; past it the
        // value sticks at SIZE_MAX / 2 while the remaining digits are skipped.
        if (v < (SIZE_MAX / 2 - 9) / 10) v = v * 10 + static_cast<size_t>(*p - C('0'));
        else v = SIZE_MAX / 2;
        ++p;
    }
    return v;
}

// Walks the format once, copying literal runs and taking arguments strictly in order; a conversion
// that cannot be carried out leaves a marker in place of its text.
template <class C, class Sink>
void Run(const C* format, FormatArgs args, Sink& sink) {
    if (!format) return;
    size_t next = 0;
    // take returns false once the arguments run out, so a format never reads beyond them.
    auto take = [&](const FormatArg*& out) {
        if (next >= args.size()) return false;
        out = &args.data()[next++];
        return true;
    };
    const C* p = format;
    while (*p) {
        const C* run = p;
        while (*p && *p != C('%')) ++p;
        if (p != run) sink.Write(run, static_cast<size_t>(p - run));
        if (!*p) break;
        const C* specBegin = p++;
        // "%%" prints one '%' and takes no argument; flags or a width between the two '%' signs
        // make it an unknown conversion instead.
        if (*p == C('%')) {
            sink.Put(C('%'));
            ++p;
            continue;
        }
        Spec spec;
        bool bad = false;
        const char* failure = nullptr;
        for (;; ++p) {
            if (*p == C('-')) spec.left = true;
            else if (*p == C('+')) spec.plus = true;
            else if (*p == C(' ')) spec.space = true;
            else if (*p == C('#')) spec.alt = true;
            else if (*p == C('0')) spec.zero = true;
            else break;
        }
        if (*p == C('*')) {
            ++p;
            const FormatArg* a;
            uint64_t bits;
            bool sgn;
            if (!take(a)) failure = "missing-arg";
            else if (!IntegerValue(*a, bits, sgn)) failure = "bad-arg";
            else {
                // The '*' argument is read as its low 32 bits, signed; a negative value sets left
                // justification with its magnitude, so -5 means width 5 with '-', and widening to
                // int64_t before negating keeps INT32_MIN from overflowing.
                int32_t w = static_cast<int32_t>(bits);
                if (w < 0) {
                    spec.left = true;
                    spec.width = static_cast<size_t>(-static_cast<int64_t>(w));
                } else {
                    spec.width = static_cast<size_t>(w);
                }
            }
        } else {
            spec.width = ParseNumber(p);
        }
        if (*p == C('.')) {
            ++p;
            spec.hasPrecision = true;
            if (*p == C('*')) {
                ++p;
                const FormatArg* a;
                uint64_t bits;
                bool sgn;
                // When both width and precision fail, the first failure is the one reported.
                if (!take(a)) failure = failure ? failure : "missing-arg";
                else if (!IntegerValue(*a, bits, sgn)) failure = failure ? failure : "bad-arg";
                else {
                    int32_t pr = static_cast<int32_t>(bits);
                    // A negative '*' precision counts as none given, while "." without digits
                    // gives precision 0.
                    if (pr < 0) spec.hasPrecision = false;
                    else spec.precision = static_cast<size_t>(pr);
                }
            } else {
                spec.precision = ParseNumber(p);
            }
        }
        // size prefix
        switch (*p) {
            case C('h'):
                ++p;
                if (*p == C('h')) {
                    ++p;
                    spec.size = Spec::Char;
                } else {
                    spec.size = Spec::Short;
                }
                break;
            case C('l'):
                ++p;
                if (*p == C('l')) {
                    ++p;
                    spec.size = Spec::LongLong;
                } else {
                    spec.size = Spec::Long;
                }
                break;
            case C('w'): ++p; spec.size = Spec::Wide; break;
            case C('L'): ++p; spec.size = Spec::LongDouble; break;
            case C('j'): ++p; spec.size = Spec::Int64; break;
            case C('z'):
            case C('t'): ++p; spec.size = Spec::PtrSize; break;
            // 'I' followed by anything but "64" or "32" means pointer size, and that next
            // character is read as the conversion, so "%Id" is a pointer-sized %d.
            case C('I'):
                ++p;
                if (p[0] == C('6') && p[1] == C('4')) {
                    p += 2;
                    spec.size = Spec::Int64;
                } else if (p[0] == C('3') && p[1] == C('2')) {
                    p += 2;
                    spec.size = Spec::Int32;
                } else {
                    spec.size = Spec::PtrSize;
                }
                break;
            default: break;
        }
        C conv = *p;
        // A format that ends inside a specification gets a marker of the text so far, and the
        // whole output ends there.
        if (conv == C(0)) {
            PutMarker(sink, specBegin, p, "bad-format");
            break;
        }
        ++p;
        const C* specEnd = p;
        // Conversion characters outside printable ASCII become '?', which no case accepts, so they
        // end as bad-format.
        spec.conv = (conv >= C(0x20) && conv < C(0x7F)) ? static_cast<char>(conv) : '?';
        if (failure) {
            // the '*' argument is consumed; the conversion's own argument too, to keep the rest aligned
            const FormatArg* a;
            take(a);
            PutMarker(sink, specBegin, specEnd, failure);
            continue;
        }

        switch (spec.conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                // Integer conversions refuse the 'L' and 'w' prefixes before taking an argument;
                // the floating ones further down ignore every size prefix.
                if (spec.size == Spec::LongDouble || spec.size == Spec::Wide) {
                    bad = true;
                    break;
                }
                const FormatArg* a;
                uint64_t bits;
                bool sgn;
                if (!take(a)) {
                    PutMarker(sink, specBegin, specEnd, "missing-arg");
                    break;
                }
                if (!IntegerValue(*a, bits, sgn)) {
                    PutMarker(sink, specBegin, specEnd, "bad-arg");
                    break;
                }
                // Narrow the value to the conversion's width (as the x64 C runtime reads it).
                bool isSigned = spec.conv == 'd' || spec.conv == 'i';
                int64_t sv;
                uint64_t uv;
                // Default, Long and Int32 read 32 bits, so %hhd of 200 prints -56, %ld of an Int64
                // -1 prints -1, and %u of an Int64 -1 prints 4294967295.
                switch (spec.size) {
                    case Spec::Char: sv = static_cast<int8_t>(bits); uv = static_cast<uint8_t>(bits); break;
                    case Spec::Short: sv = static_cast<int16_t>(bits); uv = static_cast<uint16_t>(bits); break;
                    case Spec::LongLong:
                    case Spec::Int64:
                    case Spec::PtrSize: sv = static_cast<int64_t>(bits); uv = bits; break;
                    default: sv = static_cast<int32_t>(bits); uv = static_cast<uint32_t>(bits); break;
                }
                if (isSigned) {
                    bool neg = sv < 0;
                    // The magnitude is taken in unsigned arithmetic, so INT64_MIN gives
                    // 9223372036854775808 with no signed overflow.
                    uint64_t mag = neg ? (~static_cast<uint64_t>(sv) + 1) : static_cast<uint64_t>(sv);
                    PutInteger<C>(sink, spec, mag, neg, true);
                } else {
                    PutInteger<C>(sink, spec, uv, false, false);
                }
                break;
            }
            case 'p': {
                const FormatArg* a;
                if (!take(a)) {
                    PutMarker(sink, specBegin, specEnd, "missing-arg");
                    break;
                }
                uint64_t bits;
                bool sgn;
                // %p takes either kind of string's address or any integer-like argument other than
                // a wide character.
                if (a->kind == FormatArgKind::WideString) bits = reinterpret_cast<uintptr_t>(a->wstr);
                else if (a->kind == FormatArgKind::NarrowString) bits = reinterpret_cast<uintptr_t>(a->str);
                else if (a->kind == FormatArgKind::WideChar || !IntegerValue(*a, bits, sgn)) {
                    PutMarker(sink, specBegin, specEnd, "bad-arg");
                    break;
                }
                // Precision and '#' are dropped, and PutInteger ignores '0' for 'p', so %p prints
                // uppercase hex at full pointer width, padded only with spaces.
                Spec ps = spec;
                ps.hasPrecision = false;
                ps.alt = false;
                PutInteger<C>(sink, ps, static_cast<uintptr_t>(bits), false, false);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                const FormatArg* a;
                // Only Double arguments are accepted; an integer argument is bad-arg, never
                // converted.
                if (!take(a)) PutMarker(sink, specBegin, specEnd, "missing-arg");
                else if (a->kind != FormatArgKind::Double) PutMarker(sink, specBegin, specEnd, "bad-arg");
                else PutDouble<C>(sink, spec, a->dbl);
                break;
            }
            case 's':
            case 'S': {
                bool wantWide;
                if (!WantsWide<C>(spec, 's', wantWide)) {
                    bad = true;
                    break;
                }
                const FormatArg* a;
                if (!take(a)) {
                    PutMarker(sink, specBegin, specEnd, "missing-arg");
                    break;
                }
                // A null pointer prints "(null)" for either width; any other pointer, or a string
                // of the width the conversion does not want, is bad-arg, while a string whose
                // width differs from the format's is converted through code page 1252.
                if (a->kind == FormatArgKind::Pointer && a->ptr == nullptr)
                    PutString<C>(sink, spec, static_cast<const char*>(nullptr));
                else if (wantWide && a->kind == FormatArgKind::WideString) PutString<C>(sink, spec, a->wstr);
                else if (!wantWide && a->kind == FormatArgKind::NarrowString) PutString<C>(sink, spec, a->str);
                else PutMarker(sink, specBegin, specEnd, "bad-arg");
                break;
            }
            case 'c':
            case 'C': {
                bool wantWide;
                if (!WantsWide<C>(spec, 'c', wantWide)) {
                    bad = true;
                    break;
                }
                const FormatArg* a;
                if (!take(a)) {
                    PutMarker(sink, specBegin, specEnd, "missing-arg");
                    break;
                }
                uint64_t bits;
                bool sgn;
                // Only 32-bit integers and wide characters are taken; 64-bit values and pointers
                // are bad-arg.
                if (a->kind == FormatArgKind::Pointer || a->kind == FormatArgKind::Int64 ||
                    a->kind == FormatArgKind::UInt64 || !IntegerValue(*a, bits, sgn)) {
                    PutMarker(sink, specBegin, specEnd, "bad-arg");
                    break;
                }
                // A wide character is a 16-bit unit, a narrow one a 1252 byte.
                char16_t wide = wantWide ? static_cast<char16_t>(bits) : Cp1252ToUtf16(static_cast<unsigned char>(bits));
                if constexpr (sizeof(C) == 2) {
                    PutChar<C>(sink, spec, wide);
                } else {
                    if (!wantWide) {
                        // A narrow character in a narrow format is written as its byte unchanged;
                        // a wide one goes through code page 1252, becoming '?' when it has no
                        // byte.
                        PutChar<C>(sink, spec, static_cast<C>(static_cast<unsigned char>(bits)));
                    } else {
                        int b = Utf16ToCp1252(wide);
                        PutChar<C>(sink, spec, static_cast<C>(b < 0 ? '?' : b));
                    }
                }
                break;
            }
            case 'n': {
                const FormatArg* a;
                // %n never writes through its argument; the argument is still consumed so later
                // conversions keep their own.
                take(a);
                PutMarker(sink, specBegin, specEnd, "refused");
                break;
            }
            default: bad = true; break;
        }
        // bad is set only before a conversion takes its argument, so an unknown conversion or a
        // refused size prefix consumes none, and the following conversions take arguments from
        // there.
        if (bad) PutMarker(sink, specBegin, specEnd, "bad-format");
    }
}

}  // namespace

std::u16string VFormat(const char16_t* format, FormatArgs args) {
    std::u16string out;
    VFormatAppend(out, format, args);
    return out;
}

std::string VFormat(const char* format, FormatArgs args) {
    std::string out;
    VFormatAppend(out, format, args);
    return out;
}

void VFormatAppend(std::u16string& out, const char16_t* format, FormatArgs args) {
    StringSink<char16_t> sink(out);
    Run(format, args, sink);
}

void VFormatAppend(std::string& out, const char* format, FormatArgs args) {
    StringSink<char> sink(out);
    Run(format, args, sink);
}

template <class C>
static int CountImpl(const C* format, FormatArgs args) {
    CountSink<C> sink;
    Run(format, args, sink);
    // A length beyond INT_MAX reports -1 rather than a wrapped count.
    return sink.Total() > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(sink.Total());
}

int VFormatCount(const char16_t* format, FormatArgs args) { return CountImpl(format, args); }
int VFormatCount(const char* format, FormatArgs args) { return CountImpl(format, args); }

template <class C>
static int BufferImpl(C* buffer, size_t count, const C* format, FormatArgs args) {
    // A null buffer or a zero count returns -1 with nothing written.
    if (!buffer || count == 0) return -1;
    // One unit is kept back for the terminator.
    BufferSink<C> sink(buffer, count - 1);
    Run(format, args, sink);
    // The buffer is always terminated: with count 4 and output "hello" it holds "hel", Written is
    // 3 and Total is 5, and the call returns -1.
    buffer[sink.Written()] = C(0);
    if (sink.Total() != sink.Written() || sink.Total() > static_cast<size_t>(INT_MAX)) return -1;
    return static_cast<int>(sink.Total());
}

int VFormatBuffer(char16_t* buffer, size_t count, const char16_t* format, FormatArgs args) {
    return BufferImpl(buffer, count, format, args);
}
int VFormatBuffer(char* buffer, size_t count, const char* format, FormatArgs args) {
    return BufferImpl(buffer, count, format, args);
}

}  // namespace plat
