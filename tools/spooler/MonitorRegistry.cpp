// MONITORREG over the platform's registry.
#include "tools/spooler/MonitorRegistry.h"

namespace qvspool {

namespace {

// An HKEYMONITOR is the platform HKEY itself, cast, so no separate table of keys is needed.
HKEY Key(HKEYMONITOR key) { return reinterpret_cast<HKEY>(key); }

// The reserved and class arguments are passed as zero or null, and the trailing spooler handle is
// ignored. The key is written back even on failure, as null, whenever the caller gives a pointer.
LONG CreateKey(HKEYMONITOR hcKey, LPCWSTR subKey, DWORD options, REGSAM sam, PSECURITY_ATTRIBUTES security,
               HKEYMONITOR* result, PDWORD disposition, HANDLE) {
    HKEY created = nullptr;
    LONG error = RegCreateKeyExW(Key(hcKey), subKey, 0, nullptr, options, sam, security, &created, disposition);
    if (result) *result = reinterpret_cast<HKEYMONITOR>(created);
    return error;
}

LONG OpenKey(HKEYMONITOR hcKey, LPCWSTR subKey, REGSAM sam, HKEYMONITOR* result, HANDLE) {
    HKEY opened = nullptr;
    LONG error = RegOpenKeyExW(Key(hcKey), subKey, 0, sam, &opened);
    if (result) *result = reinterpret_cast<HKEYMONITOR>(opened);
    return error;
}

LONG CloseKey(HKEYMONITOR hcKey, HANDLE) { return RegCloseKey(Key(hcKey)); }

LONG DeleteKey(HKEYMONITOR hcKey, LPCWSTR subKey, HANDLE) { return RegDeleteKeyW(Key(hcKey), subKey); }

// The class name and the reserved argument are not asked for; only the name, its length and the
// last write time are reported.
LONG EnumKey(HKEYMONITOR hcKey, DWORD index, LPWSTR name, PDWORD chars, PFILETIME lastWrite, HANDLE) {
    return RegEnumKeyExW(Key(hcKey), index, name, chars, nullptr, nullptr, nullptr, lastWrite);
}

// The class, its length and the longest class length are not reported.
LONG QueryInfoKey(HKEYMONITOR hcKey, PDWORD subKeys, PDWORD keyChars, PDWORD values, PDWORD valueChars,
                  PDWORD dataBytes, PDWORD securityBytes, PFILETIME lastWrite, HANDLE) {
    return RegQueryInfoKeyW(Key(hcKey), nullptr, nullptr, nullptr, subKeys, keyChars, nullptr, values, valueChars,
                            dataBytes, securityBytes, lastWrite);
}

LONG SetValue(HKEYMONITOR hcKey, LPCWSTR value, DWORD type, const BYTE* data, DWORD bytes, HANDLE) {
    return RegSetValueExW(Key(hcKey), value, 0, type, data, bytes);
}

LONG DeleteValue(HKEYMONITOR hcKey, LPCWSTR value, HANDLE) { return RegDeleteValueW(Key(hcKey), value); }

// The reserved argument is passed as null.
LONG EnumValue(HKEYMONITOR hcKey, DWORD index, LPWSTR value, PDWORD chars, PDWORD type, PBYTE data, PDWORD bytes,
               HANDLE) {
    return RegEnumValueW(Key(hcKey), index, value, chars, nullptr, type, data, bytes);
}

LONG QueryValue(HKEYMONITOR hcKey, LPCWSTR value, PDWORD type, PBYTE data, PDWORD bytes, HANDLE) {
    return RegQueryValueExW(Key(hcKey), value, nullptr, type, data, bytes);
}

// The entries follow MONITORREG's field order, with the structure's size first.
MONITORREG g_registry = {sizeof(MONITORREG), &CreateKey, &OpenKey,  &CloseKey,    &DeleteKey, &EnumKey,
                         &QueryInfoKey,      &SetValue,  &DeleteValue, &EnumValue, &QueryValue};

}  // namespace

// Every call returns the same static table.
MONITORREG* MonitorRegistry() { return &g_registry; }

}  // namespace qvspool
