// Child processes (CreateProcessW, CreateProcessAsUserW, waitable process handles), and pipes,
// process lists, memory status, locale, session and machine information that the stand-in does
// not run: each of those fails with ERROR_CALL_NOT_IMPLEMENTED unless noted, so nothing
// reports work it did not do. Device I/O control belongs to the USB family and fails here too.
#pragma once

#include "win/types.h"

typedef DWORD LCID;
typedef WORD LANGID;
typedef DWORD LCTYPE;
typedef LONG GEOID;
typedef DWORD GEOCLASS;
#define GEOID_NOT_AVAILABLE (-1)
#define GEOCLASS_NATION 16
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SISO639LANGNAME 0x00000059u
#define LOCALE_SISO3166CTRYNAME 0x0000005Au

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef struct _MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

typedef enum _COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS,
    ComputerNameDnsHostname,
    ComputerNameDnsDomain,
    ComputerNameDnsFullyQualified,
    ComputerNamePhysicalNetBIOS,
    ComputerNamePhysicalDnsHostname,
    ComputerNamePhysicalDnsDomain,
    ComputerNamePhysicalDnsFullyQualified,
    ComputerNameMax
} COMPUTER_NAME_FORMAT;

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u
#define CREATE_NO_WINDOW 0x08000000u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_VM_READ 0x0010u
#define PROCESS_TERMINATE 0x0001u

#define CREATE_NEW_CONSOLE 0x00000010u
#define DETACHED_PROCESS 0x00000008u
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193u
#endif

// Child processes (the family in src/process/). The program is found as Windows finds it (see
// CreateProcessW's rules below) and must be a host program (an executable file under the root's
// drive folders, often a link to a built tool, or a host path). The child:
//   - gets the command line text exactly: its GetCommandLineW answers it (its main() gets the
//     arguments the Windows rules split it into, the first one the program name as written);
//   - stays on this process's platform root, whatever environment block it is given; a block
//     (UTF-16 with CREATE_UNICODE_ENVIRONMENT, else code page 1252) replaces the host environment
//     except the platform's own QV_* settings, the sanitizers' options and LD_LIBRARY_PATH;
//   - starts in lpCurrentDirectory (a missing folder: ERROR_DIRECTORY) or this process's current
//     folder;
//   - inherits no handle and no host descriptor (bInheritHandles and the STARTUPINFO's standard
//     handles are not used: it writes to this process's stdout and stderr); the desktop, window
//     and console settings change nothing; CREATE_SUSPENDED fails with ERROR_CALL_NOT_IMPLEMENTED.
// The program: lpApplicationName as given (made full against the current folder); otherwise the
// command line's first token, a quoted one up to its closing quote, an unquoted one up to the
// first blank, then, while no such file exists, up to each further blank; ".exe" is added to a
// last part without an extension; a name without a folder is searched in the folder of this
// program, the current folder, C:\Windows\System32, C:\Windows\System, C:\Windows and the
// folders of PATH. Not found: ERROR_FILE_NOT_FOUND; not executable: ERROR_BAD_EXE_FORMAT.
// hProcess and hThread are waitable and signalled when the child has ended; dwThreadId is the
// process id. Close both handles.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
// As CreateProcessW, for the user of a primary token (TOKEN_QUERY, TOKEN_DUPLICATE and
// TOKEN_ASSIGN_PRIMARY needed, else ERROR_ACCESS_DENIED; an impersonation token
// ERROR_BAD_TOKEN_TYPE). Every token here is the same user's, so the child is the same as
// CreateProcessW's.
BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                          LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                          BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                          LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                          LPPROCESS_INFORMATION lpProcessInformation);
// STILL_ACTIVE while the child runs; then its exit status (the low 8 bits, as the host keeps
// them), the code TerminateProcess gave, 0xC0000005 for a child ended by a fault signal, 3 for
// one that aborted, 1 for another signal.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Kills a child started here (asynchronously, as Windows does; wait on its handle); an ended one:
// ERROR_ACCESS_DENIED. The current process's pseudo handle ends this process at once.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds);
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);
// Cannot end the thread without the thread family's help: returns, with ERROR_CALL_NOT_IMPLEMENTED.
void _endthreadex(unsigned retval);
BOOL EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded);
BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded);
DWORD GetModuleBaseNameW(HANDLE hProcess, HMODULE hModule, LPWSTR lpBaseName, DWORD nSize);
DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);
BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize);
BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);
// Fills the record with zeros and its size, as for a process started without start-up data.
void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo);
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);
BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer);
// "C:\Windows\System32", with the usual buffer rules (the length needed when it does not fit).
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize);
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
// No keyboard is attached: every key reads as up.
SHORT GetAsyncKeyState(int vKey);
// Locale: the machine speaks US English (0x0409), as the Windows 10 answer of the version family.
LCID GetSystemDefaultLCID();
LANGID GetSystemDefaultUILanguage();
// The user's interface language: the setting MultiUILanguageId under
// HKEY_CURRENT_USER\Control Panel\Desktop of the root (a hexadecimal LANGID text such as
// "00000412", or a DWORD), else US English (0x0409).
LANGID GetUserDefaultUILanguage();
LCID GetUserDefaultLCID();
// The calling thread's locale: the user's (0x0409) until SetThreadLocale changes it for the thread.
// It changes nothing else here (no formatting or sorting follows it).
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID Locale);
LANGID GetUserDefaultLangID();
int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData);
// The user's location: the United States (244) for GEOCLASS_NATION, GEOID_NOT_AVAILABLE otherwise.
GEOID GetUserGeoID(GEOCLASS GeoClass);
// Waits as WaitForMultipleObjects does; no window messages ever arrive here.
DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags);
