// Running a COM server library's registration exports.
#include "tools/commandkit/ServerLibrary.h"

#include "platform/text.h"

namespace qvkit {

namespace {

// GetProcAddress's result is cast to a no-argument HRESULT function using the COM calling
// convention. A missing export gives E_NOINTERFACE and nothing is called.
HRESULT CallExport(HMODULE module, const char* name) {
    auto call =
        reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return call ? call() : E_NOINTERFACE;
}

}  // namespace

HRESULT CallServerExport(const std::string& library, const char* name) {
    HMODULE module = LoadLibraryW(plat::Utf8ToUtf16(library).c_str());
    // A failed load is reported as the HRESULT form of its Win32 error.
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    const HRESULT hr = CallExport(module, name);
    FreeLibrary(module);
    return hr;
}

ServerLibrary::ServerLibrary(std::string library) : m_library(std::move(library)) {}

ServerLibrary::~ServerLibrary() {
    if (m_module) FreeLibrary(m_module);
}

// The library loads at the first call and stays loaded until the destructor. A failed load leaves
// m_module null, so the next call tries again.
HRESULT ServerLibrary::Call(const char* name) {
    if (!m_module) m_module = LoadLibraryW(plat::Utf8ToUtf16(m_library).c_str());
    if (!m_module) return HRESULT_FROM_WIN32(GetLastError());
    return CallExport(m_module, name);
}

}  // namespace qvkit
