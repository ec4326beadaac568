// The native-API subset that user-mode code binds by name from "ntdll.dll": NtQueryKey with the
// key-name information class. Code calls it through GetProcAddress, as on Windows; the platform's
// module answers "ntdll.dll" (win/module.h).
#pragma once

#include "win/types.h"

typedef LONG NTSTATUS;
#ifndef NTAPI
#define NTAPI
#endif
#define NT_SUCCESS(status) (((NTSTATUS)(status)) >= 0)

#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005u)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002u)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008u)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000Du)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023u)

typedef enum _KEY_INFORMATION_CLASS {
    KeyBasicInformation = 0,
    KeyNodeInformation = 1,
    KeyFullInformation = 2,
    KeyNameInformation = 3,
} KEY_INFORMATION_CLASS;

// The kernel's name of a key: NameLength bytes of UTF-16, not terminated.
typedef struct _KEY_NAME_INFORMATION {
    ULONG NameLength;
    WCHAR Name[1];
} KEY_NAME_INFORMATION, *PKEY_NAME_INFORMATION;

// KeyNameInformation only (other classes: STATUS_NOT_IMPLEMENTED). The name is the kernel's form of
// the key's path: "\REGISTRY\MACHINE\..." for HKEY_LOCAL_MACHINE, "\REGISTRY\USER\..." for
// HKEY_USERS, "\REGISTRY\USER\S-1-5-21-0-0-0-1000\..." for HKEY_CURRENT_USER (one fixed user SID),
// "\REGISTRY\MACHINE\SOFTWARE\Classes\..." for HKEY_CLASSES_ROOT; subkey names as stored. A buffer
// shorter than NameLength's 4 bytes: STATUS_BUFFER_TOO_SMALL; one shorter than the whole name:
// STATUS_BUFFER_OVERFLOW with NameLength set and as much of the name as fits. `ResultLength` gets
// the size the whole answer needs. An unknown key: STATUS_INVALID_HANDLE.
NTSTATUS NTAPI NtQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                          ULONG Length, PULONG ResultLength);
