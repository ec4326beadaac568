// Access tokens (user, elevation, impersonation, duplication, access of a handle), users'
// environment blocks, the error mode and the root's version.
#include <windows.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every test in this file runs with a ScopedRoot alive, and the version and elevation it changes
// through plat::machine are set while that root exists.
class TokenTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

// Opens the current process's token with the access asked for. A failure is recorded as a test
// failure but does not stop the test, so the caller can get a null handle back.
HANDLE ProcessToken(DWORD access = TOKEN_QUERY) {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token));
    return token;
}

// Reads a fixed-size token information class into a T. The call has to succeed and report exactly
// sizeof(T) bytes, so T must match the class: DWORD for TokenType or TokenElevationType,
// TOKEN_ELEVATION for TokenElevation.
template <class T>
T Query(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    T value{};
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, kind, &value, sizeof value, &size));
    EXPECT_EQ(size, sizeof value);
    return value;
}

TEST_F(TokenTest, TheUserIsTheHostUserAndTheRootSaysWhetherItIsElevated) {
    HANDLE token = ProcessToken();
    DWORD size = 0;
    // With no buffer the call fails with ERROR_INSUFFICIENT_BUFFER and stores the needed size in
    // size, which sizes the buffer for the second call.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    LPWSTR sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid));
    // The last part of the SID is 1000 plus the host's effective user id, so euid 1000 gives a SID
    // ending in -2000.
    EXPECT_EQ(plat::Utf16ToUtf8(sid), "S-1-5-21-3623811015-3361044348-30300820-" + std::to_string(1000 + ::geteuid()));
    LocalFree(reinterpret_cast<HLOCAL>(sid));

    // The same open handle first reports not elevated with the default type, then elevated with
    // the full type after SetElevated(true), so the answer is read at query time rather than fixed
    // when the handle was opened.
    EXPECT_EQ(Query<TOKEN_ELEVATION>(token, TokenElevation).TokenIsElevated, 0u);
    EXPECT_EQ(Query<DWORD>(token, TokenElevationType), static_cast<DWORD>(TokenElevationTypeDefault));
    plat::machine::SetElevated(true);
    EXPECT_EQ(Query<TOKEN_ELEVATION>(token, TokenElevation).TokenIsElevated, 1u);
    EXPECT_EQ(Query<DWORD>(token, TokenElevationType), static_cast<DWORD>(TokenElevationTypeFull));
    // XP knows no elevation.
    plat::machine::SetVersion(plat::machine::WindowsXp());
    // Once the root claims XP, the TokenElevation class itself is refused with
    // ERROR_INVALID_PARAMETER.
    TOKEN_ELEVATION elevation{};
    EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(token);
}

TEST_F(TokenTest, AThreadHasATokenOnlyWhileItImpersonates) {
    // token starts non-null so the check below shows that the failed call writes nullptr into it.
    HANDLE token = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
    EXPECT_EQ(token, nullptr);

    // From here on the calling thread impersonates at the identification level only.
    ASSERT_TRUE(ImpersonateSelf(SecurityIdentification));
    // Another thread's impersonation is its own.
    std::thread([] {
        // The new thread does not impersonate, so it has no token even while the test's thread
        // does.
        HANDLE other = nullptr;
        EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &other));
        EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
    }).join();
    // TOKEN_DUPLICATE is asked for so that the duplications below fail on the impersonation level
    // and not with ERROR_ACCESS_DENIED.
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, &token));
    EXPECT_EQ(Query<DWORD>(token, TokenType), static_cast<DWORD>(TokenImpersonation));
    EXPECT_EQ(Query<DWORD>(token, TokenImpersonationLevel), static_cast<DWORD>(SecurityIdentification));
    // An identification token cannot become one that acts for its user.
    HANDLE copy = nullptr;
    // An identification token can neither be raised to SecurityImpersonation nor made primary;
    // both attempts give ERROR_BAD_IMPERSONATION_LEVEL.
    EXPECT_FALSE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenImpersonation, &copy));
    EXPECT_EQ(GetLastError(), ERROR_BAD_IMPERSONATION_LEVEL);
    EXPECT_FALSE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &copy));
    EXPECT_EQ(GetLastError(), ERROR_BAD_IMPERSONATION_LEVEL);
    CloseHandle(token);

    EXPECT_TRUE(RevertToSelf());
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
}

