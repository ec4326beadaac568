// The COM facade: forwarding to the Windows functions.
#include "foundation/winapi/ComApi.h"

namespace QVWinApi {

HRESULT CComApi::CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, riid, ppv);
}

HRESULT CComApi::CoCreateGuid(GUID* pguid) {
    return ::CoCreateGuid(pguid);
}

HRESULT CComApi::CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    return ::CoInitializeEx(pvReserved, dwCoInit);
}

void CComApi::CoUninitialize() {
    ::CoUninitialize();
}

HRESULT CComApi::OleInitialize(LPVOID pvReserved) {
    return ::OleInitialize(pvReserved);
}

void CComApi::OleUninitialize() {
    ::OleUninitialize();
}

HRESULT CComApi::CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    return ::CreateStreamOnHGlobal(hGlobal, fDeleteOnRelease, ppstm);
}

HRESULT CComApi::ReleaseInterface(IUnknown* pInterface) {
    // The result is the new reference count cast to HRESULT, not a status; 0 means the object was
    // freed.
    if (!pInterface) return E_INVALIDARG;
    return static_cast<HRESULT>(pInterface->Release());
}

HRESULT CComApi::InterfaceToVariant(IUnknown* pInterface, VARIANT* pDestination) {
    // The temporary's AddRef is paired with the VariantClear below, so the caller keeps its own
    // reference and the destination holds the one that VariantCopy adds.
    VARIANT temporary;
    ::VariantInit(&temporary);
    temporary.vt = VT_UNKNOWN;
    temporary.punkVal = pInterface;
    if (pInterface) pInterface->AddRef();
    HRESULT hr = ::VariantCopy(pDestination, &temporary);
    // The temporary is cleared whether or not the copy succeeded; on success its result is what is
    // returned.
    HRESULT cleared = ::VariantClear(&temporary);
    if (FAILED(hr)) {
        if (pDestination) {  // a null destination is the failure itself: there is nothing to mark
            pDestination->vt = VT_ERROR;
            pDestination->scode = hr;
        }
        throw CComFailure(hr);
    }
    return cleared;
}

namespace {
CComApi g_instance;
}  // namespace

// g_pComApi points at this forwarding instance from static initialisation on.
IComApi* g_pComApi = &g_instance;

}  // namespace QVWinApi
