// Windows string functions and code page conversions (lstr*, Char*, MultiByteToWideChar, ...).
//
// Code pages: CP_ACP, CP_THREAD_ACP and CP_OEMCP are 1252 here (the system's narrow text is
// Windows-1252); 1252, 28591 (ISO 8859-1) and CP_UTF8 are supported; any other code page fails
// with ERROR_INVALID_PARAMETER. No best-fit mapping: a character 1252 lacks becomes the default
// character. lstrcmpW/lstrcmpiW compare ordinally (case folded to lower case for lstrcmpiW, over
// the range of plat::ToLower) where Windows compares linguistically; for the names and keys this
// system compares, the results agree. All functions are reentrant.
#pragma once

#include "win/types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004u
#endif
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#endif

int lstrlenW(LPCWSTR s);
int lstrlenA(LPCSTR s);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// Copies at most maxLength - 1 characters and always terminates (when maxLength > 0).
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxLength);

// In place; a pointer whose upper bits are 0 carries one character in its low word, which is
// returned converted (as Windows does).
LPWSTR CharLowerW(LPWSTR s);
LPWSTR CharUpperW(LPWSTR s);
DWORD CharLowerBuffW(LPWSTR s, DWORD length);
DWORD CharUpperBuffW(LPWSTR s, DWORD length);

// Ordinal comparison of counted (-1: zero-terminated) strings; ignoring case folds to upper case.
// Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, or 0 with ERROR_INVALID_PARAMETER.
int CompareStringOrdinal(LPCWSTR a, int countA, LPCWSTR b, int countB, BOOL ignoreCase);

// Windows buffer rules: count -1 takes the zero-terminated input with its terminator; a
// destination size of 0 asks for the size needed; a short buffer fails with
// ERROR_INSUFFICIENT_BUFFER. The result is the number of units written (or needed), 0 on error.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dest, int destChars);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dest, int destBytes,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);
