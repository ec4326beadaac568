// The shell's stand-ins: program-start requests recorded and answered from the root's script, the
// person's opener, local-server activation and the desktop's automation chain step by step.
#include <windows.h>

#include "platform/root.h"
#include "platform/shellseed.h"
#include "platform/text.h"
#include "tests/support/ScopedRoot.h"
#include "win/atlcomptr.h"
#include "win/exdisp.h"
#include "win/servprov.h"
#include "win/shldisp.h"
#include "win/shobjidl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using plat::shell::DesktopStep;

// Each test gets its own single-threaded COM apartment. m_root is built before SetUp and destroyed
// after TearDown.
class Shell : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
    qvtest::ScopedRoot m_root;
};

TEST_F(Shell, ProgramStartIsRecordedAndAnsweredFromTheScript) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = u"open";
    info.lpFile = u"http://example.test/a b";
    info.lpDirectory = u"C:\\Users";
    info.nShow = SW_SHOWNORMAL;
    // Starts from a non-null handle to show that the call clears it.
    info.hProcess = reinterpret_cast<HANDLE>(1);
    ASSERT_TRUE(ShellExecuteExW(&info));
    // Without scripted answers, each call is answered with 42. ResetScript at the end of this test
    // brings that back.
    EXPECT_EQ(42, reinterpret_cast<INT_PTR>(info.hInstApp));
    EXPECT_EQ(nullptr, info.hProcess);  // nothing was started
    EXPECT_EQ(42, reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", u"x\ny", nullptr, nullptr, 1)));

    // The scripted answers are used one per call, in order. For the Ex form, the answer becomes
    // the last error, FALSE is returned, and the matching SE_ERR code goes into hInstApp.
    plat::shell::SetAnswers({ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC});
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(DWORD(ERROR_NO_ASSOCIATION), GetLastError());
    EXPECT_EQ(SE_ERR_NOASSOC, reinterpret_cast<INT_PTR>(info.hInstApp));
    EXPECT_EQ(SE_ERR_NOASSOC, reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, u"f", u"p", u"d", 0)));
    EXPECT_EQ(DWORD(SE_ERR_NOASSOC), GetLastError());

    // a record of the wrong size is refused before anything is asked
    info.cbSize = 60 + 4;
    EXPECT_FALSE(ShellExecuteExW(&info));
    // This refused call is not recorded, so the list below holds only four requests.
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());

    std::vector<plat::shell::Request> requests = plat::shell::Requests();
    // The list holds two calls with the default answer and two with scripted answers, in call
    // order.
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("ShellExecuteExW", requests[0].call);
    EXPECT_EQ(GetCurrentProcessId(), requests[0].process);
    EXPECT_EQ(DWORD(sizeof(SHELLEXECUTEINFOW)), requests[0].size);
    EXPECT_EQ(ULONG(SEE_MASK_NOCLOSEPROCESS), requests[0].mask);
    EXPECT_EQ(u"open", requests[0].verb);
    EXPECT_EQ(u"http://example.test/a b", requests[0].file);
    EXPECT_EQ(u"C:\\Users", requests[0].directory);
    // SW_SHOWNORMAL is recorded as 1.
    EXPECT_EQ(1, requests[0].show);
    // A successful Ex call is recorded with answer 0, even though its hInstApp was 42.
    EXPECT_EQ(0, requests[0].answer);
    EXPECT_EQ("ShellExecuteW", requests[1].call);
    EXPECT_EQ(u"x\ny", requests[1].file);  // texts survive the record's line format
    EXPECT_EQ(42, requests[1].answer);
    EXPECT_EQ(LONGLONG(ERROR_NO_ASSOCIATION), requests[2].answer);
    EXPECT_EQ(u"p", requests[3].parameters);
    EXPECT_EQ(u"d", requests[3].directory);
    EXPECT_EQ(LONGLONG(SE_ERR_NOASSOC), requests[3].answer);

    plat::shell::ResetScript();
    EXPECT_EQ(42, reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", u"f", nullptr, nullptr, 1)));
}

