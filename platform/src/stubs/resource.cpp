// Module resources: programs here carry no Windows resource section; look-ups fail.
#include <windows.h>

HRSRC FindResourceW(HMODULE, LPCWSTR, LPCWSTR) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

LPVOID LockResource(HGLOBAL) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}
