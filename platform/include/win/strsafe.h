// The counted-buffer string functions of strsafe.h (StringCchCopyW, StringCchCatW,
// StringCchPrintfW, StringCchLengthW) with their HRESULTs. A result that does not fit is cut,
// terminated and reported as STRSAFE_E_INSUFFICIENT_BUFFER. A null source counts as empty.
// Reentrant.
#pragma once

#include "platform/format.h"
#include "win/types.h"

#define STRSAFE_MAX_CCH 2147483647u
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007Au)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057u)
#define STRSAFE_E_END_OF_FILE ((HRESULT)0x80070026u)

HRESULT StringCchCopyW(LPWSTR dest, size_t cchDest, LPCWSTR src);
HRESULT StringCchCopyNW(LPWSTR dest, size_t cchDest, LPCWSTR src, size_t cchToCopy);
HRESULT StringCchCatW(LPWSTR dest, size_t cchDest, LPCWSTR src);
// Fails with STRSAFE_E_INVALID_PARAMETER when no terminator lies within cchMax characters.
HRESULT StringCchLengthW(LPCWSTR text, size_t cchMax, size_t* length);
HRESULT StringCchVPrintfW(LPWSTR dest, size_t cchDest, LPCWSTR format, plat::FormatArgs args);

template <class... A>
inline HRESULT StringCchPrintfW(LPWSTR dest, size_t cchDest, LPCWSTR format, const A&... a) {
    auto packed = plat::MakeFormatArgs(a...);
    return StringCchVPrintfW(dest, cchDest, format, plat::FormatArgs(packed.data(), packed.size()));
}
