// CRegUtil: logged registry reads and writes of the STI side.
#include "wia/sti/RegUtil.h"

#include "wia/WiaLog.h"

#include <algorithm>

namespace Glyxo {

using ZQWIA::kWiaLogInfo;
using ZQWIA::WiaLog;

namespace {

// Registry failures are logged at their own mask.
constexpr DWORD kWiaLogRegistry = 0x20000008u;

// Logs the failure at the registry mask with the function, the value name and the Win32 code, then
// turns that code into an HRESULT. For example, ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
HRESULT Failed(const WCHAR* function, const WCHAR* format, const WCHAR* name, LONG result) {
    WiaLog(kWiaLogRegistry, format, function, name, result);
    return HRESULT_FROM_WIN32(static_cast<DWORD>(result));
}

HRESULT ReadFailed(const WCHAR* function, const WCHAR* name, LONG result) {
    return Failed(function, u"%s: Failed to read %s. lResult=%d", name, result);
}

HRESULT WriteFailed(const WCHAR* function, const WCHAR* name, LONG result) {
    return Failed(function, u"%s: Failed to write %s. lResult=%d", name, result);
}

}  // namespace

HRESULT CRegUtil::GetRegValue(HKEY key, const WCHAR* name, DWORD& value) {
    static const WCHAR* const kName = u"CRegUtil::GetRegValue";
    DWORD type = REG_NONE, data = 0, size = sizeof(data);
    // The value is read into the local `data`, and `value` is assigned only after every check
    // passes, so any failure leaves the caller's variable as it was.
    LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    // A value of another type, or a REG_DWORD whose stored size is not 4 bytes, goes through the
    // same failure path as a query error, reported as ERROR_UNSUPPORTED_TYPE.
    if (result == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(data))) result = ERROR_UNSUPPORTED_TYPE;
    if (result != ERROR_SUCCESS) return ReadFailed(kName, name, result);
    value = data;
    WiaLog(kWiaLogInfo, u"%s: %s=%d (0x%x)", kName, name, value, value);
    return S_OK;
}

HRESULT CRegUtil::GetRegValue(HKEY key, const WCHAR* name, std::u16string& value) {
    static const WCHAR* const kName = u"CRegUtil::GetRegValue";
    // The buffer holds kRegTextChars + 1 characters, so stored data of up to 261 characters fits.
    // Larger data makes RegQueryValueExW itself fail with ERROR_MORE_DATA before any text is
    // taken.
    WCHAR buffer[kRegTextChars + 1] = {};
    DWORD type = REG_NONE, size = sizeof(buffer);
    LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (result == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) result = ERROR_UNSUPPORTED_TYPE;
    if (result != ERROR_SUCCESS) return ReadFailed(kName, name, result);
    // The stored bytes need not end in a NUL: the text ends at the first one or at the data's end.
    WCHAR* end = buffer + std::min<size_t>(size / sizeof(WCHAR), kRegTextChars + 1);
    std::u16string text(buffer, std::find(buffer, end, u'\0'));
    // Data that fills all 261 characters with no NUL yields 261 characters here, so it is
    // rejected. A 260-character text followed by its terminator passes.
    if (text.size() > kRegTextChars) return ReadFailed(kName, name, ERROR_MORE_DATA);
    value = std::move(text);
    WiaLog(kWiaLogInfo, u"%s: %s=%s", kName, name, value.c_str());
    return S_OK;
}

HRESULT CRegUtil::SetRegValue(HKEY key, const WCHAR* name, DWORD value) {
    static const WCHAR* const kName = u"CRegUtil::SetRegValue";
    // Always writes exactly 4 bytes.
    const LONG result = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (result != ERROR_SUCCESS) return WriteFailed(kName, name, result);
    WiaLog(kWiaLogInfo, u"%s: %s=%d", kName, name, value);
    return S_OK;
}

HRESULT CRegUtil::SetRegValue(HKEY key, const WCHAR* name, const std::u16string& value) {
    static const WCHAR* const kName = u"CRegUtil::SetRegValue";
    // The byte count includes the terminating NUL: "COM1" is written as 10 bytes. A string with an
    // embedded NUL is written whole, but GetRegValue reads it back only up to that NUL.
    const LONG result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    if (result != ERROR_SUCCESS) return WriteFailed(kName, name, result);
    WiaLog(kWiaLogInfo, u"%s: %s=%s", kName, name, value.c_str());
    return S_OK;
}

}  // namespace Glyxo
