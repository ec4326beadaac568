// The desktop's automation objects as the shell's own process serves them: the shell windows
// collection finds the desktop, whose top-level browser, active view, view background and shell
// application lead to IShellDispatch2::ShellExecute. Each step answers as the root's script says
// and ShellExecute is recorded (platform/shellseed.h); nothing is started.
#include <windows.h>

#include "../com/StandInServer.h"
#include "ShellScript.h"
#include "platform/text.h"
#include "win/exdisp.h"
#include "win/servprov.h"
#include "win/shldisp.h"
#include "win/shobjidl.h"

#include <atomic>
#include <new>

namespace plat::shell {
namespace {

// Shared live-object counter: every desktop object hands it to its com::Counted base, the class
// factory gets it too, and LiveDesktopObjects reads it.
std::atomic<LONG> g_live{0};

// The desktop window's handle as FindWindowSW reports it.
constexpr LONG kDesktopWindow = 0x10010;

// What a step answers: its script, else `hr` with an object.
HRESULT StepAnswer(DesktopStep step, HRESULT hr, bool& noObject) {
    // Cleared first so that a step with no script entry always reports an object.
    noObject = false;
    HRESULT scripted = S_OK;
    // A script entry replaces the method's own answer outright. For example, QueryService for
    // another service computes E_NOINTERFACE, but a script value of 0x00000000 turns that into
    // S_OK and a Browser is made.
    if (DesktopAnswer(step, scripted, noObject)) return scripted;
    return hr;
}

// The objects below count themselves among the desktop's live objects.
class Counted : public com::Counted {
public:
    // Ties each object below to g_live, so LiveDesktopObjects counts them all.
    Counted() : com::Counted(g_live) {}
};

using com::HandOut;

// A query that a script may refuse: the step's failure, or success without an object.
template <class T>
HRESULT ScriptedQuery(DesktopStep step, T* object, void** out) {
    bool noObject = false;
    // The own answer is S_OK, so only a script can make this query fail or come back empty.
    HRESULT hr = StepAnswer(step, S_OK, noObject);
    if (FAILED(hr)) return hr;
    // Success without an object returns the scripted code with *out still null, as the caller
    // already cleared it.
    if (noObject) return hr;
    return HandOut(object, out);
}

// A BSTR is copied by its stored length, so embedded nulls survive. VT_I4 or VT_INT become decimal
// text (lVal 5 gives u"5"). Every other type, and a null BSTR, gives empty text.
std::u16string VariantText(const VARIANT& v) {
    if (v.vt == VT_BSTR && v.bstrVal) return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
    if (v.vt == VT_I4 || v.vt == VT_INT) return Utf8ToUtf16(std::to_string(v.lVal));
    return {};
}

// The shell application object at the end of the chain; only its ShellExecute does anything.
class Application : public IShellDispatch2, Counted {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Only IShellDispatch2 goes through the script, so a script can hide it while
        // IShellDispatch and IDispatch still answer.
        if (riid == IID_IShellDispatch2) return ScriptedQuery(DesktopStep::ShellDispatch2, this, object);
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IShellDispatch) return HandOut(this, object);
        return E_NOINTERFACE;
    }
    QV_STANDIN_COUNTING
    QV_STANDIN_DISPATCH

    STDMETHODIMP ShellExecute(BSTR File, VARIANT vArgs, VARIANT vDir, VARIANT vOperation, VARIANT vShow) override {
        // Built and recorded on every call, failing ones included, so a test sees exactly what the
        // caller passed.
        Request request;
        request.call = "IShellDispatch2::ShellExecute";
        request.process = GetCurrentProcessId();
        // A null File is recorded as empty text and makes the own answer E_INVALIDARG below.
        request.file = File ? std::u16string(File, SysStringLen(File)) : std::u16string();
        request.parameters = VariantText(vArgs);
        request.directory = VariantText(vDir);
        request.verb = VariantText(vOperation);
        // The show number is kept only for VT_I4 or VT_INT. The recorded variant types let a
        // reader tell a missing argument from a real 0 or an empty string.
        request.show = vShow.vt == VT_I4 || vShow.vt == VT_INT ? int(vShow.lVal) : 0;
        request.parametersType = vArgs.vt;
        request.directoryType = vDir.vt;
        request.verbType = vOperation.vt;
        request.showType = vShow.vt;
        bool noObject = false;
        // The noObject part of a script entry has no meaning here and is ignored; a script can
        // still turn a null File into success.
        HRESULT hr = StepAnswer(DesktopStep::ShellExecute, File ? S_OK : E_INVALIDARG, noObject);
        request.answer = hr;
        // Recorded before returning, with the answer the caller will get.
        Record(request);
        // Only a succeeding answer, scripted or own, goes on to OpenForPerson; a failed one is
        // recorded and nothing more.
        if (SUCCEEDED(hr)) OpenForPerson(request.parameters);
        return hr;
    }

