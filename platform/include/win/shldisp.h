// The shell's automation objects: a folder view's dual interface (IShellFolderViewDual) and the
// shell application object (IShellDispatch, IShellDispatch2). Declared with every slot; the
// stand-in desktop (platform/shellseed.h) answers get_Application and ShellExecute and E_NOTIMPL
// the others.
#pragma once

#include "win/objbase.h"
#include "win/oleauto.h"

// Objects of slots that nothing here calls: only declared.
interface Folder;
interface FolderItems;
interface FolderItem;

// {E7A1AF80-4D96-11CF-960F-0080C7F4EE85}
DEFINE_GUID(IID_IShellFolderViewDual, 0xE7A1AF80, 0x4D96, 0x11CF, 0x96, 0x0F, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85);
// {D8F015C0-C278-11CE-A49E-444553540000}
DEFINE_GUID(IID_IShellDispatch, 0xD8F015C0, 0xC278, 0x11CE, 0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
// {A4C6892C-3BA9-11D2-9DEA-00C04FB16162}
DEFINE_GUID(IID_IShellDispatch2, 0xA4C6892C, 0x3BA9, 0x11D2, 0x9D, 0xEA, 0x00, 0xC0, 0x4F, 0xB1, 0x61, 0x62);

interface IShellFolderViewDual : public IDispatch {
    // The shell application object (IShellDispatch...).
    STDMETHOD(get_Application)(IDispatch** ppid) PURE;
    STDMETHOD(get_Parent)(IDispatch** ppid) PURE;
    STDMETHOD(get_Folder)(Folder** ppid) PURE;
    STDMETHOD(SelectedItems)(FolderItems** ppid) PURE;
    STDMETHOD(get_FocusedItem)(FolderItem** ppid) PURE;
    STDMETHOD(SelectItem)(VARIANT* pvfi, int dwFlags) PURE;
    STDMETHOD(PopupItemMenu)(FolderItem* pfi, VARIANT vx, VARIANT vy, BSTR* pbs) PURE;
    STDMETHOD(get_Script)(IDispatch** ppDisp) PURE;
    STDMETHOD(get_ViewOptions)(LONG* plViewOptions) PURE;

protected:
    ~IShellFolderViewDual() = default;
};

interface IShellDispatch : public IDispatch {
    STDMETHOD(get_Application)(IDispatch** ppid) PURE;
    STDMETHOD(get_Parent)(IDispatch** ppid) PURE;
    STDMETHOD(NameSpace)(VARIANT vDir, Folder** ppsdf) PURE;
    STDMETHOD(BrowseForFolder)(LONG Hwnd, BSTR Title, LONG Options, VARIANT RootFolder, Folder** ppsdf) PURE;
    STDMETHOD(Windows)(IDispatch** ppid) PURE;
    STDMETHOD(Open)(VARIANT vDir) PURE;
    STDMETHOD(Explore)(VARIANT vDir) PURE;
    STDMETHOD(MinimizeAll)() PURE;
    STDMETHOD(UndoMinimizeALL)() PURE;
    STDMETHOD(FileRun)() PURE;
    STDMETHOD(CascadeWindows)() PURE;
    STDMETHOD(TileVertically)() PURE;
    STDMETHOD(TileHorizontally)() PURE;
    STDMETHOD(ShutdownWindows)() PURE;
    STDMETHOD(Suspend)() PURE;
    STDMETHOD(EjectPC)() PURE;
    STDMETHOD(SetTime)() PURE;
    STDMETHOD(TrayProperties)() PURE;
    STDMETHOD(Help)() PURE;
    STDMETHOD(FindFiles)() PURE;
    STDMETHOD(FindComputer)() PURE;
    STDMETHOD(RefreshMenu)() PURE;
    STDMETHOD(ControlPanelItem)(BSTR bstrDir) PURE;

protected:
    ~IShellDispatch() = default;
};

interface IShellDispatch2 : public IShellDispatch {
    STDMETHOD(IsRestricted)(BSTR Group, BSTR Restriction, LONG* plRestrictValue) PURE;
    // Starts the file the way the shell's own process would (its user, its rights). The optional
    // arguments: the parameters, the working folder, the verb (texts) and the show command.
    STDMETHOD(ShellExecute)(BSTR File, VARIANT vArgs, VARIANT vDir, VARIANT vOperation, VARIANT vShow) PURE;
    STDMETHOD(FindPrinter)(BSTR name, BSTR location, BSTR model) PURE;
    STDMETHOD(GetSystemInformation)(BSTR name, VARIANT* pv) PURE;
    STDMETHOD(ServiceStart)(BSTR ServiceName, VARIANT Persistent, VARIANT* pSuccess) PURE;
    STDMETHOD(ServiceStop)(BSTR ServiceName, VARIANT Persistent, VARIANT* pSuccess) PURE;
    STDMETHOD(IsServiceRunning)(BSTR ServiceName, VARIANT* pRunning) PURE;
    STDMETHOD(CanStartStopService)(BSTR ServiceName, VARIANT* pCanStartStop) PURE;
    STDMETHOD(ShowBrowserBar)(BSTR bstrClsid, VARIANT bShow, VARIANT* pSuccess) PURE;

protected:
    ~IShellDispatch2() = default;
};
