// Shell program start (never runs anything here) and file icons.
#include <windows.h>

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) {
    // The no-association code is placed in hInstApp, which is the same value ShellExecuteW
    // returns, so both entry points report the same failure.
    if (pExecInfo) pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_NOASSOC));
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_NOASSOC));
}

// Returns null without setting a last error.
HICON ExtractIconW(HINSTANCE, LPCWSTR, UINT) { return nullptr; }
