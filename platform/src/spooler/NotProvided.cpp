// Spooler calls not stood in yet (the default printer, change notifications, device modes): each
// fails with ERROR_CALL_NOT_IMPLEMENTED in its own way.
#include <windows.h>

BOOL SetDefaultPrinterW(LPCWSTR) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL GetDefaultPrinterW(LPWSTR, LPDWORD) {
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
