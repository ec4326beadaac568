// The IP helper: adapters and their addresses, interfaces, ICMP echo, address changes.
// GetAdaptersAddresses lists the host's interfaces (see below); every other call returns
// ERROR_CALL_NOT_IMPLEMENTED (IcmpCreateFile: INVALID_HANDLE_VALUE).
#pragma once

#include "win/types.h"
#include "win/winsock2.h"

typedef ULONG IPAddr;
typedef ULONG IPMask;
typedef struct _IP_ADAPTER_INFO IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;
typedef struct _MIB_IFROW MIB_IFROW, *PMIB_IFROW;
typedef struct _IP_INTERFACE_INFO IP_INTERFACE_INFO, *PIP_INTERFACE_INFO;
typedef struct _IP_ADAPTER_INDEX_MAP IP_ADAPTER_INDEX_MAP, *PIP_ADAPTER_INDEX_MAP;
typedef struct ip_option_information IP_OPTION_INFORMATION, *PIP_OPTION_INFORMATION;

#define GAA_FLAG_SKIP_UNICAST 0x0001u
#define GAA_FLAG_SKIP_ANYCAST 0x0002u
#define GAA_FLAG_SKIP_MULTICAST 0x0004u
#define GAA_FLAG_SKIP_DNS_SERVER 0x0008u
#define GAA_FLAG_INCLUDE_PREFIX 0x0010u
#define GAA_FLAG_SKIP_FRIENDLY_NAME 0x0020u

#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MAX_DHCPV6_DUID_LENGTH 130
#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232u
#endif
#define IF_TYPE_OTHER 1
#define IF_TYPE_ETHERNET_CSMACD 6
#define IF_TYPE_SOFTWARE_LOOPBACK 24

#ifndef QV_SOCKET_ADDRESS_DEFINED
#define QV_SOCKET_ADDRESS_DEFINED
typedef struct _SOCKET_ADDRESS {
    LPSOCKADDR lpSockaddr;
    INT iSockaddrLength;
} SOCKET_ADDRESS, *PSOCKET_ADDRESS, *LPSOCKET_ADDRESS;
#endif

typedef enum { IfOperStatusUp = 1, IfOperStatusDown, IfOperStatusTesting, IfOperStatusUnknown,
               IfOperStatusDormant, IfOperStatusNotPresent, IfOperStatusLowerLayerDown } IF_OPER_STATUS;
typedef enum { IpPrefixOriginOther = 0, IpPrefixOriginManual, IpPrefixOriginWellKnown, IpPrefixOriginDhcp,
               IpPrefixOriginRouterAdvertisement } IP_PREFIX_ORIGIN;
typedef enum { IpSuffixOriginOther = 0, IpSuffixOriginManual, IpSuffixOriginWellKnown, IpSuffixOriginDhcp,
               IpSuffixOriginLinkLayerAddress, IpSuffixOriginRandom } IP_SUFFIX_ORIGIN;
typedef enum { IpDadStateInvalid = 0, IpDadStateTentative, IpDadStateDuplicate, IpDadStateDeprecated,
               IpDadStatePreferred } IP_DAD_STATE;

typedef union _NET_LUID_LH {
    ULONGLONG Value;
    struct {
        ULONGLONG Reserved : 24;
        ULONGLONG NetLuidIndex : 24;
        ULONGLONG IfType : 16;
    } Info;
} NET_LUID_LH, IF_LUID;

typedef struct _IP_ADAPTER_UNICAST_ADDRESS_LH {
    union {
        ULONGLONG Alignment;
        struct {
            ULONG Length;
            DWORD Flags;
        };
    };
    struct _IP_ADAPTER_UNICAST_ADDRESS_LH* Next;
    SOCKET_ADDRESS Address;
    IP_PREFIX_ORIGIN PrefixOrigin;
    IP_SUFFIX_ORIGIN SuffixOrigin;
    IP_DAD_STATE DadState;
    ULONG ValidLifetime;
    ULONG PreferredLifetime;
    ULONG LeaseLifetime;
    UCHAR OnLinkPrefixLength;
} IP_ADAPTER_UNICAST_ADDRESS_LH, IP_ADAPTER_UNICAST_ADDRESS, *PIP_ADAPTER_UNICAST_ADDRESS_LH,
    *PIP_ADAPTER_UNICAST_ADDRESS;

typedef struct _IP_ADAPTER_PREFIX_XP {
    union {
        ULONGLONG Alignment;
        struct {
            ULONG Length;
            DWORD Flags;
        };
    };
    struct _IP_ADAPTER_PREFIX_XP* Next;
    SOCKET_ADDRESS Address;
    ULONG PrefixLength;
} IP_ADAPTER_PREFIX_XP, IP_ADAPTER_PREFIX, *PIP_ADAPTER_PREFIX_XP, *PIP_ADAPTER_PREFIX;

// Lists this stand-in never fills (declared for the record's layout only).
typedef struct _IP_ADAPTER_ANYCAST_ADDRESS_XP* PIP_ADAPTER_ANYCAST_ADDRESS_XP;
typedef struct _IP_ADAPTER_MULTICAST_ADDRESS_XP* PIP_ADAPTER_MULTICAST_ADDRESS_XP;
typedef struct _IP_ADAPTER_DNS_SERVER_ADDRESS_XP* PIP_ADAPTER_DNS_SERVER_ADDRESS_XP;
typedef struct _IP_ADAPTER_WINS_SERVER_ADDRESS_LH* PIP_ADAPTER_WINS_SERVER_ADDRESS_LH;
typedef struct _IP_ADAPTER_GATEWAY_ADDRESS_LH* PIP_ADAPTER_GATEWAY_ADDRESS_LH;
typedef struct _IP_ADAPTER_DNS_SUFFIX* PIP_ADAPTER_DNS_SUFFIX;

