// The WinSock facade: forwarding to the Windows functions.
#include "foundation/winapi/WinSockApi.h"

namespace QVWinApi {

// The result is the error code itself, not something to read through WSAGetLastError. Each
// successful call must be matched by one WSACleanup, because the library counts them.
int CWinSockApi::WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    return ::WSAStartup(wVersionRequested, lpWSAData);
}

// lpAddressLength is in bytes, in and out: it gives the room in lpAddress and receives the size
// actually written.
INT CWinSockApi::WSAStringToAddressW(LPWSTR AddressString, INT AddressFamily, LPWSAPROTOCOL_INFOW lpProtocolInfo, LPSOCKADDR lpAddress, LPINT lpAddressLength) {
    return ::WSAStringToAddressW(AddressString, AddressFamily, lpProtocolInfo, lpAddress, lpAddressLength);
}

// Decrements the count taken by WSAStartup. Sockets still open when the count reaches zero are no
// longer usable.
int CWinSockApi::WSACleanup() {
    return ::WSACleanup();
}

// Failure is INVALID_SOCKET, not zero or a negative value, so callers compare against that
// constant.
SOCKET CWinSockApi::WSASocketW(int af, int type, int protocol, LPWSAPROTOCOL_INFOW lpProtocolInfo, GROUP g, DWORD dwFlags) {
    return ::WSASocketW(af, type, protocol, lpProtocolInfo, g, dwFlags);
}

int CWinSockApi::setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    return ::setsockopt(s, level, optname, optval, optlen);
}

WSAEVENT CWinSockApi::WSACreateEvent() {
    return ::WSACreateEvent();
}

// Associating an event this way also puts the socket into non-blocking mode.
int CWinSockApi::WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents) {
    return ::WSAEventSelect(s, hEventObject, lNetworkEvents);
}

int CWinSockApi::WSAConnect(SOCKET s, const sockaddr* name, int namelen, LPWSABUF lpCallerData, LPWSABUF lpCalleeData, LPQOS lpSQOS, LPQOS lpGQOS) {
    return ::WSAConnect(s, name, namelen, lpCallerData, lpCalleeData, lpSQOS, lpGQOS);
}

// Besides filling lpNetworkEvents, this call resets hEventObject, so a separate WSAResetEvent is
// not needed for the same event.
int CWinSockApi::WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents) {
    return ::WSAEnumNetworkEvents(s, hEventObject, lpNetworkEvents);
}

BOOL CWinSockApi::WSAResetEvent(WSAEVENT hEvent) {
    return ::WSAResetEvent(hEvent);
}

int CWinSockApi::shutdown(SOCKET s, int how) {
    return ::shutdown(s, how);
}

int CWinSockApi::closesocket(SOCKET s) {
    return ::closesocket(s);
}

BOOL CWinSockApi::WSACloseEvent(WSAEVENT hEvent) {
    return ::WSACloseEvent(hEvent);
}

int CWinSockApi::WSADuplicateSocketW(SOCKET s, DWORD dwProcessId, LPWSAPROTOCOL_INFOW lpProtocolInfo) {
    return ::WSADuplicateSocketW(s, dwProcessId, lpProtocolInfo);
}

int CWinSockApi::bind(SOCKET s, const sockaddr* name, int namelen) {
    return ::bind(s, name, namelen);
}

int CWinSockApi::listen(SOCKET s, int backlog) {
    return ::listen(s, backlog);
}

SOCKET CWinSockApi::accept(SOCKET s, sockaddr* addr, int* addrlen) {
    return ::accept(s, addr, addrlen);
}

// Zero means the peer closed the connection gracefully; SOCKET_ERROR means failure, with details
// from WSAGetLastError.
int CWinSockApi::recv(SOCKET s, char* buf, int len, int flags) {
    return ::recv(s, buf, len, flags);
}

// May send fewer than len bytes, so a complete send loops on the rest.
int CWinSockApi::send(SOCKET s, const char* buf, int len, int flags) {
    return ::send(s, buf, len, flags);
}

// A non-zero result is the error code itself. The list written to ppResult is released with
// freeaddrinfo on the same facade.
INT CWinSockApi::getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult) {
    return ::getaddrinfo(pNodeName, pServiceName, pHints, ppResult);
}

void CWinSockApi::freeaddrinfo(PADDRINFOA pAddrInfo) {
    ::freeaddrinfo(pAddrInfo);
}

INT CWinSockApi::WSAAddressToStringW(LPSOCKADDR lpsaAddress, DWORD dwAddressLength, LPWSAPROTOCOL_INFOW lpProtocolInfo, LPWSTR lpszAddressString, LPDWORD lpdwAddressStringLength) {
    return ::WSAAddressToStringW(lpsaAddress, dwAddressLength, lpProtocolInfo, lpszAddressString, lpdwAddressStringLength);
}

// The error is kept per thread, so it must be read on the failing call's thread before another
// socket call overwrites it.
int CWinSockApi::WSAGetLastError() {
    return ::WSAGetLastError();
}

namespace {
CWinSockApi g_instance;
}  // namespace

// The address is a constant expression, so the pointer is usable even from other files' static
// initializers. Pointing it elsewhere redirects every call.
IWinSockApi* g_pWinSockApi = &g_instance;

}  // namespace QVWinApi
