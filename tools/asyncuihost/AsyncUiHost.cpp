// The user-session host of asynchronous print UI requests: calling the entry a request names.
#include "tools/asyncuihost/AsyncUiHost.h"

namespace qvtools {

DWORD RunAsyncUiEntry(const std::u16string& library, const std::string& entry, const std::u16string& text) {
    HMODULE module = LoadLibraryW(library.c_str());
    if (!module) return ERROR_MOD_NOT_FOUND;
    auto call = reinterpret_cast<AsyncUiEntry>(GetProcAddress(module, entry.c_str()));
    if (call) call(text.c_str());
    FreeLibrary(module);
    return call ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND;
}

}  // namespace qvtools
