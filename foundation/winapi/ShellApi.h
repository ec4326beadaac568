// The shell facade: program start, known folders and icons (shell32).
#pragma once

#include <windows.h>

namespace QVWinApi {

// One virtual method per wrapped Windows function, in the order of the original slots.
// Implementations keep no state of their own: thread-safe, callable from any thread.
class IShellApi {
public:
    virtual BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) = 0;
    virtual HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory, INT nShowCmd) = 0;
    virtual HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) = 0;
    virtual BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate) = 0;
    virtual HICON ExtractIconW(HINSTANCE hInst, LPCWSTR pszExeFileName, UINT nIconIndex) = 0;
    virtual ~IShellApi() = default;
};

// Forwards every method to the Windows function of the same name.
class CShellApi : public IShellApi {
public:
    BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) override;
    HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory, INT nShowCmd) override;
    HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) override;
    BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate) override;
    HICON ExtractIconW(HINSTANCE hInst, LPCWSTR pszExeFileName, UINT nIconIndex) override;
};

// The process-wide instance, valid from library load to unload (a test may point it at a fake).
extern IShellApi* g_pShellApi;

}  // namespace QVWinApi
