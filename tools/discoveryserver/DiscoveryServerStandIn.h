// The stand-in for the outside discovery proxy server: an in-process COM server of the proxy's
// class whose search answers its caller (a command laying a device out, a test) scripts through a
// second interface of the same object.
// All objects share one process-wide script; every call is thread-safe.
#pragma once

#include "devicemanager/DiscoveryApi.h"

// {6B0E91D4-2F37-4C8A-9E51-3D7A0C4B8E21}
DEFINE_GUID(IID_IDiscoveryStandInScript, 0x6B0E91D4, 0x2F37, 0x4C8A, 0x9E, 0x51, 0x3D, 0x7A, 0x0C, 0x4B, 0x8E, 0x21);

// One scripted answer. Null texts stay null in the answer.
struct StandInAnswer {
    HRESULT result = S_OK;  // a failure is answered without a record
    INT messageType = QVDiscovery::Message_Add;
    DWORD services = 0;
    DWORD networkType = 1;
    LPCWSTR context = nullptr;
    LPCWSTR id = nullptr;
    LPCWSTR mac = nullptr;
    LPCWSTR hostName = nullptr;
    LPCWSTR ipAddress = nullptr;
    LPCWSTR manufacturer = nullptr;
    LPCWSTR modelName = nullptr;
    LPCWSTR serialNumber = nullptr;
};

interface IDiscoveryStandInScript : public IUnknown {
    // The answer to a search by ID (byId) or by address for exactly this text. An unscripted text
    // is answered S_OK with message type 1 (no device).
    STDMETHOD(SetAnswer)(BOOL byId, LPCWSTR text, const StandInAnswer* answer) PURE;
    // Forgets the answers and the searches seen.
    STDMETHOD(Clear)() PURE;
    // The searches seen, one a line: "id:<text>" or "address:<text>", as a new BSTR.
    STDMETHOD(GetSearches)(BSTR* searches) PURE;
    // The proxy objects alive now.
    STDMETHOD_(ULONG, LiveObjects)() PURE;

protected:
    ~IDiscoveryStandInScript() = default;
};
