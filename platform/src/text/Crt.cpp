// The wide C runtime subset over char16_t: strings, numbers and the formatted-output entry points.
#include "win/crt.h"

#include <climits>

#include "platform/text.h"

// s must be non-null and terminated. The count is of code units, so a surrogate pair counts as 2.
size_t wcslen(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

size_t wcsnlen(const char16_t* s, size_t maxCount) {
    size_t n = 0;
    while (n < maxCount && s[n]) ++n;
    // Returns maxCount when no terminator appears in the first maxCount units. The _s functions
    // below test n >= size to detect an unterminated buffer.
    return n;
}

int wcscmp(const char16_t* a, const char16_t* b) {
    while (*a && *a == *b) ++a, ++b;
    // Code units are compared as unsigned 16-bit values. If a ends first, 0 < *b gives -1.
    return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

int wcsncmp(const char16_t* a, const char16_t* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        // The comparison stops at a terminator shared by both strings, so a count larger than the
        // strings is harmless. A count of 0 gives 0.
        if (!a[i]) break;
    }
    return 0;
}

int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Both sides are folded before ordering, so '_' (0x5F) sorts before 'A', which folds to
        // 'a' (0x61), even though 'A' (0x41) is below '_'.
        char16_t x = plat::ToLower(a[i]), y = plat::ToLower(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) break;
    }
    return 0;
}

// SIZE_MAX makes the count unlimited, so only a difference or the terminator stops the loop.
int _wcsicmp(const char16_t* a, const char16_t* b) { return _wcsnicmp(a, b, SIZE_MAX); }

const char16_t* wcschr(const char16_t* s, char16_t c) {
    for (;; ++s) {
        // The match is tested before the terminator, so searching for 0 returns a pointer to the
        // terminator.
        if (*s == c) return s;
        if (!*s) return nullptr;
    }
}
char16_t* wcschr(char16_t* s, char16_t c) { return const_cast<char16_t*>(wcschr(static_cast<const char16_t*>(s), c)); }

const char16_t* wcsrchr(const char16_t* s, char16_t c) {
    const char16_t* found = nullptr;
    for (;; ++s) {
        // found keeps moving to the latest match, so the last occurrence wins. c == 0 finds the
        // terminator.
        if (*s == c) found = s;
        if (!*s) return found;
    }
}
char16_t* wcsrchr(char16_t* s, char16_t c) { return const_cast<char16_t*>(wcsrchr(static_cast<const char16_t*>(s), c)); }

const char16_t* wcsstr(const char16_t* s, const char16_t* find) {
    // An empty pattern matches at the start. Otherwise every start position is tried in turn, and
    // reaching the end of s inside a partial match makes s[i] (0) differ from find[i].
    if (!*find) return s;
    for (; *s; ++s) {
        size_t i = 0;
        while (find[i] && s[i] == find[i]) ++i;
        if (!find[i]) return s;
    }
    return nullptr;
}
char16_t* wcsstr(char16_t* s, const char16_t* find) {
    return const_cast<char16_t*>(wcsstr(static_cast<const char16_t*>(s), find));
}

errno_t wcscpy_s(char16_t* dest, size_t destSize, const char16_t* src) {
    if (!dest || destSize == 0) return EINVAL;
    if (!src) {
        dest[0] = 0;
        return EINVAL;
    }
    // Nothing is copied unless the whole string fits. With destSize 4, "abcd" gives n=4, so the
    // result is ERANGE and dest becomes "". "abc" gives n=3 and is copied.
    size_t n = wcsnlen(src, destSize);
    if (n >= destSize) {
        dest[0] = 0;
        return ERANGE;
    }
    for (size_t i = 0; i < n; ++i) dest[i] = src[i];
    dest[n] = 0;
    return 0;
}

