// Starting programs and documents through the shell, and icons of files.
// The stand-in never runs commands: it records each request under the platform root and answers
// as the root's script says, success by default (platform/shellseed.h).
#pragma once

#include "win/types.h"
#include "win/user.h"

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31
#define SE_ERR_DLLNOTFOUND 32
#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155u
#endif

#define SEE_MASK_DEFAULT 0x00000000u
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
#define SEE_MASK_FLAG_NO_UI 0x00000400u
#define SEE_MASK_NOASYNC 0x00000100u

typedef struct _SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    union {
        HANDLE hIcon;
        HANDLE hMonitor;
    } DUMMYUNIONNAME;
    HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

// A record whose cbSize is not sizeof(SHELLEXECUTEINFOW): FALSE, ERROR_INVALID_PARAMETER. On
// success hInstApp is 42 and hProcess null (no program was started here, as when the shell hands
// the request to a program that runs already).
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);
// Above 32 on success; 32 or less (also the last error) on failure.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);
// Programs here carry no icons: null.
HICON ExtractIconW(HINSTANCE hInst, LPCWSTR pszExeFileName, UINT nIconIndex);

// Splits a command line into arguments by the Windows rules: the program's name up to the first
// blank (or between quotes, taken as it stands); then blanks separate arguments, quotes group,
// 2n backslashes before a quote give n backslashes and the quote groups, 2n+1 give n and a literal
// quote, and "" inside quotes is a literal quote. An empty line gives the program's path. The
// array and its texts are one LocalAlloc block (free it with LocalFree); null with
// ERROR_INVALID_PARAMETER for a null count.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
