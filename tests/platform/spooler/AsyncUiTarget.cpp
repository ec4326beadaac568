// A monitor library for the notification channel's tests: its entry writes the text it is given to
// C:\asyncui.txt under the platform root (UTF-8, written beside and renamed, so it is whole when
// it appears).
#include <windows.h>

#include "platform/text.h"

#include <string>

extern "C" __attribute__((visibility("default"))) void WINAPI AsyncEcho(LPCWSTR text) {
    std::string utf8 = text ? plat::Utf16ToUtf8(text) : "(null)";
    HANDLE file = CreateFileW(u"C:\\asyncui.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileW(u"C:\\asyncui.tmp", u"C:\\asyncui.txt");
}
