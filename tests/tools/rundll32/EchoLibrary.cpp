// A library for the rundll32 tests: its entries write the text they are given, with the entry's
// name, to C:\echo.txt under the platform root.
#include <windows.h>

#include "platform/text.h"

#include <string>

namespace {

void Write(const std::string& text) {
    HANDLE file = CreateFileW(u"C:\\echo.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void EchoW(HWND, HINSTANCE, LPWSTR text, int show) {
    Write("EchoW " + std::to_string(show) + "|" + plat::Utf16ToUtf8(text) + "|");
}

__attribute__((visibility("default"))) void Echo(HWND, HINSTANCE, LPSTR, int) { Write("Echo (not the wide one)"); }

__attribute__((visibility("default"))) void NarrowOnly(HWND, HINSTANCE, LPSTR text, int) {
    Write(std::string("NarrowOnly|") + plat::Utf16ToUtf8(plat::Cp1252ToUtf16(text)) + "|");
}
}
