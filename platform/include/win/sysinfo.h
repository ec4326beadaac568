// System information by its Windows names: the Windows version and the computer name.
#pragma once

#include "win/types.h"

#define VER_PLATFORM_WIN32_NT 2u
#define VER_NT_WORKSTATION 1
#define VER_NT_DOMAIN_CONTROLLER 2
#define VER_NT_SERVER 3
#define VER_SUITE_SINGLEUSERTS 0x0100
#define MAX_COMPUTERNAME_LENGTH 15

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284);

// The version the platform root names (platform/machine.h): Windows 10 (10.0, build 19045, a
// workstation without a service pack) unless a test set another (the product type too); always
// VER_PLATFORM_WIN32_NT.
// dwOSVersionInfoSize must be the size of one of the two records, else ERROR_INSUFFICIENT_BUFFER.
// Reentrant.
BOOL GetVersionExW(LPOSVERSIONINFOW info);

#define PRODUCT_PROFESSIONAL 0x00000030u
// The edition of the system: Windows 10 Pro (PRODUCT_PROFESSIONAL) whatever version is named, as a
// licensed system answers. A null output fails with ERROR_INVALID_PARAMETER.
BOOL GetProductInfo(DWORD dwOSMajorVersion, DWORD dwOSMinorVersion, DWORD dwSpMajorVersion, DWORD dwSpMinorVersion,
                    PDWORD pdwReturnedProductType);

// The host name up to its first dot, in upper case, at most MAX_COMPUTERNAME_LENGTH characters.
// *size is the buffer's size in characters; on success it becomes the length without the
// terminator, on a short buffer the size needed (with the terminator) and ERROR_BUFFER_OVERFLOW.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
