// WinSock is not stood in yet: every call fails with WSAEOPNOTSUPP.
#include <windows.h>

// Failure is reported twice, as the return value and as the last error. The code is WSASYSNOTREADY
// rather than WSAEOPNOTSUPP, so a caller that checks startup first stops before it reaches any
// socket call.
int WSAStartup(WORD, LPWSADATA) {
    SetLastError(WSASYSNOTREADY);
    return WSASYSNOTREADY;
}

INT WSAStringToAddressW(LPWSTR, INT, LPWSAPROTOCOL_INFOW, LPSOCKADDR, LPINT) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

// WSANOTINITIALISED matches the state WSAStartup leaves, since startup never succeeds here.
int WSACleanup() {
    SetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
}

SOCKET WSASocketW(int, int, int, LPWSAPROTOCOL_INFOW, GROUP, DWORD) {
    SetLastError(WSAEOPNOTSUPP);
    return INVALID_SOCKET;
}

int setsockopt(SOCKET, int, int, const char*, int) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

WSAEVENT WSACreateEvent() {
    SetLastError(WSAEOPNOTSUPP);
    return WSA_INVALID_EVENT;
}

int WSAEventSelect(SOCKET, WSAEVENT, LONG) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

int WSAConnect(SOCKET, const sockaddr*, int, LPWSABUF, LPWSABUF, LPQOS, LPQOS) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

int WSAEnumNetworkEvents(SOCKET, WSAEVENT, LPWSANETWORKEVENTS) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

BOOL WSAResetEvent(WSAEVENT) {
    SetLastError(WSAEOPNOTSUPP);
    return FALSE;
}

int shutdown(SOCKET, int) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

int closesocket(SOCKET) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

BOOL WSACloseEvent(WSAEVENT) {
    SetLastError(WSAEOPNOTSUPP);
    return FALSE;
}

int WSADuplicateSocketW(SOCKET, DWORD, LPWSAPROTOCOL_INFOW) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

int bind(SOCKET, const sockaddr*, int) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

int listen(SOCKET, int) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

SOCKET accept(SOCKET, sockaddr*, int*) {
    SetLastError(WSAEOPNOTSUPP);
    return INVALID_SOCKET;
}

int recv(SOCKET, char*, int, int) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

int send(SOCKET, const char*, int, int) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

// The out pointer is cleared first, so a caller that frees the result on failure passes null. The
// error comes back as the return value, as getaddrinfo's contract has it, and not as SOCKET_ERROR.
INT getaddrinfo(PCSTR, PCSTR, const ADDRINFOA*, PADDRINFOA* ppResult) {
    if (ppResult) *ppResult = nullptr;
    SetLastError(WSAEOPNOTSUPP);
    return WSAEOPNOTSUPP;
}

// getaddrinfo here never hands out a list, so there is nothing to release.
void freeaddrinfo(PADDRINFOA) {}

INT WSAAddressToStringW(LPSOCKADDR, DWORD, LPWSAPROTOCOL_INFOW, LPWSTR, LPDWORD) {
    SetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

// Returns the code that the functions above set with SetLastError, so WSAGetLastError and
// GetLastError report the same value.
int WSAGetLastError() {
    return static_cast<int>(GetLastError());
}