errno_t wcsncpy_s(char16_t* dest, size_t destSize, const char16_t* src, size_t count) {
    if (!dest || destSize == 0) {
        // a null destination with nothing to copy is allowed
        return (!dest && destSize == 0 && count == 0) ? 0 : EINVAL;
    }
    if (!src) {
        dest[0] = 0;
        // A null source with count 0 yields an empty dest and success.
        return count == 0 ? 0 : EINVAL;
    }
    if (count == _TRUNCATE) {
        // This copies as much as fits. With destSize 4, "abcdef" becomes "abc" and returns
        // STRUNCATE.
        size_t n = wcsnlen(src, destSize);
        bool cut = n >= destSize;
        if (cut) n = destSize - 1;
        for (size_t i = 0; i < n; ++i) dest[i] = src[i];
        dest[n] = 0;
        return cut ? STRUNCATE : 0;
    }
    // Only the first count units are considered. With destSize 3, count 2 copies "ab", while count
    // 3 gives n=3 >= 3, so the result is ERANGE and dest becomes "".
    size_t n = wcsnlen(src, count);
    if (n >= destSize) {
        dest[0] = 0;
        return ERANGE;
    }
    for (size_t i = 0; i < n; ++i) dest[i] = src[i];
    dest[n] = 0;
    return 0;
}

errno_t wcscat_s(char16_t* dest, size_t destSize, const char16_t* src) {
    if (!dest || destSize == 0) return EINVAL;
    // dest must already be terminated within destSize. Otherwise it is emptied and EINVAL is
    // returned.
    size_t used = wcsnlen(dest, destSize);
    if (used >= destSize || !src) {
        dest[0] = 0;
        return EINVAL;
    }
    // For example, with destSize 6 and dest "abc" (used 3), adding "de" makes "abcde". Adding
    // "def" gives 6 >= 6, so the result is ERANGE and dest becomes "".
    size_t n = wcsnlen(src, destSize - used);
    if (used + n >= destSize) {
        dest[0] = 0;
        return ERANGE;
    }
    for (size_t i = 0; i < n; ++i) dest[used + i] = src[i];
    dest[used + n] = 0;
    return 0;
}

static errno_t MapCase(char16_t* s, size_t size, bool lower) {
    if (!s) return EINVAL;
    size_t n = wcsnlen(s, size);
    if (n >= size) {
        if (size) s[0] = 0;
        return EINVAL;
    }
    // The mapping is done in place, one code unit at a time, so the length never changes.
    for (size_t i = 0; i < n; ++i) s[i] = lower ? plat::ToLower(s[i]) : plat::ToUpper(s[i]);
    return 0;
}

errno_t _wcslwr_s(char16_t* s, size_t size) { return MapCase(s, size, true); }
errno_t _wcsupr_s(char16_t* s, size_t size) { return MapCase(s, size, false); }

char16_t towlower(char16_t c) { return plat::ToLower(c); }
char16_t towupper(char16_t c) { return plat::ToUpper(c); }

// ---- numbers ----
namespace {

// This accepts the space and the control characters \t, \n, \v, \f and \r (0x09 to 0x0D).
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    // 99 is not below any base allowed up to 36, so any non-digit ends the digit loop.
    return 99;
}

// Parses the C runtime's integer syntax. Returns the magnitude (saturated at UINT64_MAX with
// `overflow` set), the sign, and where parsing stopped (the start when nothing was converted).
struct Parsed {
    uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
    bool valid = false;
};

