// The stand-in for the outside discovery object of printwatch: an in-process COM server whose
// objects answer searches at once and fire the events a test scripts from a thread of each
// object's own, through their connection point for IDiscoveryObjectEvents. A second class, the
// script, is how a test sets the answers, fires events and reads what happened. All objects share
// one process-wide script; every call is thread-safe.
#pragma once

#include "status/discoveryproxy/DiscoveryObject.h"

// A second class of discovery object (the ProgID "QVTest.DiscoveryObject" names it):
// {3C8E5A73-6D2B-4F19-A0C4-7E1B9D2F4A63}
DEFINE_GUID(CLSID_OtherDiscoveryObject, 0x3C8E5A73, 0x6D2B, 0x4F19, 0xA0, 0xC4, 0x7E, 0x1B, 0x9D, 0x2F, 0x4A, 0x63);
// The script: {3C8E5A72-6D2B-4F19-A0C4-7E1B9D2F4A63}
DEFINE_GUID(CLSID_DiscoveryObjectScript, 0x3C8E5A72, 0x6D2B, 0x4F19, 0xA0, 0xC4, 0x7E, 0x1B, 0x9D, 0x2F, 0x4A, 0x63);
// {3C8E5A71-6D2B-4F19-A0C4-7E1B9D2F4A63}
DEFINE_GUID(IID_IDiscoveryObjectScript, 0x3C8E5A71, 0x6D2B, 0x4F19, 0xA0, 0xC4, 0x7E, 0x1B, 0x9D, 0x2F, 0x4A, 0x63);

// One event as the object fires it.
struct StandInEvent {
    DISPID event = QVDiscoveryProxyCom::DISPID_Proxy_SearchComplete;
    // Proxy_Add and Proxy_Remove: the record's texts (null stays a null BSTR) and numbers.
    LPCWSTR context = nullptr;
    LPCWSTR id = nullptr;
    LPCWSTR mac = nullptr;
    LPCWSTR hostName = nullptr;
    LPCWSTR ipAddress = nullptr;
    LPCWSTR manufacturer = nullptr;
    LPCWSTR modelName = nullptr;
    LPCWSTR serialNumber = nullptr;
    DWORD services = 0;
    DWORD networkType = 1;
    UINT code = 0;     // Proxy_SearchFailed
    BYTE percent = 0;  // Proxy_SearchProgress
};

interface IDiscoveryObjectScript : public IUnknown {
    // How every object answers a search for exactly `search` ("id:<text>", "address:<text>",
    // "type:<text>"; a null text reads "<null>"): `answer`, and after S_OK the events it then
    // fires from its thread. An unscripted search answers S_OK and fires Proxy_SearchComplete.
    STDMETHOD(SetAnswer)(LPCWSTR search, HRESULT answer, const StandInEvent* events, ULONG count) PURE;
    // Hands events to the thread of an object (1 the first made since Clear, 0 the newest alive)
    // to fire now; with `wait` returns when they have been fired. E_INVALIDARG for no such object.
    STDMETHOD(Fire)(ULONG object, const StandInEvent* events, ULONG count, BOOL wait) PURE;
    // Returns when every object's thread has fired all it was given.
    STDMETHOD(WaitIdle)() PURE;
    // Calls Invoke of every sink connected to an object on the calling thread with these
    // parameters; the first failure, else S_OK.
    STDMETHOD(InvokeSinks)(ULONG object, DISPID member, DISPPARAMS* params, VARIANT* result) PURE;
    // What happened, one a line: "<object> search <key>", "<object> progress <percent> <reply>"
    // (reply "true" or "false", one line per sink).
    STDMETHOD(GetLog)(BSTR* log) PURE;
    // The sinks connected to an object now (0 for no such object).
    STDMETHOD_(ULONG, Connections)(ULONG object) PURE;
    // The discovery objects alive now.
    STDMETHOD_(ULONG, LiveObjects)() PURE;
    // Forgets the answers, the log and the numbering of objects.
    STDMETHOD(Clear)() PURE;

protected:
    ~IDiscoveryObjectScript() = default;
};