// With QV_SHELL_OPEN=xdg-open the person's opener gets web addresses, as one argument, and nothing
// else. A stand-in xdg-open on the PATH writes what it got.
TEST_F(Shell, WebAddressesGoToThePersonsOpener) {
    std::string bin = m_root.Path() + "/bin", out = m_root.Path() + "/opened";
    ::mkdir(bin.c_str(), 0755);
    {
        std::ofstream script(bin + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << out << "'\n";
    }
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    ::setenv("QV_SHELL_OPEN", "xdg-open", 1);

    // None of these reaches the opener. They are a local program path, other schemes, an address
    // with an embedded newline, and a leading dash.
    const char16_t* refused[] = {u"C:\\Windows\\notepad.exe", u"file:///etc/passwd", u"ftp://example.test/",
                                 u"http://example.test/\nsecond", u"-http://example.test/"};
    for (const char16_t* address : refused) ShellExecuteW(nullptr, u"open", address, nullptr, nullptr, 1);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // An upper-case scheme is accepted. The shell metacharacters must reach the opener as literal
    // text.
    info.lpFile = u"HTTP://example.test/$(touch pwned) \"q\" `x`;";
    ASSERT_TRUE(ShellExecuteExW(&info));
    ShellExecuteW(nullptr, u"open", u"https://example.test/two", nullptr, nullptr, 1);

    std::string text;
    auto start = std::chrono::steady_clock::now();
    // The opener may write after the call returns, so the file is re-read every 20 ms, for up to
    // 20 s, until two lines appear.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        std::ifstream in(out);
        std::stringstream read;
        read << in.rdbuf();
        text = read.str();
        if (std::count(text.begin(), text.end(), '\n') >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("QV_SHELL_OPEN");
    // the two web addresses in either order, each the one argument
    EXPECT_NE(text.find("1|HTTP://example.test/$(touch pwned) \"q\" `x`;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("1|https://example.test/two\n"), std::string::npos) << text;
    // Exactly two lines means that none of the refused addresses reached the opener.
    EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n')) << text;
    struct stat st;
    // The file pwned, looked up relative to the working directory, must not exist. That shows the
    // $(...) in the address was never run.
    EXPECT_NE(0, ::stat("pwned", &st));
}

// Walks from the shell windows collection to the desktop's ShellExecute as a program does; the
// step that failed (or ShellExecute's own result) and its HRESULT.
struct Walk {
    int failedStep = -1;  // index in kSteps, -1 when every step gave an object
    // The HRESULT of the step that failed, or the result of ShellExecute.
    HRESULT hr = S_OK;
};

// Steps 0 to 8 each have to yield an object; step 9 is ShellExecute itself. Every interface is
// held by a CComPtr, so all are released as the function returns. The context argument chooses
// which kind of server may answer.
Walk WalkToShellExecute(DWORD context = CLSCTX_LOCAL_SERVER) {
    Walk walk;
    // The lambda records the step and result, then returns a copy of walk so each failure can
    // return in one line.
    auto failed = [&walk](int step, HRESULT hr) {
        walk.failedStep = step;
        walk.hr = hr;
        return walk;
    };
    CComPtr<IShellWindows> windows;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, context, IID_IShellWindows,
                                  reinterpret_cast<void**>(&windows));
    if (FAILED(hr) || !windows) return failed(0, hr);
    VARIANT empty;
    VariantInit(&empty);
    LONG hwnd = 0;
    CComPtr<IDispatch> desktop;
    hr = windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, &desktop);
    // Only S_OK counts as found. S_FALSE ("no window") stops the walk here.
    if (hr != S_OK || !desktop) return failed(1, hr);
    CComPtr<IServiceProvider> provider;
    hr = desktop.QueryInterface(IID_IServiceProvider, &provider);
    if (FAILED(hr) || !provider) return failed(2, hr);
    CComPtr<IShellBrowser> browser;
    hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(&browser));
    if (FAILED(hr) || !browser) return failed(3, hr);
    CComPtr<IShellView> view;
    hr = browser->QueryActiveShellView(&view);
    if (FAILED(hr) || !view) return failed(4, hr);
    CComPtr<IDispatch> background;
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&background));
    if (FAILED(hr) || !background) return failed(5, hr);
    CComPtr<IShellFolderViewDual> folderView;
    hr = background.QueryInterface(IID_IShellFolderViewDual, &folderView);
    if (FAILED(hr) || !folderView) return failed(6, hr);
    CComPtr<IDispatch> application;
    hr = folderView->get_Application(&application);
    if (FAILED(hr) || !application) return failed(7, hr);
    CComPtr<IShellDispatch2> shell;
    hr = application.QueryInterface(IID_IShellDispatch2, &shell);
    if (FAILED(hr) || !shell) return failed(8, hr);
    BSTR file = SysAllocString(u"\"C:\\Program Files\\Browser\\browser.exe\"");
    VARIANT args, dir, operation, show;
    // Three of the VARIANTs carry BSTRs and are cleared afterwards. show holds a plain VT_I4,
    // which allocates nothing to free.
    args.vt = dir.vt = operation.vt = VT_BSTR;
    args.bstrVal = SysAllocString(u"https://example.test/");
    dir.bstrVal = SysAllocString(u"C:\\Program Files\\Browser");
    operation.bstrVal = SysAllocString(u"open");
    show.vt = VT_I4;
    show.lVal = 1;
    hr = shell->ShellExecute(file, args, dir, operation, show);
    SysFreeString(file);
    VariantClear(&args);
    VariantClear(&dir);
    VariantClear(&operation);
    walk.hr = hr;
    if (FAILED(hr)) walk.failedStep = 9;
    return walk;
}

