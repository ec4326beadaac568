// Reading typed values of the log settings keys: a value counts only with its exact type.
#pragma once

#include <windows.h>

#include <string>

namespace QVLogging {

// Takes a REG_DWORD of exactly 4 bytes; leaves "value" as it is otherwise.
inline bool ReadDwordValue(HKEY key, const WCHAR* name, DWORD& value) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD || size != sizeof(DWORD)) return false;
    value = data;
    return true;
}

// Takes a REG_SZ (up to its first terminator); leaves "value" as it is otherwise.
inline bool ReadStringValue(HKEY key, const WCHAR* name, std::u16string& value) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::u16string data(size / sizeof(WCHAR) + 1, u'\0');
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(WCHAR));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    data.resize(bytes / sizeof(WCHAR));
    size_t end = data.find(u'\0');
    if (end != std::u16string::npos) data.resize(end);
    value = data;
    return true;
}

}  // namespace QVLogging
