// Local and global memory blocks over the C heap, with a table of live blocks so that a stray
// handle fails as on Windows instead of corrupting the heap.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// size keeps the requested byte count, so a zero-byte block reports 0 even though one byte was
// allocated. locks counts GlobalLock calls not yet matched by GlobalUnlock.
struct Block {
    SIZE_T size;
    DWORD locks;
};

std::mutex g_lock;
std::unordered_map<void*, Block>& Blocks() {
    static auto* blocks = new std::unordered_map<void*, Block>();  // outlives static destructors
    return *blocks;
}

void* Allocate(UINT flags, SIZE_T bytes) {
    // Only LMEM_MOVEABLE and LMEM_ZEROINIT are accepted. The handle is the data pointer itself, so
    // a moveable block never actually moves.
    if (flags & ~(LMEM_MOVEABLE | LMEM_ZEROINIT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A zero-byte request still allocates one byte, so each live block has a distinct non-null
    // pointer to key the table by.
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (flags & LMEM_ZEROINIT) std::memset(p, 0, bytes ? bytes : 1);
    std::lock_guard<std::mutex> guard(g_lock);
    Blocks()[p] = Block{bytes, 0};
    return p;
}

// Null on success, the handle itself when it is not a live block.
HANDLE Release(HANDLE h) {
    if (!h) return nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The entry is erased under the lock and the memory is freed after it is released. A
        // repeated free or an unknown pointer finds no entry and comes back unchanged. The lock
        // count is not consulted, so a locked block can still be freed.
        if (Blocks().erase(h) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return h;
        }
    }
    std::free(h);
    return nullptr;
}

// Returns 0 both for an unknown handle and for a zero-byte block; only the last error tells the
// two apart.
SIZE_T SizeOf(HANDLE h) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Blocks().find(h);
    if (it == Blocks().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return it->second.size;
}

}  // namespace

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) { return static_cast<HLOCAL>(Allocate(uFlags, uBytes)); }
HLOCAL LocalFree(HLOCAL hMem) { return Release(hMem); }
SIZE_T LocalSize(HLOCAL hMem) { return SizeOf(hMem); }

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) { return static_cast<HGLOBAL>(Allocate(uFlags, dwBytes)); }
HGLOBAL GlobalFree(HGLOBAL hMem) { return Release(hMem); }
SIZE_T GlobalSize(HGLOBAL hMem) { return SizeOf(hMem); }

LPVOID GlobalLock(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Blocks().find(hMem);
    if (it == Blocks().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++it->second.locks;
    // The handle is returned as the data pointer, since the two are the same address.
    return hMem;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Blocks().find(hMem);
    if (it == Blocks().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Three outcomes are possible. A count already at zero fails with ERROR_NOT_LOCKED. Reaching
    // zero returns FALSE with NO_ERROR. Otherwise the result is TRUE. So after two locks, the
    // first unlock gives TRUE and the second gives FALSE with NO_ERROR.
    if (it->second.locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--it->second.locks == 0) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}
