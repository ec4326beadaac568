// The profile (INI file) functions with Windows' rules.
//
// A file name without any folder ("app.ini") means the Windows folder ("C:\Windows\app.ini").
// Section and key names compare without regard to case; blanks around names and values do not
// count; one surrounding pair of matching single or double quotes is removed from a value; lines
// whose first non-blank character is ";" are comments. Reading gives the default (with its
// trailing blanks removed) for a missing file, section or key. A value that does not fit is cut
// to nSize - 1 characters and nSize - 1 returned; a list of names (null section or key) that does
// not fit ends with two terminators and nSize - 2 is returned. Files in UTF-16 (with a byte-order
// mark), UTF-8 (with a byte-order mark) and code page 1252 are read; writing keeps the file's
// encoding, and new files are written in code page 1252. The narrow (A) functions take and give
// code page 1252 text. Thread-safe; writers in several processes are serialised by the file's
// share mode (a writer that finds the file held retries for up to about a second).
#pragma once

#include "win/types.h"

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName);
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);
// A leading sign, then decimal digits (or "0x" and hexadecimal digits), up to the first other
// character; the default when the key is missing or its value has no number at all.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
// A null key removes the whole section, a null value removes the key.
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);
// The section's "key=value" lines, each ended by a terminator, the list by one more.
DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);
DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName);
