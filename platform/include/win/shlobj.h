// Known folders of the shell: SHGetFolderPathW and the CSIDL_* values.
//
// Every folder lives under the platform root's drive C: and is created on demand, whether or not
// CSIDL_FLAG_CREATE is given:
//   CSIDL_WINDOWS "C:\Windows", CSIDL_SYSTEM "C:\Windows\System32", CSIDL_PROGRAM_FILES
//   "C:\Program Files", CSIDL_PROGRAM_FILESX86 "C:\Program Files (x86)", CSIDL_COMMON_APPDATA
//   "C:\ProgramData", CSIDL_APPDATA "C:\Users\<user>\AppData\Roaming", CSIDL_LOCAL_APPDATA
//   "C:\Users\<user>\AppData\Local", CSIDL_PERSONAL "C:\Users\<user>\Documents",
//   CSIDL_COMMON_DOCUMENTS "C:\Users\Public\Documents" (<user> is the host user's name).
// Thread-safe.
#pragma once

#include "win/types.h"

#define CSIDL_PERSONAL 0x0005
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_SYSTEMX86 0x0029
#define CSIDL_PROGRAM_FILESX86 0x002A
#define CSIDL_COMMON_DOCUMENTS 0x002E
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// pszPath receives up to MAX_PATH characters. An unknown folder gives E_INVALIDARG.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate);