typedef struct _IP_ADAPTER_ADDRESSES_LH {
    union {
        ULONGLONG Alignment;
        struct {
            ULONG Length;
            DWORD IfIndex;
        };
    };
    struct _IP_ADAPTER_ADDRESSES_LH* Next;
    char* AdapterName;
    PIP_ADAPTER_UNICAST_ADDRESS_LH FirstUnicastAddress;
    PIP_ADAPTER_ANYCAST_ADDRESS_XP FirstAnycastAddress;
    PIP_ADAPTER_MULTICAST_ADDRESS_XP FirstMulticastAddress;
    PIP_ADAPTER_DNS_SERVER_ADDRESS_XP FirstDnsServerAddress;
    WCHAR* DnsSuffix;
    WCHAR* Description;
    WCHAR* FriendlyName;
    BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
    ULONG PhysicalAddressLength;
    ULONG Flags;
    ULONG Mtu;
    DWORD IfType;
    IF_OPER_STATUS OperStatus;
    DWORD Ipv6IfIndex;
    ULONG ZoneIndices[16];
    PIP_ADAPTER_PREFIX_XP FirstPrefix;
    ULONGLONG TransmitLinkSpeed;
    ULONGLONG ReceiveLinkSpeed;
    PIP_ADAPTER_WINS_SERVER_ADDRESS_LH FirstWinsServerAddress;
    PIP_ADAPTER_GATEWAY_ADDRESS_LH FirstGatewayAddress;
    ULONG Ipv4Metric;
    ULONG Ipv6Metric;
    IF_LUID Luid;
    SOCKET_ADDRESS Dhcpv4Server;
    UINT CompartmentId;
    GUID NetworkGuid;
    UINT ConnectionType;
    UINT TunnelType;
    SOCKET_ADDRESS Dhcpv6Server;
    BYTE Dhcpv6ClientDuid[MAX_DHCPV6_DUID_LENGTH];
    ULONG Dhcpv6ClientDuidLength;
    ULONG Dhcpv6Iaid;
    PIP_ADAPTER_DNS_SUFFIX FirstDnsSuffix;
} IP_ADAPTER_ADDRESSES_LH, IP_ADAPTER_ADDRESSES, *PIP_ADAPTER_ADDRESSES_LH, *PIP_ADAPTER_ADDRESSES;

static_assert(sizeof(SOCKET_ADDRESS) == 16 && sizeof(IP_ADAPTER_PREFIX_XP) == 40 &&
              sizeof(IP_ADAPTER_UNICAST_ADDRESS_LH) == 64);
static_assert(__builtin_offsetof(IP_ADAPTER_ADDRESSES_LH, PhysicalAddress) == 80 &&
              __builtin_offsetof(IP_ADAPTER_ADDRESSES_LH, OperStatus) == 104 &&
              __builtin_offsetof(IP_ADAPTER_ADDRESSES_LH, FirstPrefix) == 176 &&
              __builtin_offsetof(IP_ADAPTER_ADDRESSES_LH, Luid) == 224 &&
              __builtin_offsetof(IP_ADAPTER_ADDRESSES_LH, Dhcpv6Server) == 280 &&
              sizeof(IP_ADAPTER_ADDRESSES_LH) == 448);

ULONG GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer);
// The host's interfaces that have an address of the family (AF_UNSPEC, AF_INET, AF_INET6), one
// record each (Length 448, IfIndex and Ipv6IfIndex = the host's index, AdapterName = the host's
// interface name, Description and FriendlyName = the same in UTF-16, OperStatus up when the
// interface is up and running, the hardware address, Mtu, IfType loopback/Ethernet/other).
// Unicast addresses unless skipped; with GAA_FLAG_INCLUDE_PREFIX one prefix per address (the
// address under its netmask, with the mask's length; Windows also lists host and broadcast
// prefixes, which are not given here). Anycast, multicast, DNS server, WINS, gateway and DNS
// suffix lists are always empty. Errors: ERROR_INVALID_PARAMETER (family, reserved, size pointer),
// ERROR_BUFFER_OVERFLOW with the size needed, ERROR_NO_DATA when no interface qualifies,
// ERROR_NOT_ENOUGH_MEMORY when the host's list cannot be read.
ULONG GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved, PIP_ADAPTER_ADDRESSES AdapterAddresses,
                           PULONG SizePointer);
DWORD GetIfEntry(PMIB_IFROW pIfRow);
DWORD GetInterfaceInfo(PIP_INTERFACE_INFO pIfTable, PULONG dwOutBufLen);
DWORD IpReleaseAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo);
DWORD IpRenewAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo);
DWORD AddIPAddress(IPAddr Address, IPMask IpMask, DWORD IfIndex, PULONG NTEContext, PULONG NTEInstance);
DWORD DeleteIPAddress(ULONG NTEContext);
HANDLE IcmpCreateFile();
// 0 replies, with ERROR_CALL_NOT_IMPLEMENTED as the last error.
DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                   PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout);
BOOL IcmpCloseHandle(HANDLE IcmpHandle);
DWORD NotifyAddrChange(PHANDLE Handle, LPOVERLAPPED overlapped);
