// Text helpers: prefixes and suffixes, GUID texts, replacing, host and port, IPv6 literals.
#pragma once

#include <windows.h>

#include <string>

namespace QVUtils {

// Static routines without state: reentrant.
class CStringUtils {
public:
    static bool EndsWith(const std::u16string& text, const std::u16string& suffix);
    static bool StartsWith(const std::u16string& text, const std::u16string& prefix);
    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" into a GUID; false when any field is missing.
    static bool StringToGuid(const std::u16string& text, GUID& guid);
    // The upper-case 38-character form with braces.
    static bool GuidToString(const GUID& guid, std::u16string& text);
    // Every occurrence of find replaced, left to right, matches not overlapping.
    static std::u16string Replace(const std::u16string& text, const std::u16string& find,
                                  const std::u16string& replacement);
    static bool IsHexDigit(WCHAR c);
    // "host:port", "[v6]:port", "v6", "a.b.c.d"... into host and port (empty when absent).
    static bool SplitHostAndPort(const std::u16string& address, std::u16string& host, std::u16string& port);
    static bool IsIPv6Address(const std::u16string& text);
};

}  // namespace QVUtils
