// Local and global memory blocks (LocalAlloc/LocalFree, GlobalAlloc/GlobalLock/...): plain heap
// blocks; a "moveable" global block never moves, GlobalLock gives its address.
#pragma once

#include "win/types.h"

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158u
#endif

#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had; flags other than the ones
// above fail with ERROR_INVALID_PARAMETER.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Null on success; a handle that is not a live block gives the handle back with
// ERROR_INVALID_HANDLE.
HLOCAL LocalFree(HLOCAL hMem);
SIZE_T LocalSize(HLOCAL hMem);

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
// FALSE with last error NO_ERROR once the lock count is 0, as Windows reports it.
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
