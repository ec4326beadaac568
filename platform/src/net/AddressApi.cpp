// WinSock address text and name resolution: WSAStringToAddressW, WSAAddressToStringW, inet_pton,
// InetPtonW, inet_ntop, getaddrinfo and GetAddrInfoW over the host resolver.
#include <windows.h>

#include "HostNet.h"
#include "WinSockState.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

using namespace plat::net;

namespace {

// ASCII text of a wide string; false when it holds anything else.
bool Narrow(PCWSTR text, std::string* out) {
    out->clear();
    for (; *text; ++text) {
        // A single code unit at or above 0x80 fails the whole text, and callers then treat it as
        // invalid.
        if (*text >= 0x80) return false;
        out->push_back(char(*text));
    }
    return true;
}

bool ParsePort(const std::string& digits, USHORT* port) {
    // The limit of five digits, all decimal, keeps strtoul from overflowing; "65536" passes this
    // check but fails the range test below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
    if (value > 0xFFFF) return false;
    *port = USHORT(value);
    return true;
}

// "addr", "addr:port" (IPv4), "addr%scope", "[addr%scope]" or "[addr%scope]:port" (IPv6).
bool ParseAddressText(const std::string& text, int family, SOCKADDR_STORAGE* address, int* length) {
    std::string host = text;
    std::string port;
    // Only bracketed IPv6 text may carry a port; unbracketed IPv6 text, colons and any "%scope"
    // included, goes whole to the numeric parser.
    if (family == AF_INET6) {
        if (!text.empty() && text[0] == '[') {
            size_t close = text.find(']');
            if (close == std::string::npos) return false;
            host = text.substr(1, close - 1);
            std::string rest = text.substr(close + 1);
            // For example "[fe80::1%3]:80" gives host "fe80::1%3" and port "80", "[::1]" gives no
            // port, and "[::1]x" or "[::1]:" fails.
            if (!rest.empty()) {
                if (rest[0] != ':') return false;
                port = rest.substr(1);
                if (port.empty()) return false;
            }
        }
    } else {
        size_t colon = text.find(':');
        if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return false;
        }
    }
    // Without port text the port field is written as 0.
    USHORT portNumber = 0;
    if (!port.empty() && !ParsePort(port, &portNumber)) return false;
    if (!host::ParseNumeric(host, family, address, length)) return false;
    // Written after ParseNumeric has filled the address, so it replaces whatever port field that
    // layout held.
    reinterpret_cast<SOCKADDR_IN*>(address)->sin_port = htons(portNumber);  // same offset in both layouts
    return true;
}

std::string AddressText(const SOCKADDR* address, DWORD length) {
    std::string host = host::FormatNumeric(address, int(length));
    // An address that FormatNumeric cannot convert yields empty text, which callers report as an
    // error.
    if (host.empty()) return host;
    USHORT port = ntohs(reinterpret_cast<const SOCKADDR_IN*>(address)->sin_port);
    if (port == 0) return host;
    // IPv6 with a port is bracketed so its colons stay apart from the port, e.g. "[::1]:443".
    if (address->sa_family == AF_INET6) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

template <class Info>
void FreeList(Info* list) {
    while (list) {
        Info* next = list->ai_next;
        std::free(list);  // one block: the record, its address and its canonical name
        list = next;
    }
}

// Builds the Windows list from the resolver's answers; Text is char or WCHAR.
template <class Info, class Text>
int BuildList(const std::vector<host::Resolved>& answers, Info** result) {
    Info* head = nullptr;
    Info** tail = &head;
    for (size_t i = 0; i < answers.size(); ++i) {
        const auto& answer = answers[i];
        std::basic_string<Text> canonical;
        // Only the first answer's canonical name is kept; the other records leave ai_canonname
        // null because calloc zeroed them.
        if (i == 0 && !answer.canonicalName.empty()) {
            if constexpr (sizeof(Text) == 1)
                canonical = answer.canonicalName;
            else
                canonical = plat::Utf8ToUtf16(answer.canonicalName);
        }
        // One block holds the record, then the address bytes, then the name with its terminator.
        // For example, IPv4 with the name "a.b" in WCHAR needs sizeof(Info) + 16 + 4 * 2 bytes.
        // Room for the terminator is counted even without a name.
        size_t size = sizeof(Info) + answer.address.size() + (canonical.size() + 1) * sizeof(Text);
        // Zero-filled, so ai_next and ai_canonname stay null unless set below.
        auto* block = static_cast<unsigned char*>(std::calloc(1, size));
        if (!block) {
            // Records already linked are freed. *result is not touched here, and LookUp has
            // already set it to null.
            FreeList(head);
            return WSA_NOT_ENOUGH_MEMORY;
        }
        auto* info = reinterpret_cast<Info*>(block);
        info->ai_flags = answer.flags;
        info->ai_family = answer.family;
        info->ai_socktype = answer.socktype;
        info->ai_protocol = answer.protocol;
        info->ai_addrlen = answer.address.size();
        info->ai_addr = reinterpret_cast<sockaddr*>(block + sizeof(Info));
        std::memcpy(info->ai_addr, answer.address.data(), answer.address.size());
        if (i == 0 && !answer.canonicalName.empty()) {
            auto* name = reinterpret_cast<Text*>(block + sizeof(Info) + answer.address.size());
            std::memcpy(name, canonical.c_str(), (canonical.size() + 1) * sizeof(Text));
            info->ai_canonname = name;
        }
        *tail = info;
        // tail always points at the last record's ai_next, so records keep the resolver's order.
        tail = &info->ai_next;
    }
    *result = head;
    return 0;
}

template <class Info>
int Resolve(const char* node, const char* service, const Info* hints, std::vector<host::Resolved>* answers) {
    // Packed as flags, family, socktype, protocol, the order host::Resolve reads them; left unset
    // and unused when there are no hints.
    int winHints[4];
    if (hints) {
        // Hints with any of the output fields set are refused before any lookup.
        if (hints->ai_addrlen || hints->ai_canonname || hints->ai_addr || hints->ai_next) return WSANO_RECOVERY;
        winHints[0] = hints->ai_flags;
        winHints[1] = hints->ai_family;
        winHints[2] = hints->ai_socktype;
        winHints[3] = hints->ai_protocol;
    }
    return host::Resolve(node, service, hints ? winHints : nullptr, answers);
}

}  // namespace

