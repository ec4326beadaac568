// Small helpers for the registry tests: typed writes and reads with checked results.
#pragma once

#include <windows.h>

#include "platform/unique_hkey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace regtest {

// Opens the key at path under parent, creating it if it does not exist. A failing call is recorded
// as a non-fatal test failure and the returned key is empty, so the test keeps running.
inline plat::unique_hkey Create(HKEY parent, const std::u16string& path, REGSAM access = KEY_ALL_ACCESS) {
    plat::unique_hkey key;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, access, nullptr, key.put(), nullptr));
    return key;
}

// The byte count includes the terminating null. For example, u"ab" is stored as (2 + 1) * 2 = 6
// bytes. Passing another type stores the same bytes under that type.
inline LONG SetString(HKEY key, const std::u16string& name, const std::u16string& text, DWORD type = REG_SZ) {
    return RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// Stores the four bytes of value in native byte order.
inline LONG SetDword(HKEY key, const std::u16string& name, DWORD value) {
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// The value's type and bytes; the type is REG_NONE and the bytes empty when the read failed.
struct Read {
    LONG error = ERROR_SUCCESS;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // Turns the byte count into a count of UTF-16 units, dropping any odd last byte. It then
    // strips every trailing null, so a stored "ab\0" and an unterminated "ab" both give u"ab".
    std::u16string Text() const {
        std::u16string text(data.size() / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
        while (!text.empty() && text.back() == 0) text.pop_back();
        return text;
    }
    DWORD Dword() const {
        DWORD value = 0;
        // Reads a number only when exactly four bytes were read. Any other size, including a
        // failed read with no bytes, gives 0.
        if (data.size() == 4) std::memcpy(&value, data.data(), 4);
        return value;
    }
};

inline Read Query(HKEY key, const std::u16string& name) {
    Read result;
    DWORD size = 0;
    // The first call passes no buffer and only learns the type and the size the value needs.
    result.error = RegQueryValueExW(key, name.c_str(), nullptr, &result.type, nullptr, &size);
    if (result.error != ERROR_SUCCESS) return result;
    result.data.resize(size);
    result.error = RegQueryValueExW(key, name.c_str(), nullptr, &result.type, result.data.data(), &size);
    // Shrinks the buffer to the size the second call reports it actually wrote.
    result.data.resize(size);
    return result;
}

// Returns the key's last-write time as one 64-bit FILETIME tick count, so tests can compare two
// times with < or ==.
inline ULONGLONG LastWrite(HKEY key) {
    FILETIME time{};
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, &time));
    // Joins the two 32-bit halves: high half shifted left by 32, low half ORed in.
    return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Lists subkey names by index until the enumeration stops. ERROR_NO_MORE_ITEMS is the expected
// end; any other error is recorded as a test failure and ends the list early.
inline std::vector<std::u16string> Subkeys(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // This is an in/out length and must be reset on every pass. On return it holds the name's
        // length without the null, which is why the name is built from name and length.
        DWORD length = 256;
        LONG error = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (error != ERROR_SUCCESS) {
            EXPECT_EQ(ERROR_NO_MORE_ITEMS, error);
            break;
        }
        names.emplace_back(name, length);
    }
    return names;
}

}  // namespace regtest
