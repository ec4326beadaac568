// The URL launcher: the shell's open on Windows XP and Server 2003; later the default browser from
// the registry through the desktop shell or a one-shot task, the shell's open as the last resort.
#include "reminder/launch/UrlLauncher.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/CommandLine.h"
#include "foundation/utils/KernelObjectUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/winapi/ComApi.h"
#include "foundation/winapi/KernelApi.h"
#include "foundation/winapi/RegistryApi.h"
#include "foundation/winapi/ShellApi.h"
#include "foundation/winapi/UserApi.h"
#include "platform/unique_bstr.h"
#include "reminder/launch/SetupUtilsLog.h"
#include "reminder/launch/TaskSchedulerWrapper.h"
#include "win/atlcomptr.h"
#include "win/exdisp.h"
#include "win/servprov.h"
#include "win/shldisp.h"
#include "win/shobjidl.h"

#include <vector>

namespace QVSetupUtils {
namespace {

// The source-file tag handed to every CLogFunction in this file, so the launcher's log lines carry
// its name.
QVLogging::CLogSourceFile g_sourceFile(u"UrlLauncher");

using QVLogging::LOG_INFO;
using QVLogging::LOG_WARNING;

// A registry command longer than any command line Windows runs is not read.
constexpr DWORD kMaxCommandBytes = 32768 * sizeof(WCHAR);

// Zeroes the struct and sets its size to the extended form, so GetVersionExW also fills fields
// such as wProductType that IsWindowsServer2003 reads. When the call fails, both version tests
// read false.
bool ReadVersion(OSVERSIONINFOEXW& info) {
    info = {};
    info.dwOSVersionInfoSize = sizeof info;
    return QVWinApi::g_pKernelApi->GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)) != FALSE;
}

// Tells callers which registry query failed so they can log the matching text. SizeFailed is the
// size-and-type query, which also fails for a missing value. ValueFailed is an oversize value or a
// failing second query.
enum class ReadResult { Read, SizeFailed, ValueFailed };

// A text value read the launcher's way: its size and type first, then the value into a zeroed
// buffer two bytes longer (so it always ends).
ReadResult ReadText(HKEY key, const WCHAR* name, std::u16string& text) {
    DWORD type = 0, size = 0;
    if (QVWinApi::g_pRegistryApi->RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return ReadResult::SizeFailed;
    // A value over 32768 characters' worth of bytes is refused before anything is allocated.
    if (size > kMaxCommandBytes) return ReadResult::ValueFailed;
    // The byte size is rounded up to whole WCHARs plus one zero WCHAR. For example, 10 bytes give
    // (10 + 2 + 1) / 2 = 6 WCHARs (12 bytes), so a value stored without its terminating zero still
    // ends.
    std::vector<WCHAR> buffer((size + 2 + 1) / 2, 0);
    // The second query reuses the measured `size`, so it writes at most that many bytes into the
    // larger buffer. A value that grew in between makes this query fail with ValueFailed.
    if (QVWinApi::g_pRegistryApi->RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                                   &size) != ERROR_SUCCESS)
        return ReadResult::ValueFailed;
    // Copies up to the first zero WCHAR, so a value with an embedded zero keeps only its first
    // part.
    text = buffer.data();
    return ReadResult::Read;
}

// The browser path of a registry command: cut before the blank that precedes the first "-", then
// likewise before the first "%". Quotes around the path stay.
std::u16string CutCommand(std::u16string command) {
    // Each mark cuts at most once, '-' first, and the cut also drops the character just before the
    // mark. For example, `"C:\B\b.exe" -- "%1"` has '-' at index 13, so resize(12) leaves the
    // quoted path and the '%' has gone with it. A mark at index 0 empties the string.
    for (char16_t mark : {u'-', u'%'}) {
        size_t at = command.find(mark);
        if (at != std::u16string::npos) command.resize(at == 0 ? 0 : at - 1);
    }
    return command;
}

// The default value of a key's command, cut to the browser path; empty (and the warning logged)
// when it cannot be read.
std::u16string ReadCommand(QVLogging::CLogFunction& log, HKEY root, const std::u16string& keyPath,
                           const WCHAR* cannotOpen, const WCHAR* cannotSize, const WCHAR* cannotRead) {
    HKEY key = nullptr;
    // Every failure returns an empty path, which LaunchURLForPostXP takes as "not found" and then
    // tries its next source.
    if (QVWinApi::g_pRegistryApi->RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        log.Log(LOG_WARNING, __LINE__, u"%s", cannotOpen);
        return {};
    }
    std::u16string command;
    // A null value name reads the key's default value, where an open command is stored.
    ReadResult read = ReadText(key, nullptr, command);
    // The key is closed before the result is checked, so every path after a successful open closes
    // it.
    QVWinApi::g_pRegistryApi->RegCloseKey(key);
    if (read != ReadResult::Read) {
        log.Log(LOG_WARNING, __LINE__, u"%s", read == ReadResult::SizeFailed ? cannotSize : cannotRead);
        return {};
    }
    std::u16string path = CutCommand(command);
    log.Log(LOG_INFO, __LINE__, u"Got default browser path: %s", path);
    return path;
}