INT WSAStringToAddressW(LPWSTR AddressString, INT AddressFamily, LPWSAPROTOCOL_INFOW lpProtocolInfo,
                        LPSOCKADDR lpAddress, LPINT lpAddressLength) {
    // Checked in this order: not started, protocol info given, null pointers, unsupported family.
    if (!Started()) return Fail(WSANOTINITIALISED);
    if (lpProtocolInfo) return Fail(WSAEINVAL);
    if (!AddressString || !lpAddressLength) return Fail(WSAEFAULT);
    if (AddressFamily != AF_INET && AddressFamily != AF_INET6) return Fail(WSAEINVAL);
    std::string text;
    SOCKADDR_STORAGE parsed{};
    int length = 0;
    if (!Narrow(AddressString, &text) || !ParseAddressText(text, AddressFamily, &parsed, &length))
        return Fail(WSAEINVAL);
    // A missing or short buffer gets the needed length back with WSAEFAULT, so the caller can size
    // a buffer and call again.
    if (!lpAddress || *lpAddressLength < length) {
        *lpAddressLength = length;
        return Fail(WSAEFAULT);
    }
    // Copies only the parsed layout's length, which is 16 bytes for IPv4 or 28 bytes for IPv6.
    std::memcpy(lpAddress, &parsed, length);
    *lpAddressLength = length;
    return 0;
}

INT WSAAddressToStringW(LPSOCKADDR lpsaAddress, DWORD dwAddressLength, LPWSAPROTOCOL_INFOW lpProtocolInfo,
                        LPWSTR lpszAddressString, LPDWORD lpdwAddressStringLength) {
    if (!Started()) return Fail(WSANOTINITIALISED);
    if (lpProtocolInfo) return Fail(WSAEINVAL);
    if (!lpsaAddress || !lpdwAddressStringLength) return Fail(WSAEFAULT);
    // The IPv4 layout's size is required before the family is read; a length too short for IPv6 is
    // caught later by the conversion.
    if (dwAddressLength < sizeof(SOCKADDR_IN)) return Fail(WSAEFAULT);
    if (lpsaAddress->sa_family != AF_INET && lpsaAddress->sa_family != AF_INET6) return Fail(WSAEINVAL);
    std::string text = AddressText(lpsaAddress, dwAddressLength);
    // For IPv6, empty text comes from a length shorter than the IPv6 layout, hence WSAEFAULT; any
    // other failure gives WSAEINVAL.
    if (text.empty()) return Fail(lpsaAddress->sa_family == AF_INET6 ? WSAEFAULT : WSAEINVAL);
    DWORD needed = DWORD(text.size() + 1);
    if (!lpszAddressString || *lpdwAddressStringLength < needed) {
        *lpdwAddressStringLength = needed;
        return Fail(WSAEFAULT);
    }
    // The text holds only ASCII address characters, digits and punctuation, so widening each char
    // is enough.
    for (size_t i = 0; i < text.size(); ++i) lpszAddressString[i] = WCHAR(text[i]);
    lpszAddressString[text.size()] = 0;
    *lpdwAddressStringLength = needed;
    return 0;
}

