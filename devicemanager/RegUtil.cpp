// Single registry values below HKEY_LOCAL_MACHINE.
#include "devicemanager/RegUtil.h"

#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/DeviceManagerLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/winapi/RegistryApi.h"

#include <cstring>
#include <new>
#include <vector>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"RegUtil");

// Opens HKLM\keyPath for reading and asks for the value's type and size; the key stays open in
// `key` whenever it was opened.
HRESULT OpenAndQuery(LPCWSTR keyPath, LPCWSTR valueName, HKEY& key, DWORD& type, DWORD& size) {
    // Every path leaves key either null or open, so the caller can always pass it to Close
    // afterwards, whichever result comes back.
    QVWinApi::IRegistryApi* registry = QVWinApi::g_pRegistryApi;
    key = nullptr;
    if (registry->RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        // Cleared again so that the caller's unconditional Close never acts on a handle from a
        // failed open.
        key = nullptr;
        return DMError_InvalidArg;
    }
    type = REG_NONE;
    size = 0;
    // A query without a buffer only fills in the type and the size in bytes; the callers read the
    // data itself in a second query.
    switch (registry->RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size)) {
    case ERROR_SUCCESS:
        return S_OK;
    case ERROR_INVALID_HANDLE:
        return DMError_InvalidArg;
    case ERROR_ACCESS_DENIED:
        return DMError_AccessDenied;
    case ERROR_FILE_NOT_FOUND:
        return DMError_ValueNotFound;
    default:
        return DMError_Unexpected;
    }
}

// Tolerates a null key, so each GetValue closes unconditionally whatever OpenAndQuery returned.
void Close(HKEY key) {
    if (key) QVWinApi::g_pRegistryApi->RegCloseKey(key);
}

}  // namespace

HRESULT CRegUtil::GetValue(LPCWSTR keyPath, LPCWSTR valueName, std::u16string& value) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CRegUtil::GetValue",
                                __LINE__);
    HKEY key = nullptr;
    DWORD type = REG_NONE, size = 0;
    HRESULT hr = OpenAndQuery(keyPath, valueName, key, type, size);
    if (SUCCEEDED(hr)) {
        if (type != REG_SZ) {
            hr = DMError_ValueWrongType;
        } else if (size == 0) {
            value.clear();
        } else {
            try {
                // size is in bytes. Example: "abc" stored with its terminator gives size 8, read
                // as the 4 units "abc\0", and dropping the zero leaves "abc"; an odd size such as
                // 7 loses its last byte to the division.
                std::vector<BYTE> data(size);
                DWORD read = size;
                if (QVWinApi::g_pRegistryApi->RegQueryValueExW(key, valueName, nullptr, &type, data.data(), &read) !=
                    ERROR_SUCCESS) {
                    hr = DMError_Unexpected;
                } else {
                    // Caps the count at the buffer size, so the copy never reads past the buffer
                    // even if the second query reports more bytes.
                    if (read > size) read = size;
                    std::u16string text(read / sizeof(WCHAR), u'\0');
                    std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
                    // Only one terminating zero is removed; further or embedded zeros stay in the
                    // string.
                    if (!text.empty() && text.back() == u'\0') text.pop_back();
                    value = std::move(text);
                }
            } catch (const std::bad_alloc&) {
                hr = DMError_OutOfMemory;
            }
        }
    }
    Close(key);
    log.m_hr = hr;
    return hr;
}

HRESULT CRegUtil::GetValue(LPCWSTR keyPath, LPCWSTR valueName, DWORD& value) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CRegUtil::GetValue",
                                __LINE__);
    HKEY key = nullptr;
    DWORD type = REG_NONE, size = 0;
    HRESULT hr = OpenAndQuery(keyPath, valueName, key, type, size);
    if (SUCCEEDED(hr)) {
        // The data is written straight into value, which is left untouched when the type is wrong
        // or the query fails early.
        DWORD read = sizeof(DWORD);
        if (type != REG_DWORD) {
            hr = DMError_ValueWrongType;
        } else if (QVWinApi::g_pRegistryApi->RegQueryValueExW(key, valueName, nullptr, &type,
                                                              reinterpret_cast<LPBYTE>(&value), &read) != ERROR_SUCCESS) {
            hr = DMError_Unexpected;
        }
    }
    Close(key);
    log.m_hr = hr;
    return hr;
}

}  // namespace QVDeviceManager
