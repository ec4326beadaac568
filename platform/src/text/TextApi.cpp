// Windows string functions and code page conversions over the platform text helpers.
#include "win/text.h"

#include <cstring>
#include <string>

#include "win/thread.h"
#include "platform/text.h"

namespace {

// Counts char16_t units up to the first zero unit. The pointer must not be null: lstrlenW checks
// it, and lstrcmpW swaps null for u"" before calling.
size_t Length16(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

enum class Page { Cp1252, Latin1, Utf8, Unknown };

// Maps a code page number to one of the three encodings the converters handle. The ANSI, OEM and
// thread-ANSI aliases all map to 1252 here. Any other number gives Unknown, which both converters
// reject with ERROR_INVALID_PARAMETER.
Page PageOf(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case CP_OEMCP:
        case CP_THREAD_ACP:
        case 1252u: return Page::Cp1252;
        case 28591u: return Page::Latin1;
        case CP_UTF8: return Page::Utf8;
        default: return Page::Unknown;
    }
}

// Compares unit by unit, through plat::ToUpper when ignoring case, and falls back to length when
// one string is a prefix of the other. For example, "ab" against "abc" matches on 2 units, then na
// < nb gives -1. The result is always -1, 0 or 1.
int Ordinal(const char16_t* a, size_t na, const char16_t* b, size_t nb, bool ignoreCase) {
    size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        char16_t x = ignoreCase ? plat::ToUpper(a[i]) : a[i];
        char16_t y = ignoreCase ? plat::ToUpper(b[i]) : b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace

// A null string counts as length 0 instead of being read.
int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(Length16(s)) : 0; }
int lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    // a null string sorts as an empty one
    const char16_t* x = a ? a : u"";
    const char16_t* y = b ? b : u"";
    return Ordinal(x, Length16(x), y, Length16(y), false);
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return plat::CompareNoCase(a ? a : u"", b ? b : u""); }

// Copies at most maxLength - 1 units and always writes a terminator. For example, maxLength 4 with
// "hello" leaves "hel" plus a zero. A null src gives an empty string. When maxLength <= 0, dest is
// left untouched.
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxLength) {
    if (!dest || maxLength <= 0) return dest;
    int i = 0;
    if (src)
        for (; i < maxLength - 1 && src[i]; ++i) dest[i] = src[i];
    dest[i] = 0;
    return dest;
}

LPWSTR CharLowerW(LPWSTR s) {
    // A pointer whose bits above the low 16 are all zero is taken as a single character, not an
    // address. The converted character comes back in the same packed form, so (LPWSTR)0x41 comes
    // back as 0x61.
    uintptr_t bits = reinterpret_cast<uintptr_t>(s);
    if (bits >> 16 == 0) return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(plat::ToLower(static_cast<char16_t>(bits))));
    for (char16_t* p = s; *p; ++p) *p = plat::ToLower(*p);
    return s;
}

LPWSTR CharUpperW(LPWSTR s) {
    uintptr_t bits = reinterpret_cast<uintptr_t>(s);
    if (bits >> 16 == 0) return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(plat::ToUpper(static_cast<char16_t>(bits))));
    for (char16_t* p = s; *p; ++p) *p = plat::ToUpper(*p);
    return s;
}

// Converts exactly length units, including any zero units, without stopping at a terminator, and
// reports length back.
DWORD CharLowerBuffW(LPWSTR s, DWORD length) {
    if (!s) return 0;
    for (DWORD i = 0; i < length; ++i) s[i] = plat::ToLower(s[i]);
    return length;
}

DWORD CharUpperBuffW(LPWSTR s, DWORD length) {
    if (!s) return 0;
    for (DWORD i = 0; i < length; ++i) s[i] = plat::ToUpper(s[i]);
    return length;
}