INT inet_pton(INT Family, PCSTR pszAddrString, PVOID pAddrBuf) {
    if (Family != AF_INET && Family != AF_INET6) {
        SetLastError(WSAEAFNOSUPPORT);
        return -1;
    }
    if (!pszAddrString || !pAddrBuf) {
        SetLastError(WSAEFAULT);
        return -1;
    }
    // Returns 1 for a valid address and 0 for text that is not one in that family; -1 is kept for
    // the argument errors above, which also set the last error.
    return host::ParseRaw(Family, pszAddrString, pAddrBuf) ? 1 : 0;
}

INT InetPtonW(INT Family, PCWSTR pszAddrString, PVOID pAddrBuf) {
    // Null text is passed on so inet_pton picks the family or fault error in its own order.
    if (!pszAddrString) return inet_pton(Family, nullptr, pAddrBuf);
    std::string text;
    // Non-ASCII text cannot be an address, so a supported family gets 0. For other families, a
    // non-null text is passed so inet_pton reports the unsupported family.
    if (!Narrow(pszAddrString, &text)) return Family == AF_INET || Family == AF_INET6 ? 0 : inet_pton(Family, "", pAddrBuf);
    return inet_pton(Family, text.c_str(), pAddrBuf);
}

PCSTR inet_ntop(INT Family, const VOID* pAddr, PSTR pStringBuf, size_t StringBufSize) {
    if (Family != AF_INET && Family != AF_INET6) {
        SetLastError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (!pAddr || !pStringBuf) {
        SetLastError(WSAEFAULT);
        return nullptr;
    }
    std::string text = host::FormatRaw(Family, pAddr);
    if (text.empty() || text.size() + 1 > StringBufSize) {
        SetLastError(WSAEINVAL);
        return nullptr;
    }
    std::memcpy(pStringBuf, text.c_str(), text.size() + 1);
    return pStringBuf;
}

// The lookup shared by getaddrinfo and GetAddrInfoW, on UTF-8 names; the result list is built
// with the caller's record and character types.
template <class Record, class Char, class Info>
INT LookUp(const char* node, const char* service, const Info* hints, Record** result) {
    // Without a result pointer nothing else is checked, and no lookup is made.
    if (!result) {
        SetLastError(WSA_INVALID_PARAMETER);
        return WSA_INVALID_PARAMETER;
    }
    *result = nullptr;
    int error;
    if (!Started()) {
        error = WSANOTINITIALISED;
    } else if (!node && !service) {
        error = WSAHOST_NOT_FOUND;
    } else {
        std::vector<host::Resolved> answers;
        error = Resolve(node, service, hints, &answers);
        // The list is built only after resolution succeeded; a build failure returns its own error
        // code.
        if (error == 0) error = BuildList<Record, Char>(answers, result);
    }
    // The last error always matches the returned code, and is 0 on success.
    SetLastError(DWORD(error));
    return error;
}

INT getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult) {
    return LookUp<ADDRINFOA, char>(pNodeName, pServiceName, pHints, ppResult);
}

void freeaddrinfo(PADDRINFOA pAddrInfo) {
    // FreeList stops at null, so a null list is accepted.
    FreeList(pAddrInfo);
}

INT GetAddrInfoW(PCWSTR pNodeName, PCWSTR pServiceName, const ADDRINFOW* pHints, PADDRINFOW* ppResult) {
    // Names go to the resolver as UTF-8. A null name stays null, not empty, through the choice
    // made in the call below.
    std::string node = pNodeName ? plat::Utf16ToUtf8(pNodeName) : std::string();
    std::string service = pServiceName ? plat::Utf16ToUtf8(pServiceName) : std::string();
    return LookUp<ADDRINFOW, WCHAR>(pNodeName ? node.c_str() : nullptr, pServiceName ? service.c_str() : nullptr,
                                    pHints, ppResult);
}

void FreeAddrInfoW(PADDRINFOW pAddrInfo) {
    FreeList(pAddrInfo);
}