Parsed ParseInteger(const char16_t* s, char16_t** end, int base) {
    Parsed r;
    const char16_t* start = s;
    if (!s || base < 0 || base == 1 || base > 36) {
        if (end) *end = const_cast<char16_t*>(start);
        // An invalid base sets errno, but the function returns a zero, non-valid result.
        errno = EINVAL;
        return r;
    }
    while (IsBlank(*s)) ++s;
    // The sign is read before any prefix, so "-0x10" parses as -16.
    if (*s == u'+' || *s == u'-') r.negative = *s++ == u'-';
    // "0x" is taken as a prefix only when a hex digit follows. With base 0, "0xg" therefore falls
    // back to octal, parses just "0" and stops at 'x'. "017" with base 0 gives 15.
    if ((base == 0 || base == 16) && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X') && DigitValue(s[2]) < 16) {
        s += 2;
        base = 16;
    } else if (base == 0) {
        base = s[0] == u'0' ? 8 : 10;
    }
    const char16_t* digits = s;
    for (;; ++s) {
        int d = DigitValue(*s);
        if (d >= base) break;
        // The test is done before multiplying: if magnitude*base+d would exceed UINT64_MAX, the
        // value is frozen. Digits are still consumed, so end lands after all of them.
        if (r.magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) r.overflow = true;
        else r.magnitude = r.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    r.valid = s != digits;
    if (end) *end = const_cast<char16_t*>(r.valid ? s : start);
    // When nothing was converted (e.g. "  -" or "xyz"), end is the original s, the result is 0 and
    // the sign is dropped.
    if (!r.valid) r.negative = false;
    return r;
}

int64_t SignedResult(const Parsed& r, int64_t min, int64_t max) {
    // -(min+1)+1 computes |min| without signed overflow. For INT32_MIN it gives 2147483648, so
    // "-2147483649" exceeds the limit, sets ERANGE and returns INT32_MIN.
    uint64_t limit = r.negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
    if (r.overflow || r.magnitude > limit) {
        errno = ERANGE;
        return r.negative ? min : max;
    }
    // Negating in unsigned arithmetic and then converting lets a magnitude of exactly |INT64_MIN|
    // become INT64_MIN.
    return r.negative ? static_cast<int64_t>(0 - r.magnitude) : static_cast<int64_t>(r.magnitude);
}

uint64_t UnsignedResult(const Parsed& r, uint64_t max) {
    if (r.overflow || r.magnitude > max) {
        errno = ERANGE;
        return max;
    }
    // A negative input is negated modulo the type's range, with no ERANGE. With wcstoul, "-1"
    // gives 0xFFFFFFFF. The range test comes first, so "-4294967296" sets ERANGE.
    return (r.negative ? (0 - r.magnitude) : r.magnitude) & max;
}

errno_t ToText(uint64_t magnitude, bool negative, char16_t* buffer, size_t size, int radix) {
    if (!buffer || size == 0) return EINVAL;
    // The buffer is emptied first, so every error return leaves "".
    buffer[0] = 0;
    if (radix < 2 || radix > 36) return EINVAL;
    char16_t tmp[72];
    size_t n = 0;
    // Digits are produced least significant first into tmp, which holds 64 binary digits plus a
    // sign, and are then reversed. For example, 255 in radix 16 gives "ff", using lowercase
    // letters.
    do {
        unsigned d = static_cast<unsigned>(magnitude % static_cast<unsigned>(radix));
        tmp[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude);
    if (negative) tmp[n++] = u'-';
    // The text needs n+1 units for the terminator, so "-12" needs a size of 4.
    if (n >= size) return ERANGE;
    for (size_t i = 0; i < n; ++i) buffer[i] = tmp[n - 1 - i];
    buffer[n] = 0;
    return 0;
}

}  // namespace

LONG wcstol(const char16_t* s, char16_t** end, int base) {
    // The value is parsed in 64 bits and then clamped to the 32-bit range.
    return static_cast<LONG>(SignedResult(ParseInteger(s, end, base), INT32_MIN, INT32_MAX));
}
ULONG wcstoul(const char16_t* s, char16_t** end, int base) {
    return static_cast<ULONG>(UnsignedResult(ParseInteger(s, end, base), UINT32_MAX));
}
int64_t _wcstoi64(const char16_t* s, char16_t** end, int base) {
    return SignedResult(ParseInteger(s, end, base), INT64_MIN, INT64_MAX);
}
uint64_t _wcstoui64(const char16_t* s, char16_t** end, int base) {
    return UnsignedResult(ParseInteger(s, end, base), UINT64_MAX);
}
// There is no end pointer, so failure is visible only through errno.
int _wtoi(const char16_t* s) { return wcstol(s, nullptr, 10); }
LONG _wtol(const char16_t* s) { return wcstol(s, nullptr, 10); }
int64_t _wtoi64(const char16_t* s) { return _wcstoi64(s, nullptr, 10); }

errno_t _itow_s(int value, char16_t* buffer, size_t size, int radix) {
    // as in the C runtime, only base 10 shows a sign; other bases print the two's complement
    if (radix == 10 && value < 0)
        return ToText(static_cast<uint64_t>(-static_cast<int64_t>(value)), true, buffer, size, radix);
    // In other bases a negative value prints its 32-bit pattern, e.g. -1 in radix 16 gives
    // "ffffffff".
    return ToText(static_cast<uint32_t>(value), false, buffer, size, radix);
}
errno_t _ultow_s(ULONG value, char16_t* buffer, size_t size, int radix) {
    return ToText(value, false, buffer, size, radix);
}
errno_t _i64tow_s(int64_t value, char16_t* buffer, size_t size, int radix) {
    // 0 - value in unsigned arithmetic gives |INT64_MIN| as well.
    if (radix == 10 && value < 0) return ToText(0 - static_cast<uint64_t>(value), true, buffer, size, radix);
    return ToText(static_cast<uint64_t>(value), false, buffer, size, radix);
}
errno_t _ui64tow_s(uint64_t value, char16_t* buffer, size_t size, int radix) {
    return ToText(value, false, buffer, size, radix);
}

// ---- formatted output ----
namespace {

template <class C>
int WholeOrNothing(C* buffer, size_t size, const C* format, plat::FormatArgs args) {
    if (!buffer || size == 0 || !format) {
        errno = EINVAL;
        if (buffer && size) buffer[0] = 0;
        return -1;
    }
    int r = plat::VFormatBuffer(buffer, size, format, args);
    // A negative result from VFormatBuffer is taken to mean the output did not fit. The buffer is
    // then emptied and errno is set to ERANGE.
    if (r < 0) {
        buffer[0] = 0;
        errno = ERANGE;
    }
    return r;
}

template <class C>
int AtMost(C* buffer, size_t size, size_t count, const C* format, plat::FormatArgs args) {
    if (!buffer || size == 0 || !format) {
        errno = EINVAL;
        if (buffer && size) buffer[0] = 0;
        return -1;
    }
    // With _TRUNCATE, the whole buffer is offered and VFormatBuffer's own result is returned.
    if (count == _TRUNCATE) return plat::VFormatBuffer(buffer, size, format, args);
    // A count below the size formats into a window of count+1 units. For example, size 10 with
    // count 3 writes at most 3 units plus the terminator. A count at or above the size falls back
    // to all-or-nothing.
    if (count < size) return plat::VFormatBuffer(buffer, count + 1, format, args);
    return WholeOrNothing(buffer, size, format, args);
}

}  // namespace

int vswprintf_s(char16_t* buffer, size_t size, const char16_t* format, plat::FormatArgs args) {
    return WholeOrNothing(buffer, size, format, args);
}
int vsprintf_s(char* buffer, size_t size, const char* format, plat::FormatArgs args) {
    return WholeOrNothing(buffer, size, format, args);
}
int _vsnwprintf_s(char16_t* buffer, size_t size, size_t count, const char16_t* format, plat::FormatArgs args) {
    return AtMost(buffer, size, count, format, args);
}
int _vsnprintf_s(char* buffer, size_t size, size_t count, const char* format, plat::FormatArgs args) {
    return AtMost(buffer, size, count, format, args);
}
int _vscwprintf(const char16_t* format, plat::FormatArgs args) {
    if (!format) {
        errno = EINVAL;
        return -1;
    }
    // Nothing is written; only the length of the output is measured.
    return plat::VFormatCount(format, args);
}
int _vscprintf(const char* format, plat::FormatArgs args) {
    if (!format) {
        errno = EINVAL;
        return -1;
    }
    return plat::VFormatCount(format, args);
}
