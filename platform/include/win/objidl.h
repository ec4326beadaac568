// Streams: ISequentialStream and IStream, their records and constants, and the memory stream
// that CreateStreamOnHGlobal makes (src/com/HGlobalStream.cpp); the process's Global Interface
// Table (src/com/GlobalInterfaceTable.cpp).
//
// A memory stream is thread-safe: every call takes the stream's own lock. So is the Global
// Interface Table.
#pragma once

#include "win/objbase.h"

#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u

#define STATFLAG_DEFAULT 0u
#define STATFLAG_NONAME 1u

#define STGTY_STREAM 2u
#define STGC_DEFAULT 0u

#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001u)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009u)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070u)
#define STG_E_INSUFFICIENTMEMORY ((HRESULT)0x80030008u)
#define STG_E_INVALIDPARAMETER ((HRESULT)0x80030057u)

typedef struct tagSTATSTG {
    LPOLESTR pwcsName;  // task memory, freed by the caller (null with STATFLAG_NONAME)
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;

// {0C733A30-2A1C-11CE-ADE5-00AA0044773D}
DEFINE_GUID(IID_ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);
// {0000000C-0000-0000-C000-000000000046}
DEFINE_GUID(IID_IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

interface ISequentialStream : public IUnknown {
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;

protected:
    ~ISequentialStream() = default;
};

interface IStream : public ISequentialStream {
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
    STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
    STDMETHOD(Clone)(IStream** ppstm) PURE;

protected:
    ~IStream() = default;
};
typedef IStream* LPSTREAM;

// A stream over memory. With a null `hGlobal` the stream owns memory of its own that grows as it
// is written (up to 2 GiB - 1); GetHGlobalFromStream hands out that memory's current block, which
// is replaced by a new one whenever the stream grows past it. With a caller's block the stream
// starts with the block's bytes and size and writes into it, but cannot grow past the block
// (STG_E_MEDIUMFULL: our global blocks never move, so they cannot be reallocated in place).
// `fDeleteOnRelease` frees the block (its own or the caller's) with the last Release. Clones
// share the bytes and keep their own position. Commit and Revert do nothing; region locks
// answer STG_E_INVALIDFUNCTION, as the Windows memory stream does.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
// The block under a stream made by CreateStreamOnHGlobal; E_INVALIDARG for any other stream.
HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal);

// ---- the Global Interface Table ----

// {00000323-0000-0000-C000-000000000046}
DEFINE_GUID(CLSID_StdGlobalInterfaceTable, 0x00000323, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// {00000146-0000-0000-C000-000000000046}
DEFINE_GUID(IID_IGlobalInterfaceTable, 0x00000146, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// The process's one table, which CoCreateInstance of CLSID_StdGlobalInterfaceTable gives (its
// references are not counted). It keeps one reference to each registered interface until the
// cookie is revoked. There is no marshalling here: every apartment gets the registered object's
// own pointer (QueryInterface for the asked interface), so its calls run on the calling thread.
// Each call needs COM on the calling thread (else CO_E_NOTINITIALIZED); a cookie that names
// nothing gives E_INVALIDARG. Cookies are never 0, and a revoked cookie names nothing again.
interface IGlobalInterfaceTable : public IUnknown {
    STDMETHOD(RegisterInterfaceInGlobal)(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) PURE;
    STDMETHOD(RevokeInterfaceFromGlobal)(DWORD dwCookie) PURE;
    STDMETHOD(GetInterfaceFromGlobal)(DWORD dwCookie, REFIID riid, void** ppv) PURE;

protected:
    ~IGlobalInterfaceTable() = default;
};
