// Known folders under the root's drive C: and SHGetFolderPathW.
#include "KnownFolders.h"

#include "HostFiles.h"

#include "platform/paths.h"
#include "win/shlobj.h"

#include <cstring>

namespace plat::files {
namespace {

std::u16string WindowsPathOf(int csidl) {
    // The profile path is built on every call; the flag bits are masked off so CSIDL_APPDATA |
    // CSIDL_FLAG_CREATE maps like CSIDL_APPDATA.
    std::u16string profile = u"C:\\Users\\" + ProfileUserName();
    switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_WINDOWS:
        return u"C:\\Windows";
    case CSIDL_SYSTEM:
    case CSIDL_SYSTEMX86:
        return u"C:\\Windows\\System32";
    case CSIDL_PROGRAM_FILES:
        return u"C:\\Program Files";
    case CSIDL_PROGRAM_FILESX86:
        return u"C:\\Program Files (x86)";
    case CSIDL_COMMON_APPDATA:
        return u"C:\\ProgramData";
    case CSIDL_APPDATA:
        return profile + u"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA:
        return profile + u"\\AppData\\Local";
    case CSIDL_PERSONAL:
        return profile + u"\\Documents";
    case CSIDL_COMMON_DOCUMENTS:
        return u"C:\\Users\\Public\\Documents";
    default:
        return std::u16string();
    }
}

std::u16string Created(std::u16string path) {
    std::string host;
    // The Windows path is returned even when it cannot be mapped or its host folders cannot be
    // made; an empty path is not mapped.
    if (!path.empty() && MapToHostPath(path, host) == ERROR_SUCCESS) MakeHostFolders(host);
    return path;
}

}  // namespace

std::u16string KnownFolder(int csidl) { return Created(WindowsPathOf(csidl)); }

std::u16string TempFolder() { return Created(WindowsPathOf(CSIDL_LOCAL_APPDATA) + u"\\Temp"); }

}  // namespace plat::files

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
    if (!pszPath) return E_INVALIDARG;
    // Emptied first, so every later failure leaves an empty string.
    pszPath[0] = 0;
    std::u16string path = plat::files::KnownFolder(csidl);
    if (path.empty()) return E_INVALIDARG;
    // The path and its terminator must fit in MAX_PATH characters, so 259 characters is the
    // longest accepted.
    if (path.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(pszPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate) {
    // fCreate only sets a flag that WindowsPathOf masks off; KnownFolder creates the folder either
    // way, and any failed HRESULT becomes FALSE.
    return SUCCEEDED(SHGetFolderPathW(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr, 0, pszPath));
}
