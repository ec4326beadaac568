// File version information by its Windows names (GetFileVersionInfoSizeW, GetFileVersionInfoW,
// VerQueryValueW) over a VS_VERSIONINFO block in the Windows binary layout.
//
// Programs and libraries here carry the block in the ELF section ".qvversion" (made by the CMake
// function qv_version_resource, see cmake/QvVersion.cmake, from platform/versionblock.h). The file
// is parsed with every offset and size checked; a file without the section (or not ELF) gives 0
// and ERROR_RESOURCE_DATA_NOT_FOUND. VerQueryValueW reads only inside the block's own length
// (its first WORD), so a damaged or hostile block makes it fail, never read past that length.
// A binary carries one block; when the section holds more, the first one counts. File names are
// Windows or host paths (platform/paths.h); no search path is applied to a bare name.
// Reentrant.
#pragma once

#include "win/types.h"

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#endif

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// The size of the file's version block in bytes (0 when there is none). *handle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
// Copies the block; a buffer smaller than the block fails with ERROR_INSUFFICIENT_BUFFER.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\" gives the VS_FIXEDFILEINFO (length in bytes), "\VarFileInfo\Translation" the array of
// language/code page pairs (length in bytes), "\StringFileInfo\<lang><cp>\<name>" the text
// (length in characters with the terminator). Keys ignore letter case. FALSE when the path is not
// in the block or the block is malformed.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
