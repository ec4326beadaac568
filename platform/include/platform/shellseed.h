// Scripting and watching the shell's stand-ins, for tests and the host programs: the program-start
// calls (ShellExecuteExW, ShellExecuteW, win/shellapi.h) and the desktop's automation object
// (CLSID_ShellWindows through IShellWindows ... IShellDispatch2::ShellExecute, win/exdisp.h,
// win/shobjidl.h, win/shldisp.h). Requests are recorded and answers scripted under the platform
// root (<root>/shell/), so a process started below a test is scripted and watched the same way.
// The stand-ins start nothing, except that with QV_SHELL_OPEN=xdg-open an http or https address
// also goes to the person's xdg-open. Thread-safe.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace plat::shell {

// One request as the shell was asked it, in the order of arrival.
struct Request {
    std::string call{};  // "ShellExecuteExW", "ShellExecuteW" or "IShellDispatch2::ShellExecute"
    DWORD process = 0;   // the process that asked
    DWORD size = 0;      // ShellExecuteExW: the record's cbSize
    ULONG mask = 0;      // ShellExecuteExW: fMask
    bool window = false; // an owner window was given
    // verb, file, parameters, working folder and show command; IShellDispatch2::ShellExecute: the
    // texts of its variants, with their types below (VT_EMPTY for one left out)
    std::u16string verb{}, file{}, parameters{}, directory{};
    int show = 0;
    VARTYPE parametersType = 0, directoryType = 0, verbType = 0, showType = 0;
    // ShellExecuteExW: the last error it left (0: TRUE); ShellExecuteW: its return value;
    // IShellDispatch2::ShellExecute: its HRESULT
    LONGLONG answer = 0;
};

// Every request recorded on this root so far.
std::vector<Request> Requests();

// What the program-start calls answer from now on, on every process of the root. By default
// ShellExecuteExW succeeds (hInstApp 42, no process handle: the stand-in starts no program) and
// ShellExecuteW returns 42. A nonzero `shellExecuteExError` makes ShellExecuteExW fail with that
// last error (hInstApp SE_ERR_NOASSOC); ShellExecuteW returns `shellExecuteResult` (32 or less
// is a failure, with that value as the last error).
struct Answers {
    DWORD shellExecuteExError = 0;
    INT_PTR shellExecuteResult = 42;
};
void SetAnswers(const Answers& answers);

// The steps a program takes from the shell windows collection to the desktop's ShellExecute.
enum class DesktopStep {
    Create,                // the class factory's CreateInstance of CLSID_ShellWindows
    FindWindowSW,          // IShellWindows::FindWindowSW of the desktop
    ServiceProvider,       // the desktop's IDispatch asked for IServiceProvider
    QueryService,          // IServiceProvider::QueryService(SID_STopLevelBrowser, IID_IShellBrowser)
    QueryActiveShellView,  // IShellBrowser::QueryActiveShellView
    GetItemObject,         // IShellView::GetItemObject(SVGIO_BACKGROUND, IID_IDispatch)
    FolderViewDual,        // the background's IDispatch asked for IShellFolderViewDual
    Application,           // IShellFolderViewDual::get_Application
    ShellDispatch2,        // the application's IDispatch asked for IShellDispatch2
    ShellExecute,          // IShellDispatch2::ShellExecute (recorded whatever it answers)
};
// The step answers `hr` in place of its own result; with `noObject` it hands out no object (a
// success without one). Kept in the root for every process.
void ScriptDesktopStep(DesktopStep step, HRESULT hr, bool noObject = false);

// Forgets the answers and the desktop's scripted steps (the requests stay).
void ResetScript();

// Stand-in objects of the desktop alive in this process (windows collection, desktop, browser,
// view, background, application).
LONG LiveDesktopObjects();

// Registers the desktop's server library (a host path) as the local server of CLSID_ShellWindows
// in the registry of the current platform root: HKCR\CLSID\{...}\LocalServer32. A Windows error.
DWORD RegisterDesktopServer(const std::u16string& libraryPath);

// The class object of CLSID_ShellWindows (what the server library's DllGetClassObject hands out).
HRESULT GetDesktopClassObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace plat::shell
