// The WinSock facade: sockets, socket events and name resolution (ws2_32).
#pragma once

#include <windows.h>

namespace QVWinApi {

// One virtual method per wrapped Windows function, in the order of the original slots.
// Implementations keep no state of their own: thread-safe, callable from any thread.
class IWinSockApi {
public:
    // wVersionRequested packs the major version in the low byte and the minor in the high byte, as
    // built by MAKEWORD(2, 2).
    virtual int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) = 0;
    virtual INT WSAStringToAddressW(LPWSTR AddressString, INT AddressFamily, LPWSAPROTOCOL_INFOW lpProtocolInfo, LPSOCKADDR lpAddress, LPINT lpAddressLength) = 0;
    virtual int WSACleanup() = 0;
    virtual SOCKET WSASocketW(int af, int type, int protocol, LPWSAPROTOCOL_INFOW lpProtocolInfo, GROUP g, DWORD dwFlags) = 0;
    // optval is the raw bytes of the option value and optlen their size; a BOOL option, for
    // example, passes sizeof(BOOL).
    virtual int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) = 0;
    virtual WSAEVENT WSACreateEvent() = 0;
    // Passing zero for lNetworkEvents drops the socket's association with the event.
    virtual int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents) = 0;
    virtual int WSAConnect(SOCKET s, const sockaddr* name, int namelen, LPWSABUF lpCallerData, LPWSABUF lpCalleeData, LPQOS lpSQOS, LPQOS lpGQOS) = 0;
    // A fake should reset hEventObject, as the real call does, or waiting loops will spin.
    virtual int WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents) = 0;
    virtual BOOL WSAResetEvent(WSAEVENT hEvent) = 0;
    // how selects which direction to close, such as SD_SEND to finish sending while still
    // receiving. closesocket must still follow.
    virtual int shutdown(SOCKET s, int how) = 0;
    virtual int closesocket(SOCKET s) = 0;
    virtual BOOL WSACloseEvent(WSAEVENT hEvent) = 0;
    // Fills lpProtocolInfo for process dwProcessId; that process builds its own socket from the
    // structure through WSASocketW.
    virtual int WSADuplicateSocketW(SOCKET s, DWORD dwProcessId, LPWSAPROTOCOL_INFOW lpProtocolInfo) = 0;
    virtual int bind(SOCKET s, const sockaddr* name, int namelen) = 0;
    virtual int listen(SOCKET s, int backlog) = 0;
    // addrlen is in bytes, in and out, like the address lengths elsewhere in this interface.
    virtual SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) = 0;
    virtual int recv(SOCKET s, char* buf, int len, int flags) = 0;
    virtual int send(SOCKET s, const char* buf, int len, int flags) = 0;
    // A fake must return zero on success and write a list that its own freeaddrinfo can release.
    virtual INT getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult) = 0;
    virtual void freeaddrinfo(PADDRINFOA pAddrInfo) = 0;
    virtual INT WSAAddressToStringW(LPSOCKADDR lpsaAddress, DWORD dwAddressLength, LPWSAPROTOCOL_INFOW lpProtocolInfo, LPWSTR lpszAddressString, LPDWORD lpdwAddressStringLength) = 0;
    // A fake replacing the failing calls should also answer this one, because callers read the
    // error code from here.
    virtual int WSAGetLastError() = 0;
    // Virtual, so a fake deleted through an IWinSockApi pointer is destroyed correctly.
    virtual ~IWinSockApi() = default;
};

// Forwards every method to the Windows function of the same name.
class CWinSockApi : public IWinSockApi {
public:
    int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) override;
    INT WSAStringToAddressW(LPWSTR AddressString, INT AddressFamily, LPWSAPROTOCOL_INFOW lpProtocolInfo, LPSOCKADDR lpAddress, LPINT lpAddressLength) override;
    int WSACleanup() override;
    SOCKET WSASocketW(int af, int type, int protocol, LPWSAPROTOCOL_INFOW lpProtocolInfo, GROUP g, DWORD dwFlags) override;
    int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) override;
    WSAEVENT WSACreateEvent() override;
    int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents) override;
    int WSAConnect(SOCKET s, const sockaddr* name, int namelen, LPWSABUF lpCallerData, LPWSABUF lpCalleeData, LPQOS lpSQOS, LPQOS lpGQOS) override;
    int WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents) override;
    BOOL WSAResetEvent(WSAEVENT hEvent) override;
    int shutdown(SOCKET s, int how) override;
    int closesocket(SOCKET s) override;
    BOOL WSACloseEvent(WSAEVENT hEvent) override;
    int WSADuplicateSocketW(SOCKET s, DWORD dwProcessId, LPWSAPROTOCOL_INFOW lpProtocolInfo) override;
    int bind(SOCKET s, const sockaddr* name, int namelen) override;
    int listen(SOCKET s, int backlog) override;
    SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) override;
    int recv(SOCKET s, char* buf, int len, int flags) override;
    int send(SOCKET s, const char* buf, int len, int flags) override;
    INT getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult) override;
    void freeaddrinfo(PADDRINFOA pAddrInfo) override;
    INT WSAAddressToStringW(LPSOCKADDR lpsaAddress, DWORD dwAddressLength, LPWSAPROTOCOL_INFOW lpProtocolInfo, LPWSTR lpszAddressString, LPDWORD lpdwAddressStringLength) override;
    int WSAGetLastError() override;
};

// The process-wide instance, valid from library load to unload (a test may point it at a fake).
extern IWinSockApi* g_pWinSockApi;

}  // namespace QVWinApi
