// WinSock TCP/IP helpers: name resolution (getaddrinfo, GetAddrInfoW) over the host resolver and
// numeric address text (inet_pton, InetPtonW, inet_ntop). Records in the Windows layout.
#pragma once

#include "win/winsock2.h"

#define AI_PASSIVE 0x00000001
#define AI_CANONNAME 0x00000002
#define AI_NUMERICHOST 0x00000004
#define AI_NUMERICSERV 0x00000008
#define AI_ALL 0x00000100
#define AI_ADDRCONFIG 0x00000400
#define AI_V4MAPPED 0x00000800

#define EAI_AGAIN WSATRY_AGAIN
#define EAI_BADFLAGS WSAEINVAL
#define EAI_FAIL WSANO_RECOVERY
#define EAI_FAMILY WSAEAFNOSUPPORT
#define EAI_MEMORY WSA_NOT_ENOUGH_MEMORY
#define EAI_NONAME WSAHOST_NOT_FOUND
#define EAI_NODATA EAI_NONAME
#define EAI_SERVICE WSATYPE_NOT_FOUND
#define EAI_SOCKTYPE WSAESOCKTNOSUPPORT

#define INET_ADDRSTRLEN 22
#define INET6_ADDRSTRLEN 65
#define NI_MAXHOST 1025
#define NI_MAXSERV 32

typedef struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char* ai_canonname;
    struct sockaddr* ai_addr;
    struct addrinfo* ai_next;
} ADDRINFOA, *PADDRINFOA;

typedef struct addrinfoW {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    PWSTR ai_canonname;
    struct sockaddr* ai_addr;
    struct addrinfoW* ai_next;
} ADDRINFOW, *PADDRINFOW;

static_assert(__builtin_offsetof(ADDRINFOA, ai_canonname) == 24 && __builtin_offsetof(ADDRINFOW, ai_next) == 40);

// The result is 0 or an EAI_* (WinSock) code, also left as the last error; *ppResult is null on
// failure. The list is released with freeaddrinfo / FreeAddrInfoW.
INT getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult);
void freeaddrinfo(PADDRINFOA pAddrInfo);
INT GetAddrInfoW(PCWSTR pNodeName, PCWSTR pServiceName, const ADDRINFOW* pHints, PADDRINFOW* ppResult);
void FreeAddrInfoW(PADDRINFOW pAddrInfo);

// 1 on success, 0 for text that is not an address of the family, -1 (WSAEAFNOSUPPORT) for another family.
INT inet_pton(INT Family, PCSTR pszAddrString, PVOID pAddrBuf);
INT InetPtonW(INT Family, PCWSTR pszAddrString, PVOID pAddrBuf);
// The text in pStringBuf, or null (WSAEAFNOSUPPORT, WSAEINVAL when it does not fit).
PCSTR inet_ntop(INT Family, const VOID* pAddr, PSTR pStringBuf, size_t StringBufSize);
