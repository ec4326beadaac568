// The IP helper: GetAdaptersAddresses over the host's interfaces; the other calls are not stood in
// and fail with ERROR_CALL_NOT_IMPLEMENTED.
#include <windows.h>

#include "IfAddrsHost.h"

#include <cstring>
#include <vector>

namespace {

// Rounds up to the next multiple of 8, so 13 becomes 16 and 16 stays 16. The sizing pass in
// GetAdaptersAddresses and every Writer::Take both use this rounding, so their byte totals agree
// and each piece starts on an 8-byte boundary.
size_t Align8(size_t size) { return (size + 7) & ~static_cast<size_t>(7); }

// AF_UNSPEC keeps every address. Otherwise the test compares "family is AF_INET6" with the
// address's ipv6 flag, so AF_INET6 keeps only IPv6 addresses and AF_INET keeps only IPv4 ones.
bool Wanted(const plat::iphlp::host::Address& address, ULONG family) {
    return family == AF_UNSPEC || (family == AF_INET6) == address.ipv6;
}

size_t SockaddrSize(const plat::iphlp::host::Address& address) {
    return address.ipv6 ? sizeof(SOCKADDR_IN6) : sizeof(SOCKADDR_IN);
}

// A bump allocator over the caller's zeroed buffer; the sizes were counted beforehand.
struct Writer {
    // Points at the next free byte in the caller's buffer. Nothing here checks it against the
    // buffer's end.
    BYTE* next;
    // Returns the current position as a T and moves past size rounded up to 8. Because there is no
    // bounds check, every Take made while filling must have been counted, with the same rounding,
    // in the sizing pass.
    template <class T>
    T* Take(size_t size) {
        T* place = reinterpret_cast<T*>(next);
        next += Align8(size);
        return place;
    }
};

// Carves a SOCKADDR_IN6 or SOCKADDR_IN, stores its unrounded size in *length and returns it as a
// generic pointer. The port and flow fields are never set, so they stay zero from the earlier
// memset.
LPSOCKADDR WriteSockaddr(Writer& writer, const plat::iphlp::host::Address& address, INT* length) {
    *length = static_cast<INT>(SockaddrSize(address));
    if (address.ipv6) {
        auto* in6 = writer.Take<SOCKADDR_IN6>(sizeof(SOCKADDR_IN6));
        in6->sin6_family = AF_INET6;
        std::memcpy(in6->sin6_addr.s6_addr, address.bytes, 16);
        in6->sin6_scope_id = address.scopeId;
        return reinterpret_cast<LPSOCKADDR>(in6);
    }
    auto* in4 = writer.Take<SOCKADDR_IN>(sizeof(SOCKADDR_IN));
    in4->sin_family = AF_INET;
    std::memcpy(&in4->sin_addr, address.bytes, 4);
    return reinterpret_cast<LPSOCKADDR>(in4);
}

// The address with every bit past the prefix length cleared.
plat::iphlp::host::Address Masked(const plat::iphlp::host::Address& address) {
    plat::iphlp::host::Address prefix = address;
    unsigned size = address.ipv6 ? 16 : 4;
    for (unsigned i = 0; i < size; ++i) {
        unsigned first = i * 8;
        // Bytes lying wholly inside the prefix are left as they are. For example, with prefix
        // length 20, bytes 0 and 1 (bits 0–15) are skipped.
        if (address.prefixLength >= first + 8) continue;
        // keep is how many leading bits of this byte lie inside the prefix. With prefix length 20,
        // byte 2 (first bit 16) gets keep 4 and mask 0xF0. Byte 3 gets keep 0 and is cleared.
        unsigned keep = address.prefixLength > first ? address.prefixLength - first : 0;
        prefix.bytes[i] &= static_cast<unsigned char>(keep == 0 ? 0 : (0xFF << (8 - keep)) & 0xFF);
    }
    return prefix;
}

// Widens each byte to one WCHAR without decoding it, so a multibyte UTF-8 name gives one code unit
// per byte. The string takes (size+1)*2 bytes rounded to 8, which matches the sizing pass.
WCHAR* WriteWide(Writer& writer, const std::string& text) {
    WCHAR* place = writer.Take<WCHAR>((text.size() + 1) * sizeof(WCHAR));
    for (size_t i = 0; i < text.size(); ++i) place[i] = static_cast<unsigned char>(text[i]);
    place[text.size()] = 0;
    return place;
}

}  // namespace

