// Loading a library without the system's error boxes (the presence test of the status interface's
// library). Reentrant; the process's error mode is switched for the time of the load.
#pragma once

#include <windows.h>

#include <string>

namespace QVStatusUtil {

// E_FAIL for an empty path or a library that does not load; S_OK otherwise. The error mode is
// SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX during the load and restored after it. With
// `module` the loaded library is handed over (the caller frees it); without, it is freed at once.
HRESULT LoadLibraryNoUIError(const std::u16string& path, HMODULE* module = nullptr);

}  // namespace QVStatusUtil
