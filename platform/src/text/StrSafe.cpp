// The counted-buffer string functions of strsafe.h over WCHAR.
#include "win/strsafe.h"

namespace {

// A size of 0, or one above STRSAFE_MAX_CCH, is invalid.
bool BadSize(size_t cchDest) { return cchDest == 0 || cchDest > STRSAFE_MAX_CCH; }

// Copies at most `limit` characters of src into dest[at...], cutting at the buffer's end.
HRESULT CopyAt(LPWSTR dest, size_t cchDest, size_t at, LPCWSTR src, size_t limit) {
    size_t i = 0;
    if (src) {
        while (i < limit && src[i]) {
            // Room is checked for the character plus a terminator. When space runs out, the text
            // is cut and terminated in the last slot. With cchDest 4, "abcde" leaves "abc" and
            // returns STRSAFE_E_INSUFFICIENT_BUFFER.
            if (at + i + 1 >= cchDest) {
                dest[at + i] = 0;
                return STRSAFE_E_INSUFFICIENT_BUFFER;
            }
            dest[at + i] = src[i];
            ++i;
        }
    }
    // A null src leaves an empty string and returns S_OK.
    dest[at + i] = 0;
    return S_OK;
}

}  // namespace

HRESULT StringCchCopyW(LPWSTR dest, size_t cchDest, LPCWSTR src) {
    if (!dest || BadSize(cchDest)) return STRSAFE_E_INVALID_PARAMETER;
    return CopyAt(dest, cchDest, 0, src, SIZE_MAX);
}

HRESULT StringCchCopyNW(LPWSTR dest, size_t cchDest, LPCWSTR src, size_t cchToCopy) {
    if (!dest || BadSize(cchDest) || cchToCopy > STRSAFE_MAX_CCH) {
        // dest is emptied only when it can be written, i.e. it is non-null and its size is valid.
        if (dest && !BadSize(cchDest)) dest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return CopyAt(dest, cchDest, 0, src, cchToCopy);
}

HRESULT StringCchCatW(LPWSTR dest, size_t cchDest, LPCWSTR src) {
    if (!dest || BadSize(cchDest)) return STRSAFE_E_INVALID_PARAMETER;
    size_t used = 0;
    while (used < cchDest && dest[used]) ++used;
    // A dest not terminated within cchDest is left untouched and reported as invalid.
    if (used == cchDest) return STRSAFE_E_INVALID_PARAMETER;
    return CopyAt(dest, cchDest, used, src, SIZE_MAX);
}

HRESULT StringCchLengthW(LPCWSTR text, size_t cchMax, size_t* length) {
    if (length) *length = 0;
    if (!text || cchMax > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    size_t n = 0;
    while (n < cchMax && text[n]) ++n;
    // cchMax includes the terminator, so "abc" needs a cchMax of at least 4.
    if (n == cchMax) return STRSAFE_E_INVALID_PARAMETER;
    if (length) *length = n;
    return S_OK;
}

HRESULT StringCchVPrintfW(LPWSTR dest, size_t cchDest, LPCWSTR format, plat::FormatArgs args) {
    if (!dest || BadSize(cchDest)) return STRSAFE_E_INVALID_PARAMETER;
    if (!format) {
        dest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    // Any negative result from the formatter is reported as STRSAFE_E_INSUFFICIENT_BUFFER.
    return plat::VFormatBuffer(dest, cchDest, format, args) < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}
