// `printwatch`, the print status interface run through rundll32: the library's one export and its
// load, which only keeps the module handle (the string table is read through it).
#include <windows.h>

#include "status/statusui/StatusEntry.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// The library's load. Nothing else happens there: the monitor loads and frees the library as a
// presence test.
const HMODULE g_module = ThisModule();

}  // namespace

// rundll32's entry: "RunDLL32.exe <folder>\printwatch.dll,RunDLLEntry <argument text>".
QV_EXPORT void WINAPI RunDLLEntryW(HWND, HINSTANCE, LPWSTR lpszCmdLine, int) {
    QVStatusBL::RunStatusEntry(g_module, lpszCmdLine);
}
