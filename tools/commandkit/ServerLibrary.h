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

}  // namespace qvkit
