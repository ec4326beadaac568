// System message texts (FormatMessageW/A) for Win32 error codes and the common HRESULTs.
//
// FORMAT_MESSAGE_FROM_SYSTEM looks the code up in a table of the system's English texts (each
// ending in "\r\n"); an HRESULT of FACILITY_WIN32 has the text of its Win32 code. A code without
// a text fails with ERROR_MR_MID_NOT_FOUND. The texts have no inserts, so the text is the same
// with or without FORMAT_MESSAGE_IGNORE_INSERTS; FORMAT_MESSAGE_FROM_STRING is taken only
// together with FORMAT_MESSAGE_IGNORE_INSERTS (the text is copied), and FROM_HMODULE and
// ARGUMENT_ARRAY fail with ERROR_CALL_NOT_IMPLEMENTED. The language id is not consulted (English
// only), nor the line-width bits. Reentrant.
#pragma once

#include "win/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_NEUTRAL 0x00
#define LANG_ARABIC 0x01
#define LANG_GERMAN 0x07
#define LANG_ENGLISH 0x09
#define LANG_HEBREW 0x0D
#define LANG_JAPANESE 0x11
#define LANG_KOREAN 0x12
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_KOREAN 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)

#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317u
#endif

// `arguments` stands for the va_list* of the Windows signature; inserts are not supported, so
// it is not read. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really an LPWSTR* that
// receives a LocalAlloc block (free it with LocalFree). Returns the length without the
// terminator, or 0 with the last error set.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     void* arguments);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void* arguments);
