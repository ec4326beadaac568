// PROPVARIANT: initialisation and clearing of the value kinds the property stores hand out.
#include "win/propidl.h"

#include <cstring>

void WINAPI PropVariantInit(PROPVARIANT* pvar) {
    if (pvar) std::memset(pvar, 0, sizeof(*pvar));
}

HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar) {
    if (!pvar) return E_INVALIDARG;
    switch (pvar->vt) {
    case VT_LPWSTR:
        CoTaskMemFree(pvar->pwszVal);
        break;
    case VT_VECTOR | VT_LPWSTR:
        for (ULONG i = 0; i < pvar->calpwstr.cElems && pvar->calpwstr.pElems; ++i) CoTaskMemFree(pvar->calpwstr.pElems[i]);
        CoTaskMemFree(pvar->calpwstr.pElems);
        break;
    case VT_UNKNOWN:
        if (pvar->punkVal) pvar->punkVal->Release();
        break;
    default:
        break;
    }
    std::memset(pvar, 0, sizeof(*pvar));
    return S_OK;
}