int CompareStringOrdinal(LPCWSTR a, int countA, LPCWSTR b, int countB, BOOL ignoreCase) {
    if (!a || !b || countA < -1 || countB < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A count of -1 means zero-terminated. Here the terminator is not counted, unlike in the
    // converters below.
    size_t na = countA == -1 ? Length16(a) : static_cast<size_t>(countA);
    size_t nb = countB == -1 ? Length16(b) : static_cast<size_t>(countB);
    // Adding 2 maps -1/0/1 onto 1/2/3, the CSTR_LESS_THAN/CSTR_EQUAL/CSTR_GREATER_THAN values, so
    // 0 stays free to signal failure.
    return Ordinal(a, na, b, nb, ignoreCase != FALSE) + 2;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dest, int destChars) {
    Page page = PageOf(codePage);
    // An empty source (srcBytes 0) is rejected. dest may be null only for a size query with
    // destChars 0.
    if (!src || srcBytes == 0 || srcBytes < -1 || destChars < 0 || (!dest && destChars != 0) ||
        page == Page::Unknown) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only MB_PRECOMPOSED and MB_ERR_INVALID_CHARS are accepted, and MB_PRECOMPOSED is refused for
    // UTF-8.
    if (flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS) || (page == Page::Utf8 && (flags & MB_PRECOMPOSED))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is included, so the output carries its own zero unit: "hi" yields 3.
    size_t n = srcBytes == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcBytes);
    std::string_view in(src, n);
    std::u16string out;
    if (page == Page::Utf8) {
        bool replaced = false;
        // replaced reports that invalid sequences were substituted. It is only an error when
        // MB_ERR_INVALID_CHARS is set.
        out = plat::Utf8ToUtf16(in, &replaced);
        if (replaced && (flags & MB_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else if (page == Page::Latin1) {
        out.resize(n);
        // Latin-1 byte values equal their code points. The unsigned char cast keeps bytes above
        // 0x7F from sign-extending.
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(in[i]);
    } else {
        out = plat::Cp1252ToUtf16(in);
    }
    // The count must fit the int return value.
    if (out.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // destChars 0 is a size query: the needed count comes back and nothing is written.
    if (destChars == 0) return static_cast<int>(out.size());
    // A buffer that is too small gets nothing written, not a partial copy.
    if (out.size() > static_cast<size_t>(destChars)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dest, out.data(), out.size() * sizeof(char16_t));
    return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dest, int destBytes,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    Page page = PageOf(codePage);
    if (!src || srcChars == 0 || srcChars < -1 || destBytes < 0 || (!dest && destBytes != 0) ||
        page == Page::Unknown || (page == Page::Utf8 && (defaultChar || usedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only the two WC_ flags are accepted, and WC_ERR_INVALID_CHARS only for UTF-8.
    if (flags & ~(WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS) || (page != Page::Utf8 && (flags & WC_ERR_INVALID_CHARS))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t n = srcChars == -1 ? Length16(src) + 1 : static_cast<size_t>(srcChars);
    std::u16string_view in(src, n);
    std::string out;
    if (page == Page::Utf8) {
        bool replaced = false;
        out = plat::Utf16ToUtf8(in, &replaced);
        if (replaced && (flags & WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        // Only the first byte of defaultChar is used. Without one, unmappable characters become
        // '?'.
        char fallback = defaultChar ? defaultChar[0] : '?';
        bool used = false;
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            char16_t c = in[i];
            // -1 marks an unmappable character. For Latin-1 that is anything above 0xFF.
            int b = page == Page::Latin1 ? (c <= 0xFF ? c : -1) : plat::Utf16ToCp1252(c);
            if (b < 0) {
                used = true;
                out.push_back(fallback);
                // An unmappable surrogate pair is one character, so it gets one fallback byte and
                // its low half is skipped. For example, D83D DE00 becomes a single '?'. An
                // unpaired high surrogate gets its own fallback.
                if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) ++i;
            } else {
                out.push_back(static_cast<char>(b));
            }
        }
        // usedDefaultChar is only written for the single-byte pages.
        if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
    }
    if (out.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The same size-query and no-partial-copy rules as MultiByteToWideChar.
    if (destBytes == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(destBytes)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dest, out.data(), out.size());
    return static_cast<int>(out.size());
}
