// CRegUtil: the STI side's registry reads and writes of the device's values, each logged with its
// value or its failure. Reentrant: no state.
#pragma once

#include <windows.h>

#include <string>

namespace Glyxo {

// Text values hold up to 260 characters (a NetworkDeviceID, a port name) besides the terminator.
constexpr DWORD kRegTextChars = 260;

class CRegUtil {
public:
    // A REG_DWORD of 4 bytes. A missing value, another type or another size fails with the Win32
    // error as an HRESULT (0x8007xxxx) and leaves `value` unchanged.
    static HRESULT GetRegValue(HKEY key, const WCHAR* name, DWORD& value);
    // A REG_SZ (or REG_EXPAND_SZ, unexpanded) of up to kRegTextChars characters, up to its first
    // NUL. A longer value fails with ERROR_MORE_DATA and leaves `value` unchanged.
    static HRESULT GetRegValue(HKEY key, const WCHAR* name, std::u16string& value);
    static HRESULT SetRegValue(HKEY key, const WCHAR* name, DWORD value);
    // REG_SZ with the terminating NUL.
    static HRESULT SetRegValue(HKEY key, const WCHAR* name, const std::u16string& value);
};

}  // namespace Glyxo
