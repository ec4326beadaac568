// PROPVARIANT: initialisation, clearing and deep copies of the value kinds the system uses.
#include "win/propidl.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Calls freeOne on each of the count elements and then frees the array; a null array skips the
// loop, and the final free still runs.
template <class T>
void FreeVector(ULONG count, T* elements, void (*freeOne)(T&)) {
    if (elements && freeOne)
        for (ULONG i = 0; i < count; ++i) freeOne(elements[i]);
    CoTaskMemFree(elements);
}

void FreeText(LPWSTR& text) { CoTaskMemFree(text); }
void FreeBstr(BSTR& text) { SysFreeString(text); }

// Copies the text into task memory with its terminator, so "ab" takes 3 WCHARs, or 6 bytes. Null
// in gives null out and leaves ok alone, so a null string is a valid value; only a failed
// allocation clears ok.
LPWSTR CopyText(LPCWSTR text, bool& ok) {
    if (!text) return nullptr;
    size_t bytes = (std::char_traits<WCHAR>::length(text) + 1) * sizeof(WCHAR);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!copy) {
        ok = false;
        return nullptr;
    }
    std::memcpy(copy, text, bytes);
    return copy;
}

// The copy takes its length from SysStringLen rather than from a terminator, so embedded nulls
// survive. Null in gives null out with ok unchanged.
BSTR CopyBstr(BSTR text, bool& ok) {
    if (!text) return nullptr;
    BSTR copy = SysAllocStringLen(text, SysStringLen(text));
    if (!copy) ok = false;
    return copy;
}

// A copy of `count` plain elements in task memory (null for none).
template <class T>
T* CopyPlain(ULONG count, const T* elements, bool& ok) {
    // A zero count or a null array copies as null with ok unchanged, so an empty vector's copy
    // owns no buffer.
    if (count == 0 || !elements) return nullptr;
    auto* copy = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * count));
    if (!copy) {
        ok = false;
        return nullptr;
    }
    std::memcpy(copy, elements, sizeof(T) * count);
    return copy;
}

// A copy of a vector of owned elements: plain copy first, then each element duplicated.
template <class T, class CopyOne>
T* CopyOwned(ULONG count, const T* elements, CopyOne copyOne, bool& ok) {
    if (count == 0 || !elements) return nullptr;
    auto* copy = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * count));
    if (!copy) {
        ok = false;
        return nullptr;
    }
    // With the array zeroed first, a failed element copy stops the loop and leaves every later
    // entry null, so PropVariantClear on the partial copy frees only the elements that were made.
    std::memset(copy, 0, sizeof(T) * count);
    for (ULONG i = 0; i < count && ok; ++i) copy[i] = copyOne(elements[i], ok);
    return copy;
}

}  // namespace

// All-zero bits read as VT_EMPTY, the state PropVariantClear also leaves behind.
void WINAPI PropVariantInit(PROPVARIANT* pvar) {
    if (pvar) std::memset(pvar, 0, sizeof(*pvar));
}

// Frees only what the listed value kinds own; any other vt, scalar or not, is just zeroed below.
HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar) {
    if (!pvar) return E_INVALIDARG;
    switch (pvar->vt) {
    case VT_LPWSTR:
        CoTaskMemFree(pvar->pwszVal);
        break;
    case VT_BSTR:
        SysFreeString(pvar->bstrVal);
        break;
    case VT_CLSID:
        CoTaskMemFree(pvar->puuid);
        break;
    case VT_VECTOR | VT_LPWSTR:
        FreeVector(pvar->calpwstr.cElems, pvar->calpwstr.pElems, &FreeText);
        break;
    case VT_VECTOR | VT_BSTR:
        FreeVector(pvar->cabstr.cElems, pvar->cabstr.pElems, &FreeBstr);
        break;
    case VT_VECTOR | VT_I4:
    case VT_VECTOR | VT_UI4:
    case VT_VECTOR | VT_UI1:
    case VT_VECTOR | VT_CLSID:
        CoTaskMemFree(pvar->cal.pElems);  // every counted vector has its payload at the same place
        break;
    case VT_UNKNOWN:
        if (pvar->punkVal) pvar->punkVal->Release();
        break;
    default:
        break;
    }
    // Zeroing after the free makes the variant VT_EMPTY, so a second clear frees nothing.
    std::memset(pvar, 0, sizeof(*pvar));
    return S_OK;
}

// Builds the result in a local so pvarDest is written only on full success; on any failure it is
// left as it was. Whatever pvarDest held before is overwritten, not freed.
HRESULT WINAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
    if (!pvarDest || !pvarSrc) return E_INVALIDARG;
    PROPVARIANT copy;
    // The bitwise copy carries vt, counts and scalar values; the cases below replace only the
    // pointers the copy must own.
    std::memcpy(&copy, pvarSrc, sizeof(copy));
    bool ok = true;
    switch (pvarSrc->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_UI2:
    case VT_I1:
    case VT_UI1:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_ERROR:
        break;
    case VT_LPWSTR:
        copy.pwszVal = CopyText(pvarSrc->pwszVal, ok);
        break;
    case VT_BSTR:
        copy.bstrVal = CopyBstr(pvarSrc->bstrVal, ok);
        break;
    case VT_CLSID:
        copy.puuid = CopyPlain<CLSID>(pvarSrc->puuid ? 1 : 0, pvarSrc->puuid, ok);
        break;
    case VT_UNKNOWN:
        // Both variants share one interface pointer, and the extra reference is what the copy's
        // clear will release.
        if (copy.punkVal) copy.punkVal->AddRef();
        break;
    case VT_VECTOR | VT_I4:
        copy.cal.pElems = CopyPlain(pvarSrc->cal.cElems, pvarSrc->cal.pElems, ok);
        break;
    case VT_VECTOR | VT_UI4:
        copy.caul.pElems = CopyPlain(pvarSrc->caul.cElems, pvarSrc->caul.pElems, ok);
        break;
    case VT_VECTOR | VT_UI1:
        copy.caub.pElems = CopyPlain(pvarSrc->caub.cElems, pvarSrc->caub.pElems, ok);
        break;
    case VT_VECTOR | VT_CLSID:
        copy.cauuid.pElems = CopyPlain(pvarSrc->cauuid.cElems, pvarSrc->cauuid.pElems, ok);
        break;
    case VT_VECTOR | VT_LPWSTR:
        copy.calpwstr.pElems = CopyOwned(pvarSrc->calpwstr.cElems, pvarSrc->calpwstr.pElems,
                                         [](LPWSTR text, bool& good) { return CopyText(text, good); }, ok);
        break;
    case VT_VECTOR | VT_BSTR:
        copy.cabstr.pElems = CopyOwned(pvarSrc->cabstr.cElems, pvarSrc->cabstr.pElems,
                                       [](BSTR text, bool& good) { return CopyBstr(text, good); }, ok);
        break;
    default:
        // Returns before anything is allocated, so there is nothing to undo.
        return DISP_E_BADVARTYPE;
    }
    // Every failing path has already replaced the source's pointer in the copy with null or a
    // partial array, so this clear never frees the source's data.
    if (!ok) {
        PropVariantClear(&copy);
        return E_OUTOFMEMORY;
    }
    std::memcpy(pvarDest, &copy, sizeof(copy));
    return S_OK;
}
