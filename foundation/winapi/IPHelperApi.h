// The IP helper facade: adapters, addresses and ICMP echo (iphlpapi).
#pragma once

#include <windows.h>

namespace QVWinApi {

// One virtual method per wrapped Windows function, in the order of the original slots.
// Implementations keep no state of their own: thread-safe, callable from any thread.
class IIPHelperApi {
public:
    virtual ULONG GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer) = 0;
    virtual ULONG GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved, PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer) = 0;
    virtual DWORD GetIfEntry(PMIB_IFROW pIfRow) = 0;
    virtual DWORD GetInterfaceInfo(PIP_INTERFACE_INFO pIfTable, PULONG dwOutBufLen) = 0;
    virtual DWORD IpReleaseAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo) = 0;
    virtual DWORD IpRenewAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo) = 0;
    virtual DWORD AddIPAddress(IPAddr Address, IPMask IpMask, DWORD IfIndex, PULONG NTEContext, PULONG NTEInstance) = 0;
    virtual DWORD DeleteIPAddress(ULONG NTEContext) = 0;
    virtual HANDLE IcmpCreateFile() = 0;
    virtual DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize, PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout) = 0;
    virtual BOOL IcmpCloseHandle(HANDLE IcmpHandle) = 0;
    virtual DWORD NotifyAddrChange(PHANDLE Handle, LPOVERLAPPED overlapped) = 0;
    virtual ~IIPHelperApi() = default;
};

// Forwards every method to the Windows function of the same name.
class CIPHelperApi : public IIPHelperApi {
public:
    ULONG GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer) override;
    ULONG GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved, PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer) override;
    DWORD GetIfEntry(PMIB_IFROW pIfRow) override;
    DWORD GetInterfaceInfo(PIP_INTERFACE_INFO pIfTable, PULONG dwOutBufLen) override;
    DWORD IpReleaseAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo) override;
    DWORD IpRenewAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo) override;
    DWORD AddIPAddress(IPAddr Address, IPMask IpMask, DWORD IfIndex, PULONG NTEContext, PULONG NTEInstance) override;
    DWORD DeleteIPAddress(ULONG NTEContext) override;
    HANDLE IcmpCreateFile() override;
    DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize, PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout) override;
    BOOL IcmpCloseHandle(HANDLE IcmpHandle) override;
    DWORD NotifyAddrChange(PHANDLE Handle, LPOVERLAPPED overlapped) override;
};

// The process-wide instance, valid from library load to unload (a test may point it at a fake).
extern IIPHelperApi* g_pIPHelperApi;

}  // namespace QVWinApi
