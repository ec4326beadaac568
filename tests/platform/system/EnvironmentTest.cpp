// Tests of the environment functions, the command line and the system information calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/debugsink.h"
#include "platform/src/system/CommandLine.h"
#include "tests/support/ScopedRoot.h"
#include "win/debug.h"
#include "win/processenv.h"
#include "win/sysinfo.h"

namespace {

std::u16string Get(const char16_t* name) {
    WCHAR buf[512];
    DWORD n = GetEnvironmentVariableW(name, buf, 512);
    return n ? std::u16string(buf, n) : u"<none>";
}

// ExpandEnvironmentStringsW's result counts the terminator, so the string is built from the
// terminated buffer rather than from n, which would include the trailing zero.
std::u16string Expand(const char16_t* text) {
    WCHAR buf[512];
    DWORD n = ExpandEnvironmentStringsW(text, buf, 512);
    return n ? std::u16string(buf) : u"<failed>";
}

TEST(Environment, WindowsVariablesAnswerWindowsPaths) {
    EXPECT_EQ(u"C:\\ProgramData", Get(u"ProgramData"));
    EXPECT_EQ(u"C:\\ProgramData", Get(u"ALLUSERSPROFILE"));
    EXPECT_EQ(u"C:\\Windows", Get(u"SystemRoot"));
    EXPECT_EQ(u"C:\\Windows", Get(u"WINDIR"));
    EXPECT_EQ(u"C:\\Program Files", Get(u"ProgramFiles"));
    std::u16string profile = Get(u"USERPROFILE");
    // The profile folder is derived from the user name, e.g. USERNAME "x" gives "C:\Users\x", and
    // TEMP and APPDATA then hang off that profile.
    EXPECT_EQ(u"C:\\Users\\" + Get(u"USERNAME"), profile);
    EXPECT_EQ(profile + u"\\AppData\\Local\\Temp", Get(u"TEMP"));
    EXPECT_EQ(profile + u"\\AppData\\Roaming", Get(u"APPDATA"));
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success size becomes the number of characters copied, without the terminator, so it can
    // bound the string directly.
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(std::u16string(name, size), Get(u"COMPUTERNAME"));
}

// On a fresh root, %TEMP% names a folder that exists: a file can be made in it at once.
TEST(Environment, TempNamesAFolderThatExists) {
    qvtest::ScopedRoot root;
    for (const char16_t* name : {u"%TEMP%", u"%TMP%"}) {
        std::u16string folder = Expand(name);
        // Comparing with exactly FILE_ATTRIBUTE_DIRECTORY requires a directory with no other
        // attribute bits; a missing path would give INVALID_FILE_ATTRIBUTES and fail.
        EXPECT_EQ(GetFileAttributesW(folder.c_str()), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    }
    std::u16string file = Expand(u"%TEMP%\\probe.log");
    // CREATE_NEW fails if probe.log already exists, so success also shows the folder held no such
    // file.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// Names match without regard to case for set, get and delete, and the size rules mirror those of
// the expansion test.
TEST(Environment, SetGetIgnoreCaseAndBufferRules) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"QvTestVariable", u"value-1"));
    EXPECT_EQ(u"value-1", Get(u"QVTESTVARIABLE"));
    // too small: the size needed with the terminator, nothing copied
    WCHAR small[4] = {u'#', u'#', u'#', u'#'};
    // "value-1" is 7 characters, so the size needed with the terminator is 8, the same whether the
    // buffer is short or null.
    EXPECT_EQ(8u, GetEnvironmentVariableW(u"QvTestVariable", small, 4));
    EXPECT_EQ(u'#', small[0]);
    EXPECT_EQ(8u, GetEnvironmentVariableW(u"QvTestVariable", nullptr, 0));
    // the host environment sees it too (child processes inherit it)
    EXPECT_STREQ("value-1", getenv("QvTestVariable"));
    // A null value deletes the variable, and the lowercase spelling shows deletion matches
    // case-insensitively too.
    ASSERT_TRUE(SetEnvironmentVariableW(u"qvtestvariable", nullptr));
    SetLastError(0);
    EXPECT_EQ(0u, GetEnvironmentVariableW(u"QvTestVariable", small, 4));
    EXPECT_EQ(ERROR_ENVVAR_NOT_FOUND, GetLastError());
    // A name containing '=' is rejected with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_FALSE(SetEnvironmentVariableW(u"", u"x"));
}