    // IShellDispatch: nothing here calls these
    STDMETHODIMP get_Application(IDispatch** ppid) override {
        // Hands out this object itself.
        return ppid ? HandOut(static_cast<IDispatch*>(this), reinterpret_cast<void**>(ppid)) : E_POINTER;
    }
    STDMETHODIMP get_Parent(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP NameSpace(VARIANT, Folder**) override { return E_NOTIMPL; }
    STDMETHODIMP BrowseForFolder(LONG, BSTR, LONG, VARIANT, Folder**) override { return E_NOTIMPL; }
    STDMETHODIMP Windows(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP Open(VARIANT) override { return E_NOTIMPL; }
    STDMETHODIMP Explore(VARIANT) override { return E_NOTIMPL; }
    STDMETHODIMP MinimizeAll() override { return E_NOTIMPL; }
    STDMETHODIMP UndoMinimizeALL() override { return E_NOTIMPL; }
    STDMETHODIMP FileRun() override { return E_NOTIMPL; }
    STDMETHODIMP CascadeWindows() override { return E_NOTIMPL; }
    STDMETHODIMP TileVertically() override { return E_NOTIMPL; }
    STDMETHODIMP TileHorizontally() override { return E_NOTIMPL; }
    STDMETHODIMP ShutdownWindows() override { return E_NOTIMPL; }
    STDMETHODIMP Suspend() override { return E_NOTIMPL; }
    STDMETHODIMP EjectPC() override { return E_NOTIMPL; }
    STDMETHODIMP SetTime() override { return E_NOTIMPL; }
    STDMETHODIMP TrayProperties() override { return E_NOTIMPL; }
    STDMETHODIMP Help() override { return E_NOTIMPL; }
    STDMETHODIMP FindFiles() override { return E_NOTIMPL; }
    STDMETHODIMP FindComputer() override { return E_NOTIMPL; }
    STDMETHODIMP RefreshMenu() override { return E_NOTIMPL; }
    STDMETHODIMP ControlPanelItem(BSTR) override { return E_NOTIMPL; }
    // IShellDispatch2 besides ShellExecute
    STDMETHODIMP IsRestricted(BSTR, BSTR, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP FindPrinter(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetSystemInformation(BSTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP ServiceStart(BSTR, VARIANT, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP ServiceStop(BSTR, VARIANT, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP IsServiceRunning(BSTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP CanStartStopService(BSTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP ShowBrowserBar(BSTR, VARIANT, VARIANT*) override { return E_NOTIMPL; }
};

// The view's background: the folder view's automation object.
class Background : public IShellFolderViewDual, Counted {
public:
    // Reached as the IDispatch that View::GetItemObject returns.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Only this interface is scripted; IUnknown and IDispatch always answer.
        if (riid == IID_IShellFolderViewDual) return ScriptedQuery(DesktopStep::FolderViewDual, this, object);
        if (riid == IID_IUnknown || riid == IID_IDispatch) return HandOut(this, object);
        return E_NOINTERFACE;
    }
    QV_STANDIN_COUNTING
    QV_STANDIN_DISPATCH

    STDMETHODIMP get_Application(IDispatch** ppid) override {
        if (!ppid) return E_POINTER;
        *ppid = nullptr;
        bool noObject = false;
        // Each call makes a new Application unless the Application step's script says otherwise.
        HRESULT hr = StepAnswer(DesktopStep::Application, S_OK, noObject);
        // On failure or noObject, *ppid stays null and the scripted code goes back.
        if (FAILED(hr) || noObject) return hr;
        auto* application = new (std::nothrow) Application;
        if (!application) return E_OUTOFMEMORY;
        *ppid = static_cast<IShellDispatch2*>(application);
        // Returns hr rather than S_OK, so a scripted success code such as S_FALSE reaches the
        // caller together with the object.
        return hr;
    }
    STDMETHODIMP get_Parent(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_Folder(Folder**) override { return E_NOTIMPL; }
    STDMETHODIMP SelectedItems(FolderItems**) override { return E_NOTIMPL; }
    STDMETHODIMP get_FocusedItem(FolderItem**) override { return E_NOTIMPL; }
    STDMETHODIMP SelectItem(VARIANT*, int) override { return E_NOTIMPL; }
    STDMETHODIMP PopupItemMenu(FolderItem*, VARIANT, VARIANT, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Script(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_ViewOptions(LONG*) override { return E_NOTIMPL; }
};

// The desktop's active view, handed out by Browser::QueryActiveShellView; it leads on to
// Background.
class View : public IShellView, Counted {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IShellView) return HandOut(this, object);
        return E_NOINTERFACE;
    }
    QV_STANDIN_COUNTING

    STDMETHODIMP GetItemObject(UINT uItem, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        bool noObject = false;
        // The own answer is E_NOTIMPL for any item other than the background. For the background
        // it is E_NOINTERFACE unless IID_IDispatch is asked for; for example, SVGIO_BACKGROUND
        // with IID_IShellFolderViewDual gives E_NOINTERFACE.
        HRESULT own = uItem != SVGIO_BACKGROUND ? E_NOTIMPL : riid != IID_IDispatch ? E_NOINTERFACE : S_OK;
        HRESULT hr = StepAnswer(DesktopStep::GetItemObject, own, noObject);
        if (FAILED(hr) || noObject) return hr;
        // Whatever riid was asked for, a scripted success returns a Background as IDispatch.
        auto* background = new (std::nothrow) Background;
        if (!background) return E_OUTOFMEMORY;
        *ppv = static_cast<IDispatch*>(background);
        return hr;
    }
    STDMETHODIMP GetWindow(HWND*) override { return E_NOTIMPL; }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
    STDMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP UIActivate(UINT) override { return E_NOTIMPL; }
    STDMETHODIMP Refresh() override { return E_NOTIMPL; }
    STDMETHODIMP CreateViewWindow(IShellView*, LPCFOLDERSETTINGS, IShellBrowser*, tagRECT*, HWND*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP DestroyViewWindow() override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentInfo(LPFOLDERSETTINGS) override { return E_NOTIMPL; }
    STDMETHODIMP AddPropertySheetPages(DWORD, LPFNSVADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }
    STDMETHODIMP SaveViewState() override { return E_NOTIMPL; }
    STDMETHODIMP SelectItem(PCUITEMID_CHILD, SVSIF) override { return E_NOTIMPL; }
};

// The desktop's top-level browser, handed out by Desktop::QueryService.
class Browser : public IShellBrowser, Counted {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IShellBrowser) return HandOut(this, object);
        return E_NOINTERFACE;
    }
    QV_STANDIN_COUNTING

    STDMETHODIMP QueryActiveShellView(IShellView** ppshv) override {
        if (!ppshv) return E_POINTER;
        *ppshv = nullptr;
        bool noObject = false;
        // A new View is made for each successful call.
        HRESULT hr = StepAnswer(DesktopStep::QueryActiveShellView, S_OK, noObject);
        if (FAILED(hr) || noObject) return hr;
        *ppshv = new (std::nothrow) View;
        // A failed nothrow allocation leaves *ppshv null and reports E_OUTOFMEMORY.
        return *ppshv ? hr : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetWindow(HWND*) override { return E_NOTIMPL; }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP InsertMenusSB(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetMenuSB(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveMenusSB(HMENU) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusTextSB(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP EnableModelessSB(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAcceleratorSB(MSG*, WORD) override { return E_NOTIMPL; }
    STDMETHODIMP BrowseObject(PCUIDLIST_RELATIVE, UINT) override { return E_NOTIMPL; }
    STDMETHODIMP GetViewStateStream(DWORD, IStream**) override { return E_NOTIMPL; }
    STDMETHODIMP GetControlWindow(UINT, HWND*) override { return E_NOTIMPL; }
    STDMETHODIMP SendControlMsg(UINT, UINT, WPARAM, LPARAM, LRESULT*) override { return E_NOTIMPL; }
    STDMETHODIMP OnViewWindowActive(IShellView*) override { return E_NOTIMPL; }
    STDMETHODIMP SetToolbarItems(LPTBBUTTONSB, UINT, UINT) override { return E_NOTIMPL; }
};

// The desktop window's automation object: its top-level browser through IServiceProvider.
class Desktop : public IDispatch, public IServiceProvider, Counted {
public:
    // With two interface bases, each pointer is cast to the matching base so that the right vtable
    // is handed out.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Only IServiceProvider is scripted; the script can make the desktop refuse it while
        // IDispatch still answers.
        if (riid == IID_IServiceProvider)
            return ScriptedQuery(DesktopStep::ServiceProvider, static_cast<IServiceProvider*>(this), object);
        // IUnknown is answered with the IDispatch pointer, so the object keeps one identity for
        // both.
        if (riid == IID_IUnknown || riid == IID_IDispatch) return HandOut(static_cast<IDispatch*>(this), object);
        return E_NOINTERFACE;
    }
    QV_STANDIN_COUNTING
    QV_STANDIN_DISPATCH

    STDMETHODIMP QueryService(REFGUID guidService, REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        *ppvObject = nullptr;
        bool noObject = false;
        // The own answer is S_OK only for SID_STopLevelBrowser asked as IShellBrowser, IUnknown or
        // IOleWindow; any other service or interface gets E_NOINTERFACE.
        HRESULT own = guidService != SID_STopLevelBrowser ? E_NOINTERFACE
                      : riid == IID_IShellBrowser || riid == IID_IUnknown || riid == IID_IOleWindow
                          ? S_OK
                          : E_NOINTERFACE;
        HRESULT hr = StepAnswer(DesktopStep::QueryService, own, noObject);
        if (FAILED(hr) || noObject) return hr;
        // One IShellBrowser pointer serves all three interfaces, because IShellBrowser derives
        // from IOleWindow and IUnknown.
        auto* browser = new (std::nothrow) Browser;
        if (!browser) return E_OUTOFMEMORY;
        *ppvObject = static_cast<IShellBrowser*>(browser);
        return hr;
    }
};

// An empty location, or the desktop's own (CSIDL_DESKTOP, 0).
bool DesktopLocation(const VARIANT* location) {
    // A null or empty location counts as the desktop.
    if (!location || location->vt == VT_EMPTY) return true;
    // Only the number 0 counts; a path string or any other number means somewhere else.
    return (location->vt == VT_I4 || location->vt == VT_INT) && location->lVal == 0;
}

// The class object created from CLSID_ShellWindows, and the start of the chain that leads to
// ShellExecute.
class ShellWindows : public IShellWindows, Counted {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IShellWindows) return HandOut(this, object);
        return E_NOINTERFACE;
    }
    QV_STANDIN_COUNTING
    QV_STANDIN_DISPATCH

    STDMETHODIMP FindWindowSW(VARIANT* pvarLoc, VARIANT* pvarLocRoot, int swClass, LONG* phwnd, int swfwOptions,
                              IDispatch** ppdispOut) override {
        // Outputs are cleared first so that every early return leaves them empty.
        if (ppdispOut) *ppdispOut = nullptr;
        if (phwnd) *phwnd = 0;
        // only the desktop is a shell window here: any other class or place finds nothing
        bool found = swClass == SWC_DESKTOP && DesktopLocation(pvarLoc) && DesktopLocation(pvarLocRoot);
        bool noObject = false;
        // Not found gives S_FALSE unless the script says otherwise.
        HRESULT hr = StepAnswer(DesktopStep::FindWindowSW, found ? S_OK : S_FALSE, noObject);
        // Any answer other than exactly S_OK returns at once without a handle or object, a
        // scripted S_FALSE or other success code included, as does noObject.
        if (hr != S_OK || noObject) return hr;
        // kDesktopWindow, fixed above, is the only handle ever reported.
        if (phwnd) *phwnd = kDesktopWindow;
        // A Desktop object is made only when the caller sets SWFO_NEEDDISPATCH and gives an out
        // pointer; otherwise only the handle comes back.
        if ((swfwOptions & SWFO_NEEDDISPATCH) && ppdispOut) {
            auto* desktop = new (std::nothrow) Desktop;
            // The handle has already been written when allocation fails.
            if (!desktop) return E_OUTOFMEMORY;
            *ppdispOut = static_cast<IDispatch*>(desktop);
        }
        // Always S_OK here, whatever success code the script gave, since any other code returned
        // above.
        return S_OK;
    }
    STDMETHODIMP get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = 0;  // the desktop is not one of the listed windows
        // The desktop is reachable only through FindWindowSW.
        return S_OK;
    }
    STDMETHODIMP Item(VARIANT, IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP _NewEnum(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP Register(IDispatch*, LONG, int, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP RegisterPending(LONG, VARIANT*, VARIANT*, int, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Revoke(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP OnNavigate(LONG, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP OnActivated(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP OnCreated(LONG, IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessAttachDetach(VARIANT_BOOL) override { return E_NOTIMPL; }
};

// Creating the windows collection: as the script says.
HRESULT MakeWindows(bool& noObject) { return StepAnswer(DesktopStep::Create, S_OK, noObject); }

}  // namespace

// Counts the objects above that are still alive in this process.
LONG LiveDesktopObjects() { return g_live.load(); }

DWORD RegisterDesktopServer(const std::u16string& libraryPath) {
    // Registers CLSID_ShellWindows as a LocalServer32 entry pointing at the given library.
    return com::RegisterServerLibrary(CLSID_ShellWindows, u"LocalServer32", libraryPath);
}

HRESULT GetDesktopClassObject(REFCLSID clsid, REFIID iid, void** object) {
    // The factory type pairs ShellWindows with MakeWindows, so the Create step's script decides
    // whether creation succeeds.
    return com::GetClassObject<com::Factory<ShellWindows, MakeWindows>>(clsid, CLSID_ShellWindows, g_live, iid,
                                                                         object);
}

}  // namespace plat::shell
