// Whether a device address lies on a subnet of this computer's active adapters; host name lookup.
#include "foundation/utils/NetworkUtils.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/UtilsLog.h"
#include "foundation/winapi/IPHelperApi.h"
#include "foundation/winapi/WinSockApi.h"

#include <cstring>
#include <memory>

namespace QVUtils {

namespace {

// Source tag passed to every log call in this file.
QVLogging::CLogSourceFile g_sourceFile(u"NetUtil");

// Starting size of the adapter buffer; ReadAdapters grows it once if the first call asks for more.
constexpr ULONG kAdapterBufferSize = 15000;
constexpr ULONG kAdapterFlags = 0x3F;  // prefixes only, no friendly names
// Characters for one address text from WSAAddressToStringW, terminator included; an address whose
// text does not fit makes that call fail and is skipped.
constexpr DWORD kAddressTextLength = 46;
// Bytes for the host name in the ANSI code page; a name that does not fit makes the conversion
// return 0, and no lookup is made.
constexpr int kAnsiNameBytes = 512;

// The leading prefixLength bits of address and prefix agree (a length of 0 never matches).
bool BitsAgree(const BYTE* prefix, const BYTE* address, ULONG prefixLength, ULONG size) {
    // A zero-length prefix would agree with any address, so it is refused instead of counting
    // every device as local.
    if (prefixLength == 0) return false;
    // Clamps the length to the address size so the byte reads stay inside both buffers; for
    // example, a length of 40 over 4 bytes is treated as 32.
    if (prefixLength > size * 8) prefixLength = size * 8;
    // Compares whole bytes with memcmp and then the leading bits of the next byte. For /20, whole
    // is 2 and rest is 4, so the third bytes are compared under the mask 0xF0.
    ULONG whole = prefixLength / 8;
    if (std::memcmp(prefix, address, whole) != 0) return false;
    ULONG rest = prefixLength % 8;
    // When rest is 0 and whole equals size, prefix[whole] would lie past the end; this return
    // avoids reading it.
    if (rest == 0) return true;
    // The shift keeps the top `rest` bits; for example, rest 3 gives 0xE0.
    BYTE mask = static_cast<BYTE>(0xFF << (8 - rest));
    return (prefix[whole] & mask) == (address[whole] & mask);
}

// The adapters of the family with their prefixes; null on failure.
std::unique_ptr<BYTE[]> ReadAdapters(ULONG family) {
    // size goes in and out: on ERROR_BUFFER_OVERFLOW the call writes the size it needs.
    ULONG size = kAdapterBufferSize;
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]());
    ULONG result = QVWinApi::g_pIPHelperApi->GetAdaptersAddresses(
        family, kAdapterFlags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.get()), &size);
    // Only one retry is made; if the second call also overflows, result is not success and null is
    // returned.
    if (result == ERROR_BUFFER_OVERFLOW && size != 0) {
        buffer.reset(new BYTE[size]());
        result = QVWinApi::g_pIPHelperApi->GetAdaptersAddresses(
            family, kAdapterFlags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.get()), &size);
    }
    // A reported size of 0 counts as failure too, so a caller never walks an empty list.
    if (result != ERROR_SUCCESS || size == 0) return nullptr;
    return buffer;
}

}  // namespace