TEST_F(Shell, DesktopShellExecuteThroughTheLocalServer) {
    // Before registration, the class is not registered at all.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, WalkToShellExecute().hr);
    // The server path comes from the build as UTF-8 and is converted for the registry.
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::shell::RegisterDesktopServer(plat::Utf8ToUtf16(QV_TEST_SHELL_SERVER)));
    // registered as a local server only: not found in process
    EXPECT_EQ(REGDB_E_CLASSNOTREG, WalkToShellExecute(CLSCTX_INPROC_SERVER).hr);

    Walk walk = WalkToShellExecute();
    EXPECT_EQ(-1, walk.failedStep);
    EXPECT_EQ(S_OK, walk.hr);
    // The server's desktop objects must all be released once the walk has dropped its references.
    EXPECT_EQ(0, plat::shell::LiveDesktopObjects());
    std::vector<plat::shell::Request> requests = plat::shell::Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("IShellDispatch2::ShellExecute", requests[0].call);
    EXPECT_EQ(u"\"C:\\Program Files\\Browser\\browser.exe\"", requests[0].file);
    EXPECT_EQ(u"https://example.test/", requests[0].parameters);
    EXPECT_EQ(u"C:\\Program Files\\Browser", requests[0].directory);
    EXPECT_EQ(u"open", requests[0].verb);
    EXPECT_EQ(1, requests[0].show);
    EXPECT_EQ(VT_BSTR, requests[0].parametersType);
    EXPECT_EQ(VT_BSTR, requests[0].directoryType);
    EXPECT_EQ(VT_BSTR, requests[0].verbType);
    EXPECT_EQ(VT_I4, requests[0].showType);
}

