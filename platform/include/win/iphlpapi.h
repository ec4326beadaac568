// The IP helper: adapters and their addresses, interfaces, ICMP echo, address changes. Not stood in
// yet: every call returns ERROR_CALL_NOT_IMPLEMENTED (IcmpCreateFile: INVALID_HANDLE_VALUE). The
// adapter records are defined with the family.
#pragma once

#include "win/types.h"

typedef ULONG IPAddr;
typedef ULONG IPMask;
typedef struct _IP_ADAPTER_INFO IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;
typedef struct _IP_ADAPTER_ADDRESSES_LH IP_ADAPTER_ADDRESSES, *PIP_ADAPTER_ADDRESSES;
typedef struct _MIB_IFROW MIB_IFROW, *PMIB_IFROW;
typedef struct _IP_INTERFACE_INFO IP_INTERFACE_INFO, *PIP_INTERFACE_INFO;
typedef struct _IP_ADAPTER_INDEX_MAP IP_ADAPTER_INDEX_MAP, *PIP_ADAPTER_INDEX_MAP;
typedef struct ip_option_information IP_OPTION_INFORMATION, *PIP_OPTION_INFORMATION;

#define GAA_FLAG_SKIP_ANYCAST 0x0002u
#define GAA_FLAG_SKIP_MULTICAST 0x0004u
#define GAA_FLAG_SKIP_DNS_SERVER 0x0008u
#define GAA_FLAG_INCLUDE_PREFIX 0x0010u

ULONG GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer);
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