// The browser of the user's choice for http: its ProgId's open command on the machine.
std::u16string UserChoiceBrowser(QVLogging::CLogFunction& log) {
    HKEY key = nullptr;
    // UserChoice holds the ProgId of the http handler the current user picked.
    if (QVWinApi::g_pRegistryApi->RegOpenKeyExW(
            HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice",
            0, KEY_READ, &key) != ERROR_SUCCESS) {
        log.Log(LOG_WARNING, __LINE__, u"%s", u"Failed to open user choice registery key.");
        return {};
    }
    std::u16string progId;
    ReadResult read = ReadText(key, u"Progid", progId);
    QVWinApi::g_pRegistryApi->RegCloseKey(key);
    if (read != ReadResult::Read) {
        log.Log(LOG_WARNING, __LINE__, u"%s",
                read == ReadResult::SizeFailed ? u"Failed to get the size and type of the user choice."
                                               : u"Failed to get the user choice from the registry.");
        return {};
    }
    // The ProgId's command is looked up only under the machine's Classes key. For a ProgId P the
    // path is SOFTWARE\Classes\P\shell\open\command; when it is missing, the caller falls back to
    // HKEY_CLASSES_ROOT's http command.
    std::u16string keyPath = plat::Format(u"SOFTWARE\\Classes\\%s\\shell\\open\\command", progId);
    return ReadCommand(log, HKEY_LOCAL_MACHINE, keyPath, u"Failed to open command registery key.",
                       u"Failed to get the size and type of the command.",
                       u"Failed to get the command from the registry.");
}

// The caller owns the BSTR and must VariantClear the result. An empty text still gets an allocated
// zero-length BSTR.
VARIANT TextVariant(const std::u16string& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    return v;
}

// The browser started by the desktop shell's own process, with the logged-on user's token. The
// result stays as it was unless ShellExecute is reached.
int LaunchThroughDesktop(QVLogging::CLogFunction& log, const std::u16string& browserPath, const std::u16string& url,
                         int result) {
    // Every failure below logs its message and hands back the caller's result unchanged, so
    // LaunchURLForPostXP keeps its -1 and moves on to the shell fallback.
    auto failed = [&log, result](const WCHAR* message) {
        log.Log(LOG_WARNING, __LINE__, u"%s", message);
        return result;
    };
    // Turns a CComPtr's address into the void** out parameter that CoCreateInstance, QueryService
    // and GetItemObject write their interface to.
    auto out = [](auto& pointer) { return reinterpret_cast<void**>(&pointer); };
    CComPtr<IShellWindows> windows;
    // ShellWindows is served out of process by the desktop shell (CLSCTX_LOCAL_SERVER). Each later
    // step walks one link from it to the desktop's Shell automation object, so ShellExecute runs
    // inside that process with its token.
    HRESULT hr = QVWinApi::g_pComApi->CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                                       IID_IShellWindows, out(windows));
    if (FAILED(hr) || !windows) return failed(u"Unable to get IShellWindows interface");
    VARIANT location;
    VariantInit(&location);
    VARIANT locationRoot;
    VariantInit(&locationRoot);
    LONG hwnd = 0;
    CComPtr<IDispatch> desktop;
    // Empty location variants with SWC_DESKTOP ask for the desktop window itself. Only S_OK
    // counts, since S_FALSE means no window matched.
    hr = windows->FindWindowSW(&location, &locationRoot, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, &desktop);
    if (hr != S_OK || !desktop) return failed(u"Unable to get IDispatch interface for Desktop");
    CComPtr<IServiceProvider> provider;
    hr = desktop.QueryInterface(IID_IServiceProvider, &provider);
    if (FAILED(hr) || !provider)
        return failed(u"Unable to cast IDispatch as IServiceProvider to get IShellBrowser interface");
    CComPtr<IShellBrowser> browser;
    // The desktop's top-level shell browser, whose active view leads to the desktop's background
    // object.
    hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, out(browser));
    if (FAILED(hr) || !browser) return failed(u"Unable to get IShellBrowser interface");
    CComPtr<IShellView> view;
    hr = browser->QueryActiveShellView(&view);
    if (FAILED(hr) || !view) return failed(u"Unable to get IShellView interface");
    CComPtr<IDispatch> background;
    // The view's background dispatch object implements IShellFolderViewDual, whose Application is
    // the Shell object of the desktop's process.
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, out(background));
    if (FAILED(hr) || !background) return failed(u"Unable to get IDispatch background");
    CComPtr<IShellFolderViewDual> folderView;
    hr = background.QueryInterface(IID_IShellFolderViewDual, &folderView);
    if (FAILED(hr) || !folderView) return failed(u"Unable to get ShellFolderViewDual interface");
    CComPtr<IDispatch> application;
    hr = folderView->get_Application(&application);
    if (FAILED(hr) || !application) return failed(u"Unable to get IDispatch interface from IShellFolderViewDual");
    CComPtr<IShellDispatch2> shell;
    // IShellDispatch2 is the Shell object's interface that offers ShellExecute.
    hr = application.QueryInterface(IID_IShellDispatch2, &shell);
    if (FAILED(hr) || !shell) return failed(u"Unable to get IShellDispatch2 interface");

    // The working folder is the browser's: the path's quotes are no part of it (the file keeps them).
    std::u16string unquoted;
    // Example: `"C:\B\b.exe"` becomes C:\B\b.exe here, before StripFilename derives the folder
    // from it.
    for (char16_t c : browserPath)
        if (c != u'"') unquoted += c;
    // The file keeps its quotes and is passed as a BSTR owned by unique_bstr.
    plat::unique_bstr file(browserPath);
    VARIANT arguments = TextVariant(url);
    VARIANT folder = TextVariant(QVUtils::CPathUtils::StripFilename(unquoted));
    VARIANT operation = TextVariant(u"open");
    VARIANT show;
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    // The browser starts in the desktop shell's process. The three BSTR variants are cleared right
    // after, whatever the result; show holds only an integer and needs no clearing.
    hr = shell->ShellExecute(file.get(), arguments, folder, operation, show);
    VariantClear(&arguments);
    VariantClear(&folder);
    VariantClear(&operation);
    // A failing ShellExecute leaves the caller's result as it was, so the shell fallback still
    // gets its turn.
    if (FAILED(hr)) {
        log.Log(LOG_WARNING, __LINE__, u"IShellDispatch2::ShellExecute failed to launched the URL with error: %d", hr);
        return result;
    }
    log.Log(LOG_INFO, __LINE__, u"IShellDispatch2::ShellExecute successfully launched the URL.");
    return 0;
}

