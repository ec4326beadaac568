// The registration of the libraries that serve the platform's stand-in COM classes.
#include "StandInServer.h"

namespace plat::com {

DWORD RegisterServerLibrary(REFCLSID clsid, const char16_t* serverKey, const std::u16string& libraryPath) {
    // 39 WCHARs hold a braced GUID string of 38 characters plus its terminator.
    WCHAR text[39];
    StringFromGUID2(clsid, text, 39);
    // For example CLSID\{...}\InprocServer32 under HKEY_CLASSES_ROOT.
    const std::u16string path = u"CLSID\\" + std::u16string(text) + u"\\" + serverKey;
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return DWORD(status);
    status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(libraryPath.c_str()),
                            DWORD((libraryPath.size() + 1) * sizeof(WCHAR)));
    // The key is closed whether or not the value was written; the write's status is what is
    // returned.
    RegCloseKey(key);
    return DWORD(status);
}

}  // namespace plat::com
