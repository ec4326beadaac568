// Running a COM server library's registration exports.
#include "tools/commandkit/ServerLibrary.h"

#include "platform/text.h"

namespace qvkit {

HRESULT CallServerExport(const std::string& library, const char* name) {
    HMODULE module = LoadLibraryW(plat::Utf8ToUtf16(library).c_str());
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    auto call =
        reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    const HRESULT hr = call ? call() : E_NOINTERFACE;
    FreeLibrary(module);
    return hr;
}

}  // namespace qvkit
