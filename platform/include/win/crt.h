// The wide C runtime subset over WCHAR (char16_t), by the Microsoft C runtime's names and rules.
//
// The string functions are overloads for char16_t beside the C library's wchar_t ones. The
// formatted ones run on the platform formatter (platform/format.h): in a wide format "%s" is a
// WCHAR string and "%S" a char string, "%ld" is 32-bit, "%I64d" 64-bit. Where the Microsoft
// runtime would call its invalid-parameter handler (a buffer too small for swprintf_s, wcscpy_s,
// ...), these return the error code and leave an empty string instead of ending the process.
// Everything here is reentrant; errno is per thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/format.h"
#include "win/types.h"

typedef int errno_t;
#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif

// ---- length, comparison, search ----
size_t wcslen(const char16_t* s);
size_t wcsnlen(const char16_t* s, size_t maxCount);
int wcscmp(const char16_t* a, const char16_t* b);
int wcsncmp(const char16_t* a, const char16_t* b, size_t count);
// Case-insensitive over the range of plat::ToLower (ASCII, Latin-1, Latin Extended-A, basic
// Greek and Cyrillic), comparing the lower-case forms as the Microsoft runtime does.
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count);
const char16_t* wcschr(const char16_t* s, char16_t c);
char16_t* wcschr(char16_t* s, char16_t c);
const char16_t* wcsrchr(const char16_t* s, char16_t c);
char16_t* wcsrchr(char16_t* s, char16_t c);
const char16_t* wcsstr(const char16_t* s, const char16_t* find);
char16_t* wcsstr(char16_t* s, const char16_t* find);

// ---- checked copies: 0, EINVAL, ERANGE or (wcsncpy_s with _TRUNCATE) STRUNCATE ----
errno_t wcscpy_s(char16_t* dest, size_t destSize, const char16_t* src);
errno_t wcsncpy_s(char16_t* dest, size_t destSize, const char16_t* src, size_t count);
errno_t wcscat_s(char16_t* dest, size_t destSize, const char16_t* src);
errno_t _wcslwr_s(char16_t* s, size_t size);
errno_t _wcsupr_s(char16_t* s, size_t size);
template <size_t N>
inline errno_t wcscpy_s(char16_t (&dest)[N], const char16_t* src) {
    return wcscpy_s(dest, N, src);
}
template <size_t N>
inline errno_t wcsncpy_s(char16_t (&dest)[N], const char16_t* src, size_t count) {
    return wcsncpy_s(dest, N, src, count);
}
template <size_t N>
inline errno_t wcscat_s(char16_t (&dest)[N], const char16_t* src) {
    return wcscat_s(dest, N, src);
}
template <size_t N>
inline errno_t _wcslwr_s(char16_t (&s)[N]) {
    return _wcslwr_s(s, N);
}
template <size_t N>
inline errno_t _wcsupr_s(char16_t (&s)[N]) {
    return _wcsupr_s(s, N);
}

// ---- characters ----
char16_t towlower(char16_t c);
char16_t towupper(char16_t c);

// ---- numbers (long is 32-bit, as on Windows; out of range clamps and sets errno to ERANGE) ----
int _wtoi(const char16_t* s);
LONG _wtol(const char16_t* s);
int64_t _wtoi64(const char16_t* s);
LONG wcstol(const char16_t* s, char16_t** end, int base);
ULONG wcstoul(const char16_t* s, char16_t** end, int base);
int64_t _wcstoi64(const char16_t* s, char16_t** end, int base);
uint64_t _wcstoui64(const char16_t* s, char16_t** end, int base);
errno_t _itow_s(int value, char16_t* buffer, size_t size, int radix);
errno_t _ultow_s(ULONG value, char16_t* buffer, size_t size, int radix);
errno_t _i64tow_s(int64_t value, char16_t* buffer, size_t size, int radix);
errno_t _ui64tow_s(uint64_t value, char16_t* buffer, size_t size, int radix);
template <size_t N>
inline errno_t _itow_s(int value, char16_t (&buffer)[N], int radix) {
    return _itow_s(value, buffer, N, radix);
}
template <size_t N>
inline errno_t _ultow_s(ULONG value, char16_t (&buffer)[N], int radix) {
    return _ultow_s(value, buffer, N, radix);
}

// ---- formatted output over packed arguments (the va_list forms) ----
// swprintf_s rule: the whole text or nothing (empty buffer, -1, errno ERANGE).
int vswprintf_s(char16_t* buffer, size_t size, const char16_t* format, plat::FormatArgs args);
int vsprintf_s(char* buffer, size_t size, const char* format, plat::FormatArgs args);
// _snwprintf_s rule: at most `count` characters (or as many as fit with _TRUNCATE); -1 when cut.
int _vsnwprintf_s(char16_t* buffer, size_t size, size_t count, const char16_t* format, plat::FormatArgs args);
int _vsnprintf_s(char* buffer, size_t size, size_t count, const char* format, plat::FormatArgs args);
int _vscwprintf(const char16_t* format, plat::FormatArgs args);
int _vscprintf(const char* format, plat::FormatArgs args);

// ---- formatted output, variadic (type-checked) ----
template <class... A>
inline int swprintf_s(char16_t* buffer, size_t size, const char16_t* format, const A&... a) {
    auto packed = plat::MakeFormatArgs(a...);
    return vswprintf_s(buffer, size, format, plat::FormatArgs(packed.data(), packed.size()));
}
template <size_t N, class... A>
inline int swprintf_s(char16_t (&buffer)[N], const char16_t* format, const A&... a) {
    return swprintf_s(static_cast<char16_t*>(buffer), N, format, a...);
}
template <class... A>
inline int _snwprintf_s(char16_t* buffer, size_t size, size_t count, const char16_t* format, const A&... a) {
    auto packed = plat::MakeFormatArgs(a...);
    return _vsnwprintf_s(buffer, size, count, format, plat::FormatArgs(packed.data(), packed.size()));
}
template <size_t N, class... A>
inline int _snwprintf_s(char16_t (&buffer)[N], size_t count, const char16_t* format, const A&... a) {
    return _snwprintf_s(static_cast<char16_t*>(buffer), N, count, format, a...);
}
template <class... A>
inline int _scwprintf(const char16_t* format, const A&... a) {
    auto packed = plat::MakeFormatArgs(a...);
    return _vscwprintf(format, plat::FormatArgs(packed.data(), packed.size()));
}
template <class... A>
inline int sprintf_s(char* buffer, size_t size, const char* format, const A&... a) {
    auto packed = plat::MakeFormatArgs(a...);
    return vsprintf_s(buffer, size, format, plat::FormatArgs(packed.data(), packed.size()));
}
template <size_t N, class... A>
inline int sprintf_s(char (&buffer)[N], const char* format, const A&... a) {
    return sprintf_s(static_cast<char*>(buffer), N, format, a...);
}
template <class... A>
inline int _snprintf_s(char* buffer, size_t size, size_t count, const char* format, const A&... a) {
    auto packed = plat::MakeFormatArgs(a...);
    return _vsnprintf_s(buffer, size, count, format, plat::FormatArgs(packed.data(), packed.size()));
}
template <size_t N, class... A>
inline int _snprintf_s(char (&buffer)[N], size_t count, const char* format, const A&... a) {
    return _snprintf_s(static_cast<char*>(buffer), N, count, format, a...);
}
template <class... A>
inline int _scprintf(const char* format, const A&... a) {
    auto packed = plat::MakeFormatArgs(a...);
    return _vscprintf(format, plat::FormatArgs(packed.data(), packed.size()));
}
