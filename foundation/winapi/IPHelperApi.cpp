// The IP helper facade: forwarding to the Windows functions.
#include "foundation/winapi/IPHelperApi.h"

namespace QVWinApi {

// With a buffer that is too small, the call returns ERROR_BUFFER_OVERFLOW and writes the needed
// byte count to *SizePointer, so callers call once to size, allocate, and call again.
ULONG CIPHelperApi::GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer) {
    return ::GetAdaptersInfo(AdapterInfo, SizePointer);
}

ULONG CIPHelperApi::GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved, PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer) {
    return ::GetAdaptersAddresses(Family, Flags, Reserved, AdapterAddresses, SizePointer);
}

// pIfRow->dwIndex must be set before the call; the rest of the row is filled in for that
// interface.
DWORD CIPHelperApi::GetIfEntry(PMIB_IFROW pIfRow) {
    return ::GetIfEntry(pIfRow);
}

DWORD CIPHelperApi::GetInterfaceInfo(PIP_INTERFACE_INFO pIfTable, PULONG dwOutBufLen) {
    return ::GetInterfaceInfo(pIfTable, dwOutBufLen);
}

DWORD CIPHelperApi::IpReleaseAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo) {
    return ::IpReleaseAddress(AdapterInfo);
}

DWORD CIPHelperApi::IpRenewAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo) {
    return ::IpRenewAddress(AdapterInfo);
}

// The value written to *NTEContext is the handle DeleteIPAddress later takes to remove this
// address.
DWORD CIPHelperApi::AddIPAddress(IPAddr Address, IPMask IpMask, DWORD IfIndex, PULONG NTEContext, PULONG NTEInstance) {
    return ::AddIPAddress(Address, IpMask, IfIndex, NTEContext, NTEInstance);
}

DWORD CIPHelperApi::DeleteIPAddress(ULONG NTEContext) {
    return ::DeleteIPAddress(NTEContext);
}

HANDLE CIPHelperApi::IcmpCreateFile() {
    return ::IcmpCreateFile();
}

// Returns the number of replies stored in ReplyBuffer, or 0 on failure or timeout; ReplySize must
// cover at least one ICMP_ECHO_REPLY plus RequestSize bytes plus 8.
DWORD CIPHelperApi::IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize, PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout) {
    return ::IcmpSendEcho(IcmpHandle, DestinationAddress, RequestData, RequestSize, RequestOptions, ReplyBuffer, ReplySize, Timeout);
}

BOOL CIPHelperApi::IcmpCloseHandle(HANDLE IcmpHandle) {
    return ::IcmpCloseHandle(IcmpHandle);
}

// With both arguments null, the call blocks the thread until an address changes.
DWORD CIPHelperApi::NotifyAddrChange(PHANDLE Handle, LPOVERLAPPED overlapped) {
    return ::NotifyAddrChange(Handle, overlapped);
}

namespace {
CIPHelperApi g_instance;
}  // namespace

IIPHelperApi* g_pIPHelperApi = &g_instance;

}  // namespace QVWinApi
