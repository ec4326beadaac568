// The shell browser and its view (IOleWindow, IShellBrowser, IShellView) as a shell window's
// automation object hands them out through IServiceProvider. Declared with every slot; the
// stand-in desktop (platform/shellseed.h) answers the calls a program makes to reach the desktop's
// automation object and E_NOTIMPL the others.
#pragma once

#include "win/objbase.h"
#include "win/objidl.h"
#include "win/user.h"

// Types of slots that nothing here calls: only declared.
struct HMENU__;
typedef HMENU__* HMENU;
typedef HGLOBAL HOLEMENU;
struct tagOleMenuGroupWidths;
typedef tagOleMenuGroupWidths* LPOLEMENUGROUPWIDTHS;
struct _TBBUTTON;
typedef _TBBUTTON* LPTBBUTTONSB;
struct _ITEMIDLIST;
typedef const _ITEMIDLIST* PCUIDLIST_RELATIVE;
typedef const _ITEMIDLIST* PCUITEMID_CHILD;
struct FOLDERSETTINGS;
typedef const FOLDERSETTINGS* LPCFOLDERSETTINGS;
typedef FOLDERSETTINGS* LPFOLDERSETTINGS;
typedef BOOL(CALLBACK* LPFNSVADDPROPSHEETPAGE)(void* page, LPARAM lParam);
typedef UINT SVSIF;
struct tagRECT;

// {00000114-0000-0000-C000-000000000046}
DEFINE_GUID(IID_IOleWindow, 0x00000114, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// {000214E2-0000-0000-C000-000000000046}
DEFINE_GUID(IID_IShellBrowser, 0x000214E2, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// {000214E3-0000-0000-C000-000000000046}
DEFINE_GUID(IID_IShellView, 0x000214E3, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// The top-level browser service of a shell window: {4C96BE40-915C-11CF-99D3-00AA004AE837}
DEFINE_GUID(SID_STopLevelBrowser, 0x4C96BE40, 0x915C, 0x11CF, 0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37);

// IShellView::GetItemObject items
#define SVGIO_BACKGROUND 0x00000000u
#define SVGIO_SELECTION 0x00000001u
#define SVGIO_ALLVIEW 0x00000002u

interface IOleWindow : public IUnknown {
    STDMETHOD(GetWindow)(HWND* phwnd) PURE;
    STDMETHOD(ContextSensitiveHelp)(BOOL fEnterMode) PURE;

protected:
    ~IOleWindow() = default;
};

interface IShellView;

interface IShellBrowser : public IOleWindow {
    STDMETHOD(InsertMenusSB)(HMENU hmenuShared, LPOLEMENUGROUPWIDTHS lpMenuWidths) PURE;
    STDMETHOD(SetMenuSB)(HMENU hmenuShared, HOLEMENU holemenuRes, HWND hwndActiveObject) PURE;
    STDMETHOD(RemoveMenusSB)(HMENU hmenuShared) PURE;
    STDMETHOD(SetStatusTextSB)(LPCWSTR pszStatusText) PURE;
    STDMETHOD(EnableModelessSB)(BOOL fEnable) PURE;
    STDMETHOD(TranslateAcceleratorSB)(MSG* pmsg, WORD wID) PURE;
    STDMETHOD(BrowseObject)(PCUIDLIST_RELATIVE pidl, UINT wFlags) PURE;
    STDMETHOD(GetViewStateStream)(DWORD grfMode, IStream** ppStrm) PURE;
    STDMETHOD(GetControlWindow)(UINT id, HWND* phwnd) PURE;
    STDMETHOD(SendControlMsg)(UINT id, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT* pret) PURE;
    STDMETHOD(QueryActiveShellView)(IShellView** ppshv) PURE;
    STDMETHOD(OnViewWindowActive)(IShellView* pshv) PURE;
    STDMETHOD(SetToolbarItems)(LPTBBUTTONSB lpButtons, UINT nButtons, UINT uFlags) PURE;

protected:
    ~IShellBrowser() = default;
};

interface IShellView : public IOleWindow {
    STDMETHOD(TranslateAccelerator)(MSG* pmsg) PURE;
    STDMETHOD(EnableModeless)(BOOL fEnable) PURE;
    STDMETHOD(UIActivate)(UINT uState) PURE;
    STDMETHOD(Refresh)() PURE;
    STDMETHOD(CreateViewWindow)(IShellView* psvPrevious, LPCFOLDERSETTINGS pfs, IShellBrowser* psb, tagRECT* prcView,
                                HWND* phWnd) PURE;
    STDMETHOD(DestroyViewWindow)() PURE;
    STDMETHOD(GetCurrentInfo)(LPFOLDERSETTINGS pfs) PURE;
    STDMETHOD(AddPropertySheetPages)(DWORD dwReserved, LPFNSVADDPROPSHEETPAGE pfn, LPARAM lparam) PURE;
    STDMETHOD(SaveViewState)() PURE;
    STDMETHOD(SelectItem)(PCUITEMID_CHILD pidlItem, SVSIF uFlags) PURE;
    // An object of the view's items (SVGIO_*) by interface.
    STDMETHOD(GetItemObject)(UINT uItem, REFIID riid, void** ppv) PURE;

protected:
    ~IShellView() = default;
};