TEST_F(TokenTest, AHandleKeepsTheAccessItWasOpenedWith) {
    // A handle opened with TOKEN_DUPLICATE alone cannot be queried, and one opened with
    // TOKEN_QUERY alone cannot be duplicated; each is refused with ERROR_ACCESS_DENIED.
    HANDLE duplicateOnly = ProcessToken(TOKEN_DUPLICATE);
    DWORD size = 0;
    TOKEN_ELEVATION elevation{};
    EXPECT_FALSE(GetTokenInformation(duplicateOnly, TokenElevation, &elevation, sizeof elevation, &size));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE queryOnly = ProcessToken(TOKEN_QUERY);
    HANDLE copy = nullptr;
    EXPECT_FALSE(DuplicateTokenEx(queryOnly, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenPrimary, &copy));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The copy holds only the TOKEN_QUERY access asked for, which is all Query needs.
    ASSERT_TRUE(DuplicateTokenEx(duplicateOnly, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenPrimary, &copy));
    EXPECT_EQ(Query<DWORD>(copy, TokenType), static_cast<DWORD>(TokenPrimary));
    // 0x7ff0 was never returned by an open call here, so the token call fails with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(GetTokenInformation(reinterpret_cast<HANDLE>(0x7ff0), TokenType, &size, sizeof size, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    for (HANDLE h : {duplicateOnly, queryOnly, copy}) CloseHandle(h);
}

TEST_F(TokenTest, AUsersEnvironmentBlockHoldsTheSessionsVariablesInOrder) {
    HANDLE token = ProcessToken();
    ::setenv("QVTEST_HOST_ONLY", "1", 1);
    for (BOOL inherit : {FALSE, TRUE}) {
        LPVOID block = nullptr;
        ASSERT_TRUE(CreateEnvironmentBlock(&block, token, inherit));
        std::vector<std::string> names;
        std::string systemRoot, path, profile;
        // The block is a run of NUL-terminated name=value strings ended by an empty string; p
        // steps past each entry and its terminator.
        for (auto* p = static_cast<const char16_t*>(block); *p; p += std::char_traits<char16_t>::length(p) + 1) {
            std::string entry = plat::Utf16ToUtf8(p);
            std::string name = entry.substr(0, entry.find('='));
            std::string value = entry.substr(entry.find('=') + 1);
            // Names are upper-cased before the order check, so the sort is compared without regard
            // to letter case.
            names.push_back(plat::Utf16ToUtf8(plat::ToUpper(plat::Utf8ToUtf16(name))));
            if (name == "SystemRoot") systemRoot = value;
            if (name == "Path") path = value;
            if (name == "USERPROFILE") profile = value;
        }
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        EXPECT_EQ(systemRoot, "C:\\Windows");
        // rfind with position 0 is a starts-with test: the Path value must begin with the system
        // folder.
        EXPECT_EQ(path.rfind("C:\\Windows\\system32;", 0), 0u) << path;
        EXPECT_EQ(profile.rfind("C:\\Users\\", 0), 0u) << profile;
        EXPECT_EQ(std::count(names.begin(), names.end(), "QVTEST_HOST_ONLY"), inherit ? 1 : 0);
        EXPECT_TRUE(DestroyEnvironmentBlock(block));
    }
    ::unsetenv("QVTEST_HOST_ONLY");
    // A zeroed buffer that CreateEnvironmentBlock never returned is refused with
    // ERROR_INVALID_PARAMETER.
    char16_t notABlock[2] = {};
    EXPECT_FALSE(DestroyEnvironmentBlock(notABlock));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    LPVOID block = nullptr;
    EXPECT_FALSE(CreateEnvironmentBlock(&block, reinterpret_cast<HANDLE>(0x7ff0), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(token);
}

TEST_F(TokenTest, TheVersionIsTheRootsAndTheErrorModeIsKept) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // dwOSVersionInfoSize holds the size of the EX structure, so the service pack fields and
    // szCSDVersion are filled in as well.
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
    EXPECT_EQ(info.dwMajorVersion, 10u);
    plat::machine::SetVersion(plat::machine::WindowsXp());
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwBuildNumber, 2600u);
    EXPECT_EQ(info.wServicePackMajor, 3);
    EXPECT_EQ(plat::Utf16ToUtf8(info.szCSDVersion), "Service Pack 3");
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);

    // SetErrorMode returns the previous mode. Putting before back therefore returns the
    // SEM_FAILCRITICALERRORS just set, and GetErrorMode then reads before again.
    UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(SetErrorMode(before), static_cast<UINT>(SEM_FAILCRITICALERRORS));
    EXPECT_EQ(GetErrorMode(), before);
}

}  // namespace
