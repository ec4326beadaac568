// Automation helpers: BSTR allocation and the VARIANT subset.
#include "win/oleauto.h"

#include <cstdlib>
#include <cstring>

namespace {

// Largest byte count a string may hold; the wide-character allocators check against half of it
// before doubling, so length * 2 never overflows a UINT.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

// The block holds a DWORD byte count, then the content, then three zero bytes, and the returned
// pointer sits just past the count. SysFreeString and SysStringByteLen step back sizeof(DWORD) to
// reach it. A null data pointer gives zero-filled content of the requested size.
BSTR AllocateBytes(const void* data, UINT bytes) {
    if (bytes > kMaxBytes) return nullptr;
    BYTE* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR) + 1));
    if (!block) return nullptr;
    DWORD count = bytes;
    std::memcpy(block, &count, sizeof(DWORD));
    if (data) std::memcpy(block + sizeof(DWORD), data, bytes);
    else std::memset(block + sizeof(DWORD), 0, bytes);
    // For example, with 3 bytes the content fills offsets 0 to 2 and zeros fill 3 to 5, so the
    // wide character at offset 4 is still zero.
    std::memset(block + sizeof(DWORD) + bytes, 0, sizeof(OLECHAR) + 1);  // terminator, even after odd counts
    return reinterpret_cast<BSTR>(block + sizeof(DWORD));
}

}  // namespace

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    size_t length = 0;
    while (psz[length]) ++length;
    if (length > kMaxBytes / 2) return nullptr;
    return AllocateBytes(psz, static_cast<UINT>(length * 2));
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > kMaxBytes / 2) return nullptr;
    return AllocateBytes(strIn, ui * 2);
}

BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) {
    return AllocateBytes(psz, len);
}

// The new string is allocated before the old one is freed, so on failure *pbstr is left unchanged.
// A null psz frees the old string and stores null.
INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) return FALSE;
    BSTR fresh = SysAllocString(psz);
    if (psz && !fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(reinterpret_cast<BYTE*>(bstrString) - sizeof(DWORD));
}

UINT WINAPI SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    DWORD count = 0;
    std::memcpy(&count, reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD), sizeof(DWORD));
    return count;
}

// The byte count is halved and rounded down, so a 5-byte string reports 2 characters.
UINT WINAPI SysStringLen(BSTR pbstr) {
    return SysStringByteLen(pbstr) / 2;
}

void WINAPI VariantInit(VARIANTARG* pvarg) {
    if (!pvarg) return;
    std::memset(pvarg, 0, sizeof(*pvarg));
    pvarg->vt = VT_EMPTY;
}

HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    // A by-reference variant owns nothing, so only the tag is reset and the pointed-to data stays
    // alive.
    if (pvarg->vt & VT_BYREF) {
        pvarg->vt = VT_EMPTY;
        return S_OK;
    }
    switch (pvarg->vt) {
    case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
    case VT_UNKNOWN:
        if (pvarg->punkVal) pvarg->punkVal->Release();
        break;
    case VT_DISPATCH:
        if (pvarg->pdispVal) pvarg->pdispVal->Release();
        break;
    case VT_RECORD:
        if (pvarg->pRecInfo) {
            if (pvarg->pvRecord) pvarg->pRecInfo->RecordDestroy(pvarg->pvRecord);
            pvarg->pRecInfo->Release();
        }
        pvarg->pvRecord = nullptr;
        pvarg->pRecInfo = nullptr;
        break;
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_DATE: case VT_ERROR:
    case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT:
    case VT_UINT: break;
    // Any type not listed leaves the variant untouched and unreleased.
    default: return DISP_E_BADVARTYPE;
    }
    pvarg->vt = VT_EMPTY;
    pvarg->llVal = 0;
    return S_OK;
}

HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    // The destination is cleared first, so if a later step fails it is left VT_EMPTY.
    if (HRESULT hr = VariantClear(pvargDest); FAILED(hr)) return hr;
    // This starts as a shallow copy; the owned parts are then duplicated. A BSTR is copied by byte
    // length, so odd lengths and embedded nulls survive. Interfaces are AddRef'd, and records are
    // copied through their record info, which also gains a reference.
    VARIANT copy = *pvargSrc;
    if (!(copy.vt & VT_BYREF)) {
        if (copy.vt == VT_BSTR && copy.bstrVal) {
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                                 SysStringByteLen(pvargSrc->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if (copy.vt == VT_UNKNOWN && copy.punkVal) {
            copy.punkVal->AddRef();
        } else if (copy.vt == VT_DISPATCH && copy.pdispVal) {
            copy.pdispVal->AddRef();
        } else if (copy.vt == VT_RECORD && !copy.pRecInfo) {
            if (copy.pvRecord) return E_INVALIDARG;  // a record nothing describes cannot be copied
        } else if (copy.vt == VT_RECORD) {
            if (copy.pvRecord) {
                copy.pvRecord = nullptr;
                if (HRESULT hr = copy.pRecInfo->RecordCreateCopy(pvargSrc->pvRecord, &copy.pvRecord); FAILED(hr))
                    return hr;
            }
            copy.pRecInfo->AddRef();
        }
    }
    *pvargDest = copy;
    return S_OK;
}
