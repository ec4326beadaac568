// The outside discovery object that printwatch's discovery library forwards to: its class, its
// search interface and its events. The object answers a search at once and reports through the
// events of its connection point for IDiscoveryObjectEvents.
#pragma once

#include "devicemanager/DiscoveryApi.h"

namespace QVDiscoveryProxyCom {

// The object used when config.ini names none: {06B9F131-267C-4315-AE83-9942455210E8}.
DEFINE_GUID(CLSID_DefaultDiscoveryObject, 0x06B9F131, 0x267C, 0x4315, 0xAE, 0x83, 0x99, 0x42, 0x45, 0x52, 0x10, 0xE8);
// {E6DA96F2-8BD7-4124-B27E-A842BB144C10}
DEFINE_GUID(IID_IDiscoveryObject, 0xE6DA96F2, 0x8BD7, 0x4124, 0xB2, 0x7E, 0xA8, 0x42, 0xBB, 0x14, 0x4C, 0x10);
// {A071EFE1-A031-4B31-B585-3DAD4EEC6E2D}
DEFINE_GUID(DIID_IDiscoveryObjectEvents, 0xA071EFE1, 0xA031, 0x4B31, 0xB5, 0x85, 0x3D, 0xAD, 0x4E, 0xEC, 0x6E, 0x2D);

// The dual search interface: three methods after IDispatch's seven slots. Each starts a search
// and answers at once; the outcome comes as events.
interface IDiscoveryObject : public IDispatch {
    STDMETHOD(SearchById)(BSTR id) PURE;            // 7
    STDMETHOD(SearchByAddress)(BSTR address) PURE;  // 8
    STDMETHOD(SearchByType)(BSTR type) PURE;        // 9

protected:
    ~IDiscoveryObject() = default;
};

// The events of IDiscoveryObjectEvents (a dispatch interface), by DISPID:
enum DiscoveryObjectEvent : DISPID {
    DISPID_Proxy_Add = 1,             // (VT_RECORD QVDiscovery::ProxyMessage) a device was found
    DISPID_Proxy_Remove = 2,          // (VT_RECORD QVDiscovery::ProxyMessage) a device went away
    DISPID_Proxy_SearchComplete = 3,  // ()
    DISPID_Proxy_SearchFailed = 4,    // (VT_UINT failure code)
    DISPID_Proxy_SearchProgress = 5,  // (VT_UI1 percentage) -> VT_BOOL continue
};

}  // namespace QVDiscoveryProxyCom