// Whether this process's token is elevated; a token that cannot be read counts as not elevated.
bool ProcessIsElevated() {
    HANDLE token = nullptr;
    // A token that cannot be opened counts as not elevated, which lets LaunchURLForPostXP use its
    // shell fallback.
    if (!QVWinApi::g_pKernelApi->OpenProcessToken(QVWinApi::g_pKernelApi->GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // TokenElevation fills a flag that is nonzero for an elevated token. The handle is closed
    // before the flag is read.
    BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    QVWinApi::g_pKernelApi->CloseHandle(token);
    return read && elevation.TokenIsElevated != 0;
}

}  // namespace

// Windows XP is NT 5.1.
bool CUrlLauncher::IsWindowsXP() {
    OSVERSIONINFOEXW info;
    return ReadVersion(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 5 &&
           info.dwMinorVersion == 1;
}

// Server 2003 is NT 5.2 with a server product type. A 5.2 system with a workstation product type
// takes the post-XP route.
bool CUrlLauncher::IsWindowsServer2003() {
    OSVERSIONINFOEXW info;
    return ReadVersion(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 5 &&
           info.dwMinorVersion == 2 && info.wProductType == VER_NT_SERVER;
}

int CUrlLauncher::LaunchURL(const std::u16string& url) {
    QVLogging::CLogFunction log(SetupUtilsLogModule(), &g_sourceFile, u"QVSetupUtils::CUrlLauncher::LaunchURL",
                                __LINE__);
    // Server 2003 shares the XP route; every other version goes through the registry browser
    // lookup.
    int result = IsWindowsXP() || IsWindowsServer2003() ? LaunchURLForXP(url) : LaunchURLForPostXP(url);
    // The result is stored in the function's log object as its outcome, as in each launcher
    // routine.
    log.m_hr = result;
    return result;
}

int CUrlLauncher::LaunchURLForXP(const std::u16string& url) {
    QVLogging::CLogFunction log(SetupUtilsLogModule(), &g_sourceFile, u"QVSetupUtils::CUrlLauncher::LaunchURLForXP",
                                __LINE__);
    // An empty address gets ERROR_INVALID_PARAMETER (87) without calling the shell.
    if (url.empty()) {
        log.Log(LOG_WARNING, __LINE__, u"Invalid URL");
        log.m_hr = ERROR_INVALID_PARAMETER;
        return ERROR_INVALID_PARAMETER;
    }
    // The working folder is the address's folder part as StripFilename gives it.
    std::u16string folder = QVUtils::CPathUtils::StripFilename(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // SEE_MASK_NOCLOSEPROCESS makes the shell return the started process's handle in hProcess.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = u"open";
    info.lpFile = url.c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    int result = 0;
    if (QVWinApi::g_pShellApi->ShellExecuteExW(&info)) {
        // hProcess stays null when no new process was started for the address; the launch still
        // counts as success.
        if (info.hProcess) {
            // Lets the started browser take the foreground, then closes the handle this call
            // received.
            QVWinApi::g_pUserApi->AllowSetForegroundWindow(QVWinApi::g_pKernelApi->GetProcessId(info.hProcess));
            QVWinApi::g_pKernelApi->CloseHandle(info.hProcess);
        }
    } else {
        // The error code is read right after the failing call, before logging could overwrite it.
        result = int(GetLastError());
        log.Log(LOG_WARNING, __LINE__, u"ShellExecuteEX failed with error code: %d", result);
    }
    log.m_hr = result;
    return result;
}

int CUrlLauncher::LaunchURLForPostXP(const std::u16string& url) {
    QVLogging::CLogFunction log(SetupUtilsLogModule(), &g_sourceFile,
                                u"QVSetupUtils::CUrlLauncher::LaunchURLForPostXP", __LINE__);
    // -1 remains the result when no browser path is found, because neither the task nor the
    // desktop route is then tried.
    int result = -1;
    std::u16string browserPath;
    // Vista and later try the per-user choice first; older systems and a failed lookup use
    // HKEY_CLASSES_ROOT's http command.
    if (QVUtils::CKernelObjectUtils::IsVistaOrLater()) {
        log.Log(LOG_INFO, __LINE__, u"Attempting to get the default browser path the post-XP way.");
        browserPath = UserChoiceBrowser(log);
    }
    if (browserPath.empty()) {
        log.Log(LOG_INFO, __LINE__, u"Attempting to get the default browser path the pre-Vista way.");
        browserPath = ReadCommand(log, HKEY_CLASSES_ROOT, u"http\\shell\\open\\command",
                                  u"Failed to open http open command registry key.",
                                  u"Failed to get the size and type of the default browser path.",
                                  u"Failed to get the default browser from the registry.");
    }
    bool balanceCom = false;
    if (!browserPath.empty()) {
        log.Log(LOG_INFO, __LINE__, u"Attempting to execute with default browser.");
        // balanceCom is set only when CoInitializeEx succeeded: S_OK and S_FALSE both need a
        // matching CoUninitialize. A failure, such as a thread already in another apartment mode,
        // must not be balanced.
        balanceCom = SUCCEEDED(QVWinApi::g_pComApi->CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        QVUtils::CCommandLine commandLine;
        // With the "user" switch the browser runs as that account through the one-shot task
        // instead of through the desktop shell.
        if (commandLine.HasSwitch(u"user")) {
            log.Log(LOG_INFO, __LINE__, u"Command line has \"user\". Use Task Scheduler to launch browser.");
            // wait is false, so the task wrapper returns once the task has started and does not
            // wait for the browser to exit.
            result = g_TaskSchedulerWrapper.RunExecActionImmediately(browserPath, url, false);
            if (result != 0) log.Log(LOG_WARNING, __LINE__, u"Failed to Run the task scheduler exec action.");
        } else {
            // The -1 passed in comes back unchanged on any failure, or 0 on success.
            result = LaunchThroughDesktop(log, browserPath, url, result);
        }
    }
    // Any nonzero result, including an error from the task, falls through to the shell's own open.
    if (result != 0) {
        // the shell would start the browser with this process's token: an elevated browser
        if (ProcessIsElevated()) {
            log.Log(LOG_WARNING, __LINE__,
                    u"Not letting Windows launch the url: the process is elevated and so would be the browser.");
        } else {
            log.Log(LOG_INFO, __LINE__,
                    u"Getting default browser and launching failed, trying to let Windows take care of it.");
            // The address itself is the file, so the system picks its handler, started with this
            // process's token.
            HINSTANCE shell = QVWinApi::g_pShellApi->ShellExecuteW(nullptr, u"open", url.c_str(), nullptr, nullptr,
                                                                  SW_SHOWNORMAL);
            // ShellExecuteW returns a value above 32 on success. On failure the earlier result, -1
            // or the task's error, is what gets returned.
            if (reinterpret_cast<INT_PTR>(shell) > 32) {
                result = 0;
                log.Log(LOG_INFO, __LINE__, u"Windows successfully launched the url.");
            } else {
                log.Log(LOG_WARNING, __LINE__, u"Windows failed to launch the url.");
            }
        }
    }
    // CoUninitialize comes only after every COM use above, the task wrapper's included.
    if (balanceCom) QVWinApi::g_pComApi->CoUninitialize();
    log.m_hr = result;
    return result;
}

}  // namespace QVSetupUtils
