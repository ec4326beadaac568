// The user-session host of asynchronous print UI requests: what Windows runs in the user's
// session when a monitor's request arrives. Reentrant.
#pragma once

#include <windows.h>

#include <string>

namespace qvtools {

// The entry a request names: void <entry>(const WCHAR* text), called on the host's main thread.
typedef void(WINAPI* AsyncUiEntry)(LPCWSTR text);

// Loads the library, calls the entry with the text when the library exports it, frees the library.
// ERROR_SUCCESS, ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND.
DWORD RunAsyncUiEntry(const std::u16string& library, const std::string& entry, const std::u16string& text);

}  // namespace qvtools
