// A COM server library's registration exports run in this process's platform root, as regsvr32
// runs them: tests and the commands that lay out a device register the servers there.
#pragma once

#include <windows.h>

#include <string>

namespace qvkit {

// Loads `library`, calls its export `name` (DllRegisterServer, DllUnregisterServer or another one
// of that form) and frees it. The export's result; the load's error, or E_NOINTERFACE without the
// export.
HRESULT CallServerExport(const std::string& library, const char* name);

// A server library held loaded for the object's life, so that the process's later loads of it
// (COM creating its objects) find it in place instead of loading it again. Thread-bound.
class ServerLibrary {
public:
    explicit ServerLibrary(std::string library);
    ~ServerLibrary();
    ServerLibrary(const ServerLibrary&) = delete;
    ServerLibrary& operator=(const ServerLibrary&) = delete;

    // Calls the export `name` as CallServerExport does (the library loaded at the first call).
    HRESULT Call(const char* name);
    const std::string& Path() const { return m_library; }

private:
    std::string m_library;
    HMODULE m_module = nullptr;
};

}  // namespace qvkit
