// Windows base types with their Windows widths, HRESULT helpers and the common result codes.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- integer and character types (Windows widths, never C long) ----
typedef uint8_t BYTE;
// UCHAR, BOOLEAN and the other integer names below are fixed-width types, so a structure built
// from them has the same size on 32-bit and 64-bit builds; the static_asserts further down check
// the key ones.
typedef uint8_t UCHAR;
typedef uint8_t BOOLEAN;
typedef int8_t CHAR8;
typedef char CHAR;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint32_t DWORD;
// ULONG and LONG stay 32 bits even on a 64-bit target where C long is 64, so CHANNEL_INFO (three
// ULONGs) stays 12 bytes.
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int32_t INT;
// BOOL is a 32-bit int: any nonzero value means true, so test it for nonzero rather than comparing
// it with TRUE.
typedef int32_t BOOL;
typedef int32_t HRESULT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef uint64_t DWORD64;
typedef uint64_t ULONG64;
typedef uint64_t QWORD;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t SIZE_T;
typedef intptr_t SSIZE_T;
typedef float FLOAT;
typedef double DOUBLE;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* PLONG;
typedef BOOL* LPBOOL;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef ULONG* PULONG;
typedef LONG volatile* PLONG_VOLATILE;

// WCHAR is char16_t, 2 bytes on every target, unlike wchar_t; so an L"..." literal does not
// convert to LPCWSTR, and text must be written with TEXT, _T or L16.
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef CHAR* LPSTR;
typedef CHAR* PSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSTR;
// TCHAR is always the wide type, so every T-name below takes UTF-16 text.
typedef WCHAR TCHAR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;

#define TRUE 1
#define FALSE 0
#ifndef CONST
#define CONST const
#endif
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT

// Pastes the u prefix onto a literal: TEXT("ab") becomes u"ab", a const char16_t array that
// converts to LPCWSTR; it works only on a literal, not on a variable.
#define TEXT(s) u##s
#define _T(s) u##s
#define L16(s) u##s

static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(LONG) == 4);
static_assert(sizeof(BOOL) == 4 && sizeof(HRESULT) == 4 && sizeof(LONGLONG) == 8 && sizeof(WCHAR) == 2);
static_assert(sizeof(UINT_PTR) == sizeof(void*) && sizeof(SIZE_T) == sizeof(void*));

// ---- handles: pointer-sized, opaque ----
struct HANDLE__ {
    // The member gives each handle kind its own complete struct type.
    int unused;
};
typedef HANDLE__* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
// Each DECLARE_HANDLE makes a separate pointer type, so passing an HKEY where an HWND is expected
// does not compile, and neither converts to HANDLE without a cast.
#define DECLARE_HANDLE(name)   \
    struct name##__ {          \
        int unused;            \
    };                         \
    typedef struct name##__* name
DECLARE_HANDLE(HINSTANCE);
typedef HINSTANCE HMODULE;
DECLARE_HANDLE(HKEY);
DECLARE_HANDLE(HWND);
typedef HKEY* PHKEY;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HANDLE HRSRC;
// All bits set, the same value as GetCurrentProcess's pseudo handle (HANDLE)-1.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

static_assert(sizeof(HANDLE) == sizeof(void*) && sizeof(HKEY) == sizeof(void*));

// ---- 64-bit helpers ----
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// Kept as two DWORDs, so the struct has 4-byte alignment; to use it as one 64-bit count, copy its
// halves into a ULARGE_INTEGER rather than casting its address.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16);

typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef GUID* LPGUID;
typedef CLSID* LPCLSID;
static_assert(sizeof(GUID) == 16);

// Compares all 16 bytes in turn; this is exact because GUID has no padding (its size is checked as
// 16 above).
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    const BYTE* pa = reinterpret_cast<const BYTE*>(&a);
    const BYTE* pb = reinterpret_cast<const BYTE*>(&b);
    for (int i = 0; i < 16; ++i)
        if (pa[i] != pb[i]) return false;
    return true;
}
// IID and CLSID are the same type as GUID, so this operator compares them too.
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
#define IsEqualIID IsEqualGUID
#define IsEqualCLSID IsEqualGUID

