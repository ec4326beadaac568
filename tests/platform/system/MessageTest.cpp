// Tests of the system message texts (FormatMessageW/A).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "win/heapmem.h"
#include "win/message.h"

namespace {

std::u16string SystemText(DWORD code) {
    WCHAR buf[512];
    // IGNORE_INSERTS keeps any %n markers in the text unexpanded; the result is the character
    // count without the terminator, 0 on failure.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, 512, nullptr);
    return n ? std::u16string(buf, n) : u"<none>";
}

TEST(FormatMessage, SystemTextsOfCodesAndHresults) {
    const struct {
        DWORD code;
        const char16_t* text;
    } cases[] = {
        {ERROR_SUCCESS, u"The operation completed successfully.\r\n"},
        {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
        {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
        {ERROR_INVALID_PARAMETER, u"The parameter is incorrect.\r\n"},
        {WAIT_TIMEOUT, u"The wait operation timed out.\r\n"},
        {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process.\r\n"},
        {static_cast<DWORD>(E_FAIL), u"Unspecified error\r\n"},
        {static_cast<DWORD>(E_POINTER), u"Invalid pointer\r\n"},
        {static_cast<DWORD>(E_NOTIMPL), u"Not implemented\r\n"},
        {static_cast<DWORD>(E_UNEXPECTED), u"Catastrophic failure\r\n"},
        // FACILITY_WIN32 HRESULTs read as their Win32 code
        {static_cast<DWORD>(E_INVALIDARG), u"The parameter is incorrect.\r\n"},
        {static_cast<DWORD>(E_ACCESSDENIED), u"Access is denied.\r\n"},
        {static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_TIMEOUT)), u"This operation returned because the timeout period expired.\r\n"},
    };
    // The code is streamed in hex so a failing case names its code or HRESULT.
    for (const auto& c : cases) EXPECT_EQ(std::u16string(c.text), SystemText(c.code)) << std::hex << c.code;
}

TEST(FormatMessage, FailuresAndBuffers) {
    // a code without a text, such as the system's own 0x83E8xxxx codes
    SetLastError(0);
    EXPECT_EQ(u"<none>", SystemText(0x83E8F4FEu));
    EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, GetLastError());

    WCHAR small[10];
    // "Access is denied.\r\n" needs 20 characters with the terminator, more than 10, so nothing is
    // returned and the error is ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                                 0, small, 10, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());

    LPWSTR allocated = nullptr;
    // With ALLOCATE_BUFFER the buffer argument receives a pointer to storage the call allocates,
    // hence the address of allocated cast to LPWSTR; nSize 0 is then only a minimum.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ERROR_NOT_FOUND, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    ASSERT_NE(nullptr, allocated);
    EXPECT_EQ(u"Element not found.\r\n", std::u16string(allocated, n));
    // LocalFree returns null when it frees the block.
    EXPECT_EQ(nullptr, LocalFree(reinterpret_cast<HLOCAL>(allocated)));

    char narrow[64];
    // The narrow form counts chars; sizeof narrow gives 64.
    n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED, 0, narrow,
                       sizeof narrow, nullptr);
    EXPECT_EQ("Access is denied.\r\n", std::string(narrow, n));
}

}  // namespace
