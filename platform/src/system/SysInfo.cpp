// The Windows version this stand-in reports and the computer name.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "SystemInternal.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "win/sysinfo.h"
#include "win/thread.h"

namespace plat::system {

std::u16string ComputerName() {
    char host[256] = {};
    // The last byte of the zeroed buffer is never written, so the name stays terminated even when
    // gethostname truncates it. Failure or an empty name gives "localhost".
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
    std::string name(host);
    // Only the first label is kept, then it is upper-cased and cut to MAX_COMPUTERNAME_LENGTH.
    // Example: "devbox.lan" becomes "DEVBOX".
    name = name.substr(0, name.find('.'));
    std::u16string wide = plat::ToUpper(plat::Utf8ToUtf16(name));
    if (wide.size() > MAX_COMPUTERNAME_LENGTH) wide.resize(MAX_COMPUTERNAME_LENGTH);
    return wide;
}

}  // namespace plat::system

// The inputs are ignored, and the reported type is always PRODUCT_PROFESSIONAL.
BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, PDWORD pdwReturnedProductType) {
    if (!pdwReturnedProductType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pdwReturnedProductType = PRODUCT_PROFESSIONAL;
    return TRUE;
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = info->dwOSVersionInfoSize;
    // Only the two structure sizes are accepted. The size decides whether the extended fields are
    // written as well.
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    plat::machine::WindowsVersion version = plat::machine::Version();
    info->dwMajorVersion = version.major;
    info->dwMinorVersion = version.minor;
    info->dwBuildNumber = version.build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    // At most 127 characters are copied into the zeroed 128-character field, so it stays
    // terminated.
    version.servicePack.copy(info->szCSDVersion,
                             std::min<size_t>(version.servicePack.size(), 127));
    if (size == sizeof(OSVERSIONINFOEXW)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        ex->wServicePackMajor = version.servicePackMajor;
        ex->wServicePackMinor = version.servicePackMinor;
        ex->wSuiteMask = VER_SUITE_SINGLEUSERTS;
        ex->wProductType = version.productType;
        ex->wReserved = 0;
    }
    return TRUE;
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string name = plat::system::ComputerName();
    // With no buffer or one too small, *size gets the needed count including the terminator. On
    // success, *size is the length without it. Example: "DEVBOX" with *size 6 fails and sets 7;
    // with 7 it succeeds and sets 6.
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}
