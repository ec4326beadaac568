// Thread tokens, privileges and impersonation: not stood in; each call fails honestly (the process's
// own token is in owner.cpp).
#include <windows.h>

namespace {

BOOL NotImplemented() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

}  // namespace

BOOL OpenThreadToken(HANDLE, DWORD, BOOL, PHANDLE TokenHandle) {
    if (TokenHandle) *TokenHandle = nullptr;
    return NotImplemented();
}

BOOL LookupPrivilegeValueW(LPCWSTR, LPCWSTR, PLUID) { return NotImplemented(); }

BOOL AdjustTokenPrivileges(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD) {
    return NotImplemented();
}

BOOL ImpersonateLoggedOnUser(HANDLE) { return NotImplemented(); }

BOOL DuplicateToken(HANDLE, SECURITY_IMPERSONATION_LEVEL, PHANDLE DuplicateTokenHandle) {
    if (DuplicateTokenHandle) *DuplicateTokenHandle = nullptr;
    return NotImplemented();
}

BOOL RevertToSelf() { return TRUE; }

BOOL CheckTokenMembership(HANDLE, PSID, PBOOL) { return NotImplemented(); }