bool CNetworkUtils::IsOnSubnet(const std::u16string& ipAddress) {
    // The log object reports the value in m_value on exit, so each return path sets it first.
    QVLogging::CLogFunctionT<bool> log(QVLogging::LogReturn, UtilsLogModule(), &g_sourceFile,
                                       u"QVUtils::CNetworkUtils::IsOnSubnet", __LINE__, 0, false, u"IPAddress: %s",
                                       ipAddress);
    WSADATA data{};
    // Each return after a successful WSAStartup calls WSACleanup first, keeping startups and
    // cleanups paired.
    int started = QVWinApi::g_pWinSockApi->WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"Failed to start winsock with WSAStartup(2.2).  Returned %d",
                started);
        log.m_value = false;
        return false;
    }

    // The family follows the text's form: an IPv6 text is parsed and compared only with IPv6
    // prefixes, and anything else as IPv4.
    const bool ipv6 = CStringUtils::IsIPv6Address(ipAddress);
    const INT family = ipv6 ? AF_INET6 : AF_INET;
    SOCKADDR_STORAGE address{};
    // length goes in and out: on a too-small buffer the call writes the size it needs.
    INT length = ipv6 ? static_cast<INT>(sizeof(SOCKADDR_IN6)) : static_cast<INT>(sizeof(SOCKADDR_IN));
    std::u16string text = ipAddress;  // the call takes a writable string
    INT converted = QVWinApi::g_pWinSockApi->WSAStringToAddressW(text.data(), family, nullptr,
                                                                 reinterpret_cast<LPSOCKADDR>(&address), &length);
    // The retry is made only when the size asked for fits SOCKADDR_STORAGE, so the second call
    // cannot write past `address`.
    if (converted != 0 && QVWinApi::g_pWinSockApi->WSAGetLastError() == WSA_NOT_ENOUGH_MEMORY &&
        length > 0 && length <= static_cast<INT>(sizeof(address))) {
        converted = QVWinApi::g_pWinSockApi->WSAStringToAddressW(text.data(), family, nullptr,
                                                                 reinterpret_cast<LPSOCKADDR>(&address), &length);
    }
    if (converted != 0) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"Failed to convert %s to sockaddr struct. err=%d", ipAddress,
                QVWinApi::g_pWinSockApi->WSAGetLastError());
        QVWinApi::g_pWinSockApi->WSACleanup();
        log.m_value = false;
        return false;
    }

    bool found = false;
    std::unique_ptr<BYTE[]> adapters = ReadAdapters(static_cast<ULONG>(family));
    if (adapters) {
        // Points at the raw address bytes in network order, 4 for IPv4 and 16 for IPv6, matching
        // the sizes passed to BitsAgree.
        const BYTE* device = ipv6 ? reinterpret_cast<const SOCKADDR_IN6*>(&address)->sin6_addr.s6_addr
                                  : reinterpret_cast<const BYTE*>(&reinterpret_cast<const SOCKADDR_IN*>(&address)->sin_addr);
        // Both loops stop as soon as found turns true, so the first matching prefix ends the
        // search.
        for (auto* adapter = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(adapters.get()); adapter && !found;
             adapter = adapter->Next) {
            // Only adapters whose operational status is up are considered.
            if (adapter->OperStatus != IfOperStatusUp) continue;
            for (PIP_ADAPTER_PREFIX prefix = adapter->FirstPrefix; prefix && !found; prefix = prefix->Next) {
                const SOCKADDR* raw = prefix->Address.lpSockaddr;
                if (!raw) continue;
                // Skips prefixes of the other family and entries shorter than a socket address of
                // that family, so the cast reads stay inside the entry.
                if (!ipv6 && raw->sa_family == AF_INET &&
                    prefix->Address.iSockaddrLength >= static_cast<INT>(sizeof(SOCKADDR_IN))) {
                    const BYTE* bytes = reinterpret_cast<const BYTE*>(&reinterpret_cast<const SOCKADDR_IN*>(raw)->sin_addr);
                    if (BitsAgree(bytes, device, prefix->PrefixLength, 4)) {
                        found = true;
                        log.Log(QVLogging::LOG_INFO | 0, __LINE__, u"Found %s on subnet\n", ipAddress);
                    }
                } else if (ipv6 && raw->sa_family == AF_INET6 &&
                           prefix->Address.iSockaddrLength >= static_cast<INT>(sizeof(SOCKADDR_IN6))) {
                    const BYTE* bytes = reinterpret_cast<const SOCKADDR_IN6*>(raw)->sin6_addr.s6_addr;
                    if (BitsAgree(bytes, device, prefix->PrefixLength, 16)) {
                        found = true;
                        log.Log(QVLogging::LOG_INFO | 0, __LINE__, u"Found %s on %s subnet\n", ipAddress,
                                adapter->FriendlyName ? adapter->FriendlyName : u"");
                    }
                }
            }
        }
    }
    // Reached whether or not a match was found, and also when ReadAdapters returned null.
    QVWinApi::g_pWinSockApi->WSACleanup();
    log.m_value = found;
    return found;
}

void CNetworkUtils::GetIpAddrByHost(const std::u16string& hostName, std::u16string& ipv4Address,
                                    std::vector<std::u16string>& ipv6Addresses) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CNetworkUtils::GetIpAddrByHost",
                                __LINE__);
    // Both outputs are cleared before any early return, so a failure leaves them empty.
    ipv4Address.clear();
    ipv6Addresses.clear();
    if (hostName.empty()) return;

    WSADATA data{};
    if (QVWinApi::g_pWinSockApi->WSAStartup(MAKEWORD(2, 2), &data) != 0) return;

    char name[kAnsiNameBytes] = {};
    // A length of -1 converts the terminator as well; a result above 0 means success.
    if (WideCharToMultiByte(CP_ACP, 0, hostName.c_str(), -1, name, kAnsiNameBytes, nullptr, nullptr) > 0) {
        // Zeroed hints leave the family unspecified (AF_UNSPEC), so both IPv4 and IPv6 results
        // come back.
        ADDRINFOA hints{};
        PADDRINFOA results = nullptr;
        if (QVWinApi::g_pWinSockApi->getaddrinfo(name, nullptr, &hints, &results) == 0) {
            for (PADDRINFOA item = results; item; item = item->ai_next) {
                // Skips entries without an address and those of other families.
                if (!item->ai_addr || (item->ai_family != AF_INET && item->ai_family != AF_INET6)) continue;
                WCHAR text[kAddressTextLength] = {};
                // length is in characters, in and out.
                DWORD length = kAddressTextLength;
                if (QVWinApi::g_pWinSockApi->WSAAddressToStringW(item->ai_addr, static_cast<DWORD>(item->ai_addrlen),
                                                                 nullptr, text, &length) != 0) {
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"WSAAddressToString failed with %u\n",
                            static_cast<DWORD>(QVWinApi::g_pWinSockApi->WSAGetLastError()));
                    continue;
                }
                if (item->ai_family == AF_INET) {
                    // Each IPv4 result overwrites the one before, so the last one remains.
                    ipv4Address = text;
                } else {
                    ipv6Addresses.push_back(text);
                }
            }
            // Freed only when getaddrinfo succeeded, because only then does it set results.
            QVWinApi::g_pWinSockApi->freeaddrinfo(results);
        }
    }
    // Pairs the successful WSAStartup on every later path, including a failed conversion or
    // lookup.
    QVWinApi::g_pWinSockApi->WSACleanup();
}

}  // namespace QVUtils
