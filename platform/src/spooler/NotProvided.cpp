// Spooler calls not stood in yet (print jobs from an application, the default printer, change
// notifications, device modes, adding monitors): each fails with
// ERROR_CALL_NOT_IMPLEMENTED in its own way.
#include <windows.h>

BOOL SetJobW(HANDLE, DWORD, DWORD, LPBYTE, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL GetJobW(HANDLE, DWORD, DWORD, LPBYTE, DWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL SetDefaultPrinterW(LPCWSTR) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL GetDefaultPrinterW(LPWSTR, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL AddMonitorW(LPWSTR, DWORD, LPBYTE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

DWORD StartDocPrinterW(HANDLE, DWORD, LPBYTE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

BOOL StartPagePrinter(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL WritePrinter(HANDLE, LPVOID, DWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL EndPagePrinter(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL EndDocPrinter(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

HANDLE FindFirstPrinterChangeNotification(HANDLE, DWORD, DWORD, PVOID) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
}

BOOL FindNextPrinterChangeNotification(HANDLE, PDWORD, LPVOID, LPVOID*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL FindClosePrinterChangeNotification(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

LONG DocumentPropertiesW(HWND, HANDLE, LPWSTR, PDEVMODEW, PDEVMODEW, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return -1;
}