ULONG GetAdaptersInfo(PIP_ADAPTER_INFO, PULONG) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}

// Works in two passes over the same filtered interface list. The first pass sums the bytes needed.
// The second, run only if the caller's buffer is large enough, lays out records, names and address
// chains in exactly the counted order.
ULONG GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved, PIP_ADAPTER_ADDRESSES AdapterAddresses,
                           PULONG SizePointer) {
    if ((Family != AF_UNSPEC && Family != AF_INET && Family != AF_INET6) || Reserved || !SizePointer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<plat::iphlp::host::Interface> interfaces;
    // A failed host listing is reported as ERROR_NOT_ENOUGH_MEMORY.
    if (!plat::iphlp::host::ListInterfaces(&interfaces)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const bool unicast = (Flags & GAA_FLAG_SKIP_UNICAST) == 0;
    const bool prefixes = (Flags & GAA_FLAG_INCLUDE_PREFIX) != 0;

    size_t needed = 0;
    std::vector<const plat::iphlp::host::Interface*> listed;
    for (const auto& item : interfaces) {
        size_t size = Align8(sizeof(IP_ADAPTER_ADDRESSES));
        bool any = false;
        for (const auto& address : item.addresses) {
            if (!Wanted(address, Family)) continue;
            any = true;
            // For each wanted address, a unicast entry and/or a prefix entry is counted, each
            // followed by its sockaddr. For example, one IPv4 address with unicast only adds
            // Align8(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + Align8(sizeof(SOCKADDR_IN)).
            if (unicast) size += Align8(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + Align8(SockaddrSize(address));
            if (prefixes) size += Align8(sizeof(IP_ADAPTER_PREFIX)) + Align8(SockaddrSize(address));
        }
        // An interface with no address of the requested family is left out entirely. It is still
        // listed when it has such addresses but both flags suppress their entries.
        if (!any) continue;
        // Counts the narrow name, two wide copies (Description and FriendlyName) and the empty
        // DnsSuffix. For the name "eth0" this is Align8(5)=8, plus 2*Align8(10)=32, plus
        // Align8(2)=8, giving 48 bytes.
        size += Align8(item.name.size() + 1) + 2 * Align8((item.name.size() + 1) * sizeof(WCHAR)) + Align8(sizeof(WCHAR));
        needed += size;
        listed.push_back(&item);
    }
    if (listed.empty()) {
        SetLastError(ERROR_NO_DATA);
        return ERROR_NO_DATA;
    }
    // *SizePointer is a ULONG, so a total that does not fit in 32 bits cannot be reported.
    if (needed > 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // With a null buffer or a short size, only the needed size is returned and nothing is written.
    if (!AdapterAddresses || *SizePointer < needed) {
        *SizePointer = static_cast<ULONG>(needed);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return ERROR_BUFFER_OVERFLOW;
    }

    // Zeroing the whole area means every field not set below reads as zero, including the last
    // record's Next and each chain's final Next.
    std::memset(AdapterAddresses, 0, needed);
    Writer writer{reinterpret_cast<BYTE*>(AdapterAddresses)};
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const auto* item : listed) {
        auto* record = writer.Take<IP_ADAPTER_ADDRESSES>(sizeof(IP_ADAPTER_ADDRESSES));
        // Records are linked in listing order. The first record sits at the very start of the
        // caller's buffer, which is the pointer the caller already holds.
        if (previous) previous->Next = record;
        previous = record;
        record->Length = sizeof(IP_ADAPTER_ADDRESSES);
        record->IfIndex = item->index;
        record->Ipv6IfIndex = item->index;
        record->Mtu = item->mtu;
        // A loopback interface wins first. Otherwise a 6-byte hardware address counts as Ethernet,
        // and any other length is IF_TYPE_OTHER.
        record->IfType = item->loopback ? IF_TYPE_SOFTWARE_LOOPBACK
                                        : (item->macLength == 6 ? IF_TYPE_ETHERNET_CSMACD : IF_TYPE_OTHER);
        record->OperStatus = item->up ? IfOperStatusUp : IfOperStatusDown;
        record->PhysicalAddressLength = item->macLength;
        std::memcpy(record->PhysicalAddress, item->mac, item->macLength);

        // The order of Takes from here on must mirror the sizing pass: narrow name, two wide
        // names, empty suffix, then for each wanted address a unicast entry and then a prefix
        // entry.
        char* name = writer.Take<char>(item->name.size() + 1);
        std::memcpy(name, item->name.c_str(), item->name.size() + 1);
        record->AdapterName = name;
        record->Description = WriteWide(writer, item->name);
        record->FriendlyName = WriteWide(writer, item->name);
        record->DnsSuffix = WriteWide(writer, std::string());

        IP_ADAPTER_UNICAST_ADDRESS* lastUnicast = nullptr;
        IP_ADAPTER_PREFIX* lastPrefix = nullptr;
        for (const auto& address : item->addresses) {
            if (!Wanted(address, Family)) continue;
            if (unicast) {
                auto* entry = writer.Take<IP_ADAPTER_UNICAST_ADDRESS>(sizeof(IP_ADAPTER_UNICAST_ADDRESS));
                entry->Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS);
                entry->Address.lpSockaddr = WriteSockaddr(writer, address, &entry->Address.iSockaddrLength);
                entry->PrefixOrigin = IpPrefixOriginManual;
                entry->SuffixOrigin = IpSuffixOriginManual;
                entry->DadState = IpDadStatePreferred;
                entry->ValidLifetime = 0xFFFFFFFFu;
                entry->PreferredLifetime = 0xFFFFFFFFu;
                entry->LeaseLifetime = 0xFFFFFFFFu;
                entry->OnLinkPrefixLength = static_cast<UCHAR>(address.prefixLength);
                // The first entry hangs off the record and later ones are chained behind it, which
                // keeps the addresses in the host's order.
                if (lastUnicast) lastUnicast->Next = entry; else record->FirstUnicastAddress = entry;
                lastUnicast = entry;
            }
            if (prefixes) {
                auto* entry = writer.Take<IP_ADAPTER_PREFIX>(sizeof(IP_ADAPTER_PREFIX));
                entry->Length = sizeof(IP_ADAPTER_PREFIX);
                entry->Address.lpSockaddr = WriteSockaddr(writer, Masked(address), &entry->Address.iSockaddrLength);
                entry->PrefixLength = address.prefixLength;
                if (lastPrefix) lastPrefix->Next = entry; else record->FirstPrefix = entry;
                lastPrefix = entry;
            }
        }
    }
    *SizePointer = static_cast<ULONG>(needed);
    return ERROR_SUCCESS;
}

DWORD GetIfEntry(PMIB_IFROW) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD GetInterfaceInfo(PIP_INTERFACE_INFO, PULONG) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD IpReleaseAddress(PIP_ADAPTER_INDEX_MAP) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD IpRenewAddress(PIP_ADAPTER_INDEX_MAP) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD AddIPAddress(IPAddr, IPMask, DWORD, PULONG, PULONG) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD DeleteIPAddress(ULONG) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}

HANDLE IcmpCreateFile() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
}

DWORD IcmpSendEcho(HANDLE, IPAddr, LPVOID, WORD, PIP_OPTION_INFORMATION, LPVOID, DWORD, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

BOOL IcmpCloseHandle(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

DWORD NotifyAddrChange(PHANDLE, LPOVERLAPPED) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}
