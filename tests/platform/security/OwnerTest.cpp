// The process's own token and the owner of files and folders, with the test switch that makes a
// path another user's; folders made with an access list are the maker's alone on the host.
#include <windows.h>

#include "win/aclapi.h"

#include "platform/paths.h"
#include "platform/securitytest.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Asks only for the owner. The owner SID points into the returned descriptor, so it is turned into
// a string before the descriptor is freed. A failed query gives an empty string and sets *error
// when error is given.
std::u16string OwnerOf(const WCHAR* path, DWORD* error = nullptr) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result =
        GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                              &descriptor);
    if (error) *error = result;
    if (result != ERROR_SUCCESS) return {};
    LPWSTR text = nullptr;
    std::u16string sid;
    // If the conversion fails, the result is empty even though the query succeeded.
    if (ConvertSidToStringSidW(owner, &text)) {
        sid = text;
        LocalFree(reinterpret_cast<HLOCAL>(text));
    }
    LocalFree(static_cast<HLOCAL>(descriptor));
    return sid;
}

TEST(OwnerTest, TheProcessTokenNamesTheUserWhoOwnsWhatItMakes) {
    qvtest::ScopedRoot root;
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD needed = 0;
    // Probes for the size: the first call fails with ERROR_INSUFFICIENT_BUFFER and writes the size
    // it needs.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
    LPWSTR user = nullptr;
    // The Sid of TOKEN_USER points inside buffer, so buffer must outlive this conversion.
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &user));
    const std::u16string sid = user;
    LocalFree(reinterpret_cast<HLOCAL>(user));
    EXPECT_EQ(sid, plat::security::ProcessUserSid());
    // rfind with position 0 checks that sid starts with "S-1-5-21-".
    EXPECT_EQ(sid.rfind(u"S-1-5-21-", 0), 0u);
    CloseHandle(token);
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_QUERY, &token));

    ASSERT_TRUE(CreateDirectoryW(u"C:\\Mine", nullptr));
    EXPECT_EQ(OwnerOf(u"C:\\Mine"), sid);
    // A path given in other case and with a trailing backslash still matches C:\Mine. An empty
    // owner, set below, removes the override again.
    plat::security::SetPathOwner(u"c:\\mine\\", u"S-1-5-21-1-2-3-1001");
    EXPECT_EQ(OwnerOf(u"C:\\Mine"), u"S-1-5-21-1-2-3-1001");
    plat::security::SetPathOwner(u"C:\\Mine", u"");
    EXPECT_EQ(OwnerOf(u"C:\\Mine"), sid);
    DWORD error = 0;
    EXPECT_EQ(OwnerOf(u"C:\\Missing", &error), u"");
    EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(OwnerTest, FolderMadeWithAnAccessListIsPrivate) {
    qvtest::ScopedRoot root;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The descriptor is a protected DACL with one ACE. It gives full file access (FA) to SYSTEM
    // and is inherited by both files and subfolders (OICI).
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:P(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Private", &attributes));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Shared", nullptr));
    LocalFree(static_cast<HLOCAL>(descriptor));
    std::string host;
    // Gets the host path behind the emulated one, so its permission bits can be checked.
    ASSERT_EQ(plat::MapToHostPath(u"C:\\Private", host), DWORD(ERROR_SUCCESS));
    // The folder made with an access list ends up owner-only (owner_all). The folder made without
    // one stays readable by others.
    EXPECT_EQ(std::filesystem::status(host).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    ASSERT_EQ(plat::MapToHostPath(u"C:\\Shared", host), DWORD(ERROR_SUCCESS));
    EXPECT_NE(std::filesystem::status(host).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

}  // namespace