TEST_F(Shell, DesktopFindsOnlyTheDesktopAndItsOwnServices) {
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::shell::RegisterDesktopServer(plat::Utf8ToUtf16(QV_TEST_SHELL_SERVER)));
    CComPtr<IShellWindows> windows;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                     reinterpret_cast<void**>(&windows)));
    VARIANT empty, elsewhere;
    VariantInit(&empty);
    elsewhere.vt = VT_BSTR;
    elsewhere.bstrVal = SysAllocString(u"C:\\Users");
    // Starts from a non-zero window so the test can show a miss resets it to 0.
    LONG hwnd = 7;
    CComPtr<IDispatch> found;
    // Asking for a browser window, or for a location other than the desktop, finds nothing and
    // returns S_FALSE.
    EXPECT_EQ(S_FALSE, windows->FindWindowSW(&empty, &empty, SWC_BROWSER, &hwnd, SWFO_NEEDDISPATCH, &found));
    EXPECT_EQ(S_FALSE, windows->FindWindowSW(&elsewhere, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, &found));
    EXPECT_EQ(nullptr, found.p);
    EXPECT_EQ(0, hwnd);
    // without SWFO_NEEDDISPATCH only the window
    EXPECT_EQ(S_OK, windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &hwnd, 0, &found));
    EXPECT_NE(0, hwnd);
    EXPECT_EQ(nullptr, found.p);
    VariantClear(&elsewhere);

    ASSERT_EQ(S_OK, windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, &found));
    CComPtr<IServiceProvider> provider;
    ASSERT_EQ(S_OK, found.QueryInterface(IID_IServiceProvider, &provider));
    CComPtr<IShellBrowser> browser;
    auto out = [](auto& pointer) { return reinterpret_cast<void**>(&pointer); };
    // Only SID_STopLevelBrowser is served. Asking by the interface ID as the service gives
    // E_NOINTERFACE.
    EXPECT_EQ(E_NOINTERFACE, provider->QueryService(IID_IShellBrowser, IID_IShellBrowser, out(browser)));
    ASSERT_EQ(S_OK, provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, out(browser)));
    CComPtr<IShellView> view;
    ASSERT_EQ(S_OK, browser->QueryActiveShellView(&view));
    CComPtr<IDispatch> selection;
    // Only the background can be asked for, and only as IDispatch.
    EXPECT_EQ(E_NOTIMPL, view->GetItemObject(SVGIO_SELECTION, IID_IDispatch, out(selection)));
    EXPECT_EQ(E_NOINTERFACE, view->GetItemObject(SVGIO_BACKGROUND, IID_IShellView, out(selection)));
    EXPECT_EQ(nullptr, selection.p);
}

// Each step of the chain fails as scripted, or succeeds without an object; the walk stops there.
TEST_F(Shell, DesktopStepsFailAsScripted) {
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::shell::RegisterDesktopServer(plat::Utf8ToUtf16(QV_TEST_SHELL_SERVER)));
    // Fields: the step to script, its result, whether it succeeds without handing back an object,
    // the step index the walk should stop at, and the HRESULT it should report.
    struct Case {
        DesktopStep step;
        HRESULT hr;
        bool noObject;
        int failedAt;
        HRESULT seen;
    };
    const Case cases[] = {
        {DesktopStep::Create, E_ACCESSDENIED, false, 0, E_ACCESSDENIED},
        {DesktopStep::Create, S_OK, true, 0, S_OK},
        {DesktopStep::FindWindowSW, S_FALSE, false, 1, S_FALSE},
        {DesktopStep::FindWindowSW, E_FAIL, false, 1, E_FAIL},
        {DesktopStep::FindWindowSW, S_OK, true, 1, S_OK},
        {DesktopStep::ServiceProvider, E_NOINTERFACE, false, 2, E_NOINTERFACE},
        {DesktopStep::QueryService, E_NOINTERFACE, false, 3, E_NOINTERFACE},
        {DesktopStep::QueryService, S_OK, true, 3, S_OK},
        {DesktopStep::QueryActiveShellView, E_FAIL, false, 4, E_FAIL},
        {DesktopStep::GetItemObject, E_OUTOFMEMORY, false, 5, E_OUTOFMEMORY},
        {DesktopStep::FolderViewDual, E_NOINTERFACE, false, 6, E_NOINTERFACE},
        {DesktopStep::Application, E_FAIL, false, 7, E_FAIL},
        {DesktopStep::Application, S_OK, true, 7, S_OK},
        {DesktopStep::ShellDispatch2, E_NOINTERFACE, false, 8, E_NOINTERFACE},
        {DesktopStep::ShellExecute, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false, 9,
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        // Clears the previous case's script so only one step is scripted at a time.
        plat::shell::ResetScript();
        plat::shell::ScriptDesktopStep(c.step, c.hr, c.noObject);
        Walk walk = WalkToShellExecute();
        // The step number is streamed so a failure names the case.
        EXPECT_EQ(c.failedAt, walk.failedStep) << int(c.step);
        EXPECT_EQ(c.seen, walk.hr) << int(c.step);
        EXPECT_EQ(0, plat::shell::LiveDesktopObjects()) << int(c.step);
    }
    // only the last case reached ShellExecute, which is recorded with its answer
    std::vector<plat::shell::Request> requests = plat::shell::Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(LONGLONG(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), requests[0].answer);
}

}  // namespace
