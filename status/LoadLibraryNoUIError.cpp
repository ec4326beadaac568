// A library load that shows no error box.
#include "status/LoadLibraryNoUIError.h"

namespace QVStatusUtil {

HRESULT LoadLibraryNoUIError(const std::u16string& path, HMODULE* module) {
    if (module) *module = nullptr;
    if (path.empty()) return E_FAIL;
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE loaded = LoadLibraryW(path.c_str());
    SetErrorMode(previous);
    if (!loaded) return E_FAIL;
    if (module) *module = loaded;
    else FreeLibrary(loaded);
    return S_OK;
}

}  // namespace QVStatusUtil