TEST(Environment, ExpandEnvironmentStrings) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"QvExpandA", u"aa"));
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"%QvExpandA%", u"aa"},
        {u"x%qvexpanda%y%QVEXPANDA%", u"xaayaa"},
        {u"%ProgramData%\\Vendor", u"C:\\ProgramData\\Vendor"},
        {u"%QvUnknownName%", u"%QvUnknownName%"},
        {u"%QvUnknownName%QvExpandA%", u"%QvUnknownNameaa"},  // the unknown name's closing % opens the next
        {u"100%", u"100%"},
        {u"%%", u"%%"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(std::u16string(c.out), Expand(c.in));

    // the result counts the terminator; a short buffer gets nothing and the size needed
    WCHAR buf[3] = {u'#', u'#', u'#'};
    // "aa" plus the terminator gives 3 even with no buffer.
    EXPECT_EQ(3u, ExpandEnvironmentStringsW(u"%QvExpandA%", nullptr, 0));
    SetLastError(0);
    // "xaay" is 4 characters plus the terminator, 5, which exceeds the 3-character buffer.
    EXPECT_EQ(5u, ExpandEnvironmentStringsW(u"x%QvExpandA%y", buf, 3));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // Exactly 3 fits: two characters and the terminator.
    EXPECT_EQ(3u, ExpandEnvironmentStringsW(u"%QvExpandA%", buf, 3));
    EXPECT_EQ(u"aa", std::u16string(buf));
    // Removing the variable keeps it from leaking into later tests in the same process.
    SetEnvironmentVariableW(u"QvExpandA", nullptr);
}

TEST(CommandLine, ArgumentsQuotedAsWindowsReadsThem) {
    using plat::system::JoinArguments;
    // Arguments without spaces, tabs or quotes are joined by single spaces with no quoting.
    EXPECT_EQ(u"prog a b", JoinArguments({u"prog", u"a", u"b"}));
    // A space or an empty argument forces quotes, while an unquoted trailing backslash stays
    // single.
    EXPECT_EQ(u"\"C:\\Program Files\\x.exe\" \"\" tab\\", JoinArguments({u"C:\\Program Files\\x.exe", u"", u"tab\\"}));
    // backslashes are doubled only before a quote (escaped) or the closing quote
    EXPECT_EQ(u"\"say \\\"hi\\\"\" \"a\\b \\\\\"", JoinArguments({u"say \"hi\"", u"a\\b \\"}));
    // A tab forces quoting just as a space does.
    EXPECT_EQ(u"\"a\tb\"", JoinArguments({u"a\tb"}));
}

TEST(SystemInfo, VersionAndComputerName) {
    OSVERSIONINFOEXW ex = {};
    ex.dwOSVersionInfoSize = sizeof ex;
    // The EX structure size lets the call also fill the product type.
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(10u, ex.dwMajorVersion);
    EXPECT_EQ(0u, ex.dwMinorVersion);
    EXPECT_EQ(19045u, ex.dwBuildNumber);
    EXPECT_EQ(VER_PLATFORM_WIN32_NT, ex.dwPlatformId);
    EXPECT_EQ(VER_NT_WORKSTATION, ex.wProductType);
    OSVERSIONINFOW plain = {};
    plain.dwOSVersionInfoSize = sizeof plain;
    EXPECT_TRUE(GetVersionExW(&plain));
    // A size of 12 is smaller than the structure, so the call is refused with
    // ERROR_INSUFFICIENT_BUFFER.
    plain.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExW(&plain));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());

    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
    // A size of 1 fails and, on failure, size is set to the room needed including the terminator.
    DWORD size = 1;
    EXPECT_FALSE(GetComputerNameW(name, &size));
    EXPECT_EQ(ERROR_BUFFER_OVERFLOW, GetLastError());
    DWORD needed = size;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    // After success size is the length without the terminator, one less than the room reported
    // before.
    EXPECT_EQ(needed - 1, size);
    EXPECT_LE(size, static_cast<DWORD>(MAX_COMPUTERNAME_LENGTH));
    // The computer name holds no lowercase ASCII letters.
    for (DWORD i = 0; i < size; ++i) EXPECT_FALSE(name[i] >= u'a' && name[i] <= u'z');
}

TEST(DebugOutput, CaptureCollectsBothForms) {
    // The capture gathers debug output from its construction on; Take returns what was gathered
    // and empties it, as the second Take shows.
    plat::debug::Capture capture;
    OutputDebugStringW(u"wide ");
    // Narrow text is converted, so byte 0x80 arrives as U+20AC in the captured string.
    OutputDebugStringA("narrow \x80\r\n");
    // A null string adds nothing to the captured text.
    OutputDebugStringW(nullptr);
    EXPECT_EQ(u"wide narrow \u20AC\r\n", capture.Take());
    EXPECT_EQ(u"", capture.Take());
    EXPECT_FALSE(IsDebuggerPresent());
}

}  // namespace
