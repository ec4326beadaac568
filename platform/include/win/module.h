// Modules: the program and its shared libraries by their Windows names (GetModuleFileNameW,
// GetModuleHandleExW, LoadLibraryW, GetProcAddress, ...), over the dynamic loader.
//
// An HMODULE is the loader's handle of a loaded object (the program or a shared library); it is
// not the image's base address. Module file names are Windows paths ("C:\\Tools\\x") for a module
// that lies under the platform root's drive folders, and host paths ("/usr/lib/.../libx.so")
// otherwise, which the file functions accept as they are. LoadLibraryW takes a host path, a Windows path (mapped
// into the platform root, see platform/paths.h) or a bare file name (found by the loader's search,
// with no ".dll" added). Thread-safe.
#pragma once

#include "win/types.h"

// Windows declares INT_PTR (*)(); `void (*)()` is the form GCC lets callers cast to any function
// pointer type without -Wcast-function-type, as Windows code casts GetProcAddress results.
typedef void (*FARPROC)();

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100u
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000u

// Null module: the program file. A short buffer gets the truncated, terminated name; the result is
// then `size` with ERROR_INSUFFICIENT_BUFFER. An unknown module gives 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// The system libraries that code binds by name at run time, "Kernel32.dll" and "advapi32.dll"
// (names ignore case; the ".dll" may be left out; also in "C:\Windows\System32\"), are this
// platform library itself: loading one gives its module, and GetProcAddress finds there the
// platform's own functions bound that way (GetProcessId, GetProductInfo, GetUserGeoID,
// GetModuleHandleExW, ConvertStringSecurityDescriptorToSecurityDescriptorW); any other name is
// not found.

// Null name: the program. Otherwise a loaded module whose file name (or base name, ignoring case)
// is the name given. The reference count is not changed.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
HMODULE GetModuleHandleA(LPCSTR moduleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `moduleName` is an address inside the module.
// Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT the module's count goes up (FreeLibrary).
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);

// Fails with ERROR_MOD_NOT_FOUND (the loader's reason goes to the debugger output). Of the
// LoadLibraryExW flags, the search-path ones are accepted and have no effect;
// DONT_RESOLVE_DLL_REFERENCES and LOAD_LIBRARY_AS_DATAFILE fail with ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
// Names only (no ordinals): ERROR_PROC_NOT_FOUND when the module has no such symbol.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004u
#define SEM_NOOPENFILEERRORBOX 0x8000u
// The process's error mode, returning the previous one; no message box is ever shown here, so it
// is only kept (process-wide, starting at 0) for GetErrorMode.
UINT SetErrorMode(UINT uMode);
UINT GetErrorMode();
