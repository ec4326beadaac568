// The shell's program start (ShellExecuteExW, ShellExecuteW): each request is recorded under the
// root and answered as the root's script says; nothing is run (platform/shellseed.h). File icons.
#include <windows.h>

#include "ShellScript.h"

namespace {

// A null pointer is recorded as empty text.
std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) {
    // cbSize must match exactly; a bad size is not recorded.
    if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    plat::shell::Request request;
    request.call = "ShellExecuteExW";
    request.process = GetCurrentProcessId();
    request.size = pExecInfo->cbSize;
    request.mask = pExecInfo->fMask;
    request.window = pExecInfo->hwnd != nullptr;
    request.verb = Text(pExecInfo->lpVerb);
    request.file = Text(pExecInfo->lpFile);
    request.parameters = Text(pExecInfo->lpParameters);
    request.directory = Text(pExecInfo->lpDirectory);
    request.show = pExecInfo->nShow;
    // The script is read on every call; without a script, the answer is 0, meaning success.
    DWORD error = plat::shell::CurrentAnswers().shellExecuteExError;
    request.answer = error;
    plat::shell::Record(request);
    // no program is started here: as when the shell hands the request to a running program
    pExecInfo->hProcess = nullptr;
    if (error != ERROR_SUCCESS) {
        // Any scripted error reports SE_ERR_NOASSOC in hInstApp, and the error itself as the last
        // error.
        pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_NOASSOC));
        SetLastError(error);
        return FALSE;
    }
    // Any value above 32 means success in hInstApp.
    pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
    plat::shell::OpenForPerson(request.file);
    return TRUE;
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd) {
    plat::shell::Request request;
    request.call = "ShellExecuteW";
    request.process = GetCurrentProcessId();
    request.window = hwnd != nullptr;
    request.verb = Text(lpOperation);
    request.file = Text(lpFile);
    request.parameters = Text(lpParameters);
    request.directory = Text(lpDirectory);
    request.show = nShowCmd;
    // The script is read on every call; without an entry, the answer is 42, meaning success.
    INT_PTR result = plat::shell::CurrentAnswers().shellExecuteResult;
    request.answer = result;
    plat::shell::Record(request);
    // Following ShellExecute's rule, 32 or less is failure, and that same number becomes the last
    // error.
    if (result <= 32) SetLastError(DWORD(result));
    else plat::shell::OpenForPerson(request.file);
    return reinterpret_cast<HINSTANCE>(result);
}

// No icon is ever extracted.
HICON ExtractIconW(HINSTANCE, LPCWSTR, UINT) { return nullptr; }
