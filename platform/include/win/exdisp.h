// The shell windows collection (IShellWindows): the desktop's and the explorer windows' automation
// objects. The stand-in serves the desktop only (platform/shellseed.h); the collection object is
// created as a local server (CLSCTX_LOCAL_SERVER) from the library registered for CLSID_ShellWindows.
#pragma once

#include "win/objbase.h"
#include "win/oleauto.h"

// {9BA05972-F6A8-11CF-A442-00A0C90A8F39}
DEFINE_GUID(CLSID_ShellWindows, 0x9BA05972, 0xF6A8, 0x11CF, 0xA4, 0x42, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x39);
// {85CB6900-4D95-11CF-960C-0080C7F4EE85}
DEFINE_GUID(IID_IShellWindows, 0x85CB6900, 0x4D95, 0x11CF, 0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85);

// ShellWindowTypeConstants
#define SWC_EXPLORER 0x0
#define SWC_BROWSER 0x1
#define SWC_3RDPARTY 0x2
#define SWC_CALLBACK 0x4
#define SWC_DESKTOP 0x8

// ShellWindowFindWindowOptions
#define SWFO_NEEDDISPATCH 0x1
#define SWFO_INCLUDEPENDING 0x2
#define SWFO_COOKIEPASSED 0x4

interface IShellWindows : public IDispatch {
    STDMETHOD(get_Count)(LONG* Count) PURE;
    STDMETHOD(Item)(VARIANT index, IDispatch** Folder) PURE;
    STDMETHOD(_NewEnum)(IUnknown** ppunk) PURE;
    STDMETHOD(Register)(IDispatch* pid, LONG hwnd, int swClass, LONG* plCookie) PURE;
    STDMETHOD(RegisterPending)(LONG lThreadId, VARIANT* pvarloc, VARIANT* pvarlocRoot, int swClass,
                               LONG* plCookie) PURE;
    STDMETHOD(Revoke)(LONG lCookie) PURE;
    STDMETHOD(OnNavigate)(LONG lCookie, VARIANT* pvarLoc) PURE;
    STDMETHOD(OnActivated)(LONG lCookie, VARIANT_BOOL fActive) PURE;
    // The window of that class at that location; S_FALSE (and no object) when there is none.
    STDMETHOD(FindWindowSW)(VARIANT* pvarLoc, VARIANT* pvarLocRoot, int swClass, LONG* phwnd, int swfwOptions,
                            IDispatch** ppdispOut) PURE;
    STDMETHOD(OnCreated)(LONG lCookie, IUnknown* punk) PURE;
    STDMETHOD(ProcessAttachDetach)(VARIANT_BOOL fAttach) PURE;

protected:
    ~IShellWindows() = default;
};
