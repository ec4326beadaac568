// Pipes, process lists, memory and disk status, locale and session information (child processes
// are in ../process/): what the stand-in does not run fails with ERROR_CALL_NOT_IMPLEMENTED; the rest answers as a
// US-English Windows 10 machine without keyboard would.
#include <windows.h>

#include <cstring>

namespace {

const LCID kEnglishUs = 0x0409;

BOOL NotImplemented() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

// Copies a text with the usual "length needed when it does not fit" rule.
UINT CopyOut(const char16_t* text, LPWSTR buffer, UINT size) {
    // When there is no buffer or it cannot hold the terminator, the function returns the size
    // needed including the terminator. Otherwise it copies and returns the length without the
    // terminator. For the 19-character system path, size 19 gives 20 with nothing written, and
    // size 20 copies and returns 19.
    UINT length = static_cast<UINT>(std::char_traits<char16_t>::length(text));
    if (!buffer || size <= length) return length + 1;
    std::memcpy(buffer, text, (length + 1) * sizeof(WCHAR));
    return length;
}

}  // namespace

HANDLE OpenProcess(DWORD, BOOL, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

DWORD WaitForInputIdle(HANDLE, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return WAIT_FAILED;
}

BOOL TerminateThread(HANDLE, DWORD) { return NotImplemented(); }

void _endthreadex(unsigned) { SetLastError(ERROR_CALL_NOT_IMPLEMENTED); }

BOOL EnumProcesses(DWORD*, DWORD, LPDWORD) { return NotImplemented(); }

BOOL EnumProcessModules(HANDLE, HMODULE*, DWORD, LPDWORD) { return NotImplemented(); }

DWORD GetModuleBaseNameW(HANDLE, HMODULE, LPWSTR, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

DWORD GetModuleFileNameExW(HANDLE, HMODULE, LPWSTR, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

BOOL ProcessIdToSessionId(DWORD, DWORD*) { return NotImplemented(); }

BOOL CreatePipe(PHANDLE, PHANDLE, LPSECURITY_ATTRIBUTES, DWORD) { return NotImplemented(); }

BOOL PeekNamedPipe(HANDLE, LPVOID, DWORD, LPDWORD, LPDWORD, LPDWORD) { return NotImplemented(); }

void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo) {
    if (!lpStartupInfo) return;
    *lpStartupInfo = STARTUPINFOW{};
    lpStartupInfo->cb = sizeof(STARTUPINFOW);
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX) { return NotImplemented(); }

BOOL GetDiskFreeSpaceExW(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER) { return NotImplemented(); }

DWORD GetShortPathNameW(LPCWSTR, LPWSTR, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) { return CopyOut(u"C:\\Windows\\System32", lpBuffer, uSize); }

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT, LPWSTR, LPDWORD) { return NotImplemented(); }

// Reports every key as up and not pressed since the last call.
SHORT GetAsyncKeyState(int) { return 0; }

LCID GetSystemDefaultLCID() { return kEnglishUs; }

// The nation class gets one fixed id. Every other class gets GEOID_NOT_AVAILABLE.
GEOID GetUserGeoID(GEOCLASS GeoClass) { return GeoClass == GEOCLASS_NATION ? 244 : GEOID_NOT_AVAILABLE; }

LANGID GetSystemDefaultUILanguage() { return static_cast<LANGID>(kEnglishUs); }

LANGID GetUserDefaultUILanguage() {
    // The last error is saved and restored, so a missing registry value leaves no error behind for
    // the caller.
    DWORD saved = GetLastError();
    LANGID language = static_cast<LANGID>(kEnglishUs);
    WCHAR text[32] = {};
    // RegGetValueW takes the size in bytes, so this is 64 bytes, not 32 characters.
    DWORD size = sizeof(text);
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, u"Control Panel\\Desktop", u"MultiUILanguageId",
                     RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, text, &size) == ERROR_SUCCESS) {
        DWORD value = 0;
        // A DWORD value arrives as raw bytes in the buffer. A string is parsed as hexadecimal, so
        // the text "40a" gives 0x40A.
        if (type == REG_DWORD) {
            std::memcpy(&value, text, sizeof(value));
        } else {
            value = wcstoul(text, nullptr, 16);
        }
        // Zero, including text that does not parse, keeps the default, and so does a value too
        // large for a LANGID.
        if (value > 0 && value <= 0xFFFF) language = static_cast<LANGID>(value);
    }
    SetLastError(saved);
    return language;
}

LCID GetUserDefaultLCID() { return kEnglishUs; }

namespace {
// Each thread starts at the default, and SetThreadLocale changes only the calling thread's value.
thread_local LCID t_threadLocale = kEnglishUs;
}  // namespace

LCID GetThreadLocale() { return t_threadLocale; }

BOOL SetThreadLocale(LCID Locale) {
    // Zero is rejected. Any other value is stored without being checked.
    if (Locale == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_threadLocale = Locale;
    return TRUE;
}

LANGID GetUserDefaultLangID() { return static_cast<LANGID>(kEnglishUs); }

int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
    // A negative count is rejected, and so is a positive count with a null buffer. A count of zero
    // is a size query and needs no buffer.
    if (cchData < 0 || (cchData > 0 && !lpLCData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only kEnglishUs or the two default-locale constants are answered.
    if (Locale != kEnglishUs && Locale != LOCALE_SYSTEM_DEFAULT && Locale != LOCALE_USER_DEFAULT) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return 0;
    }
    const char16_t* text = nullptr;
    if (LCType == LOCALE_SISO639LANGNAME) text = u"en";
    if (LCType == LOCALE_SISO3166CTRYNAME) text = u"US";
    if (!text) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return 0;
    }
    // needed counts the terminator, so "en" needs 3. A count of 0 returns 3, a count of 2 fails
    // with ERROR_INSUFFICIENT_BUFFER, and 3 or more copies and returns 3. Unlike CopyOut, success
    // here also counts the terminator.
    int needed = static_cast<int>(std::char_traits<char16_t>::length(text)) + 1;
    if (cchData == 0) return needed;
    if (cchData < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpLCData, text, needed * sizeof(WCHAR));
    return needed;
}