// Each argument is masked to a byte first: MAKEWORD(0x34, 0x12) is 0x1234, and MAKEWORD(0x1FF, 0)
// is 0x00FF.
#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
// MAKELONG(0x5678, 0x1234) is 0x12345678; a high word of 0x8000 or more gives a negative LONG.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
// Takes bits 16 to 31 only: HIWORD(0x12345678) is 0x1234, and on a 64-bit value the bits above 31
// are dropped.
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
// Valid only on a real array: on a pointer it divides the pointer's size by the element size.
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#define UNREFERENCED_PARAMETER(p) ((void)(p))

// ---- HRESULT helpers ----
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// HRESULT_CODE(E_INVALIDARG) is 0x57, that is 87, ERROR_INVALID_PARAMETER.
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
// For E_INVALIDARG, 0x80070057 shifted right 16 and masked with 0x1FFF gives 7, FACILITY_WIN32.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define SCODE_CODE(sc) ((sc) & 0xFFFF)
// MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, 5) is 0x80070005, E_ACCESSDENIED.
#define MAKE_HRESULT(sev, fac, code) \
    ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
#define FACILITY_HTTP 25
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1

// 0 stays 0 (S_OK), and a value whose top bit is set passes through unchanged; any other value
// keeps its low 16 bits under facility 7 with the error bit set. For example, 87 becomes
// 0x80070057 (E_INVALIDARG), and 0x10001 becomes 0x80070001.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t x) {
    return (HRESULT)(x) <= 0 ? (HRESULT)(x) : (HRESULT)(((x) & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_HANDLE ((HRESULT)0x80070006u)
#define E_ABORT ((HRESULT)0x80004004u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_ACCESSDENIED ((HRESULT)0x80070005u)
#define E_PENDING ((HRESULT)0x8000000Au)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0u)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3u)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106u)

// ---- Win32 error codes (GetLastError) ----
#define ERROR_SUCCESS 0u
#define NO_ERROR 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_NOT_READY 21u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_MORE_DATA 234u
// Both a wait result and a GetLastError code.
#define WAIT_TIMEOUT 258u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_DIRECTORY 267u
#define ERROR_NOT_OWNER 288u
#define ERROR_TOO_MANY_POSTS 298u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_ARITHMETIC_OVERFLOW 534u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_NOACCESS 998u
#define ERROR_CANTOPEN 1011u
#define ERROR_CANTREAD 1012u
#define ERROR_CANTWRITE 1013u
#define ERROR_REGISTRY_CORRUPT 1015u
#define ERROR_KEY_DELETED 1018u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_NOT_FOUND 1168u
#define ERROR_CANCELLED 1223u
#define ERROR_INVALID_SECURITY_DESCR 1338u
#define ERROR_TIMEOUT 1460u
#define ERROR_INSTALL_USEREXIT 1602u
#define ERROR_INVALID_DATATYPE 1804u
#define ERROR_INVALID_PRINTER_NAME 1801u
#define ERROR_UNKNOWN_PORT 1796u
#define ERROR_PRINTER_NOT_FOUND 3012u
#define ERROR_FUNCTION_NOT_CALLED 1626u

// ---- standard and generic access rights, shared by every family that takes an access mask ----
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u
// Covers DELETE, READ_CONTROL, WRITE_DAC and WRITE_OWNER (0x000F0000) but not SYNCHRONIZE, which
// THREAD_ALL_ACCESS adds on its own.
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
// The generic rights occupy the top four bits, apart from every standard and specific right.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

// ---- records shared by several families ----
typedef struct _SECURITY_ATTRIBUTES {
    // The caller sets this to sizeof(SECURITY_ATTRIBUTES); CreateThread accepts the whole record
    // and ignores it.
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef PVOID PSECURITY_DESCRIPTOR;

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            // With OffsetHigh it forms a 64-bit file position: (OffsetHigh << 32) | Offset; it
            // shares storage with Pointer, so only one of the two can be used.
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        PVOID Pointer;
    } u;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
