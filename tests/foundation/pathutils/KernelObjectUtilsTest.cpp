// Names and security attributes of kernel objects shared by all users; version tests; time values.
#include "foundation/utils/KernelObjectUtils.h"
#include "foundation/utils/ScopedLock.h"
#include "foundation/utils/SystemTimeWrapper.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

using QVUtils::CKernelObjectUtils;

namespace {

// Converts a SID to its text form so entries can be compared with the expected strings; a failed
// conversion returns a marker that matches no expected SID, so the comparison fails instead of the
// test crashing.
std::u16string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return u"<bad sid>";
    std::u16string result(text);
    // The buffer from ConvertSidToStringSidW is allocated by the system, so it is released with
    // LocalFree once it has been copied.
    LocalFree(reinterpret_cast<HLOCAL>(text));
    return result;
}

// GenerateObjectName turns every backslash into '#' and prefixes "Global\\", as the cache path
// shows; the output starts as "stale" to show it is overwritten, not appended to, and an empty
// input both returns E_INVALIDARG and clears it.
TEST(KernelObjectUtilsTest, GenerateObjectNameMakesGlobalNames) {
    std::u16string name = u"stale";
    EXPECT_EQ(CKernelObjectUtils::GenerateObjectName(u"C:\\ProgramData\\Morvant\\cache", name), S_OK);
    EXPECT_EQ(name, u"Global\\C:#ProgramData#Morvant#cache");
    EXPECT_EQ(CKernelObjectUtils::GenerateObjectName(u"", name), E_INVALIDARG);
    EXPECT_TRUE(name.empty());
}

// The descriptor must carry a present, non-null DACL with exactly eight allow entries in the
// listed order: the first three SIDs get GENERIC_ALL and the other five get the narrower user
// rights.
TEST(KernelObjectUtilsTest, GlobalSecurityAttributesGrantWhatTheyShould) {
    SECURITY_ATTRIBUTES sa{};
    ASSERT_EQ(CKernelObjectUtils::CreateGlobalSecurityAttributes(&sa), S_OK);
    EXPECT_EQ(sa.nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_EQ(sa.bInheritHandle, TRUE);
    ASSERT_NE(sa.lpSecurityDescriptor, nullptr);

    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sa.lpSecurityDescriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    struct Expected {
        std::u16string sid;
        ACCESS_MASK mask;
    };
    // User rights leave out WRITE_DAC and WRITE_OWNER, so those groups can use the object but
    // cannot change its permissions or owner; the loop checks that no entry carries either bit.
    const ACCESS_MASK userRights = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | DELETE;
    const std::vector<Expected> expected = {
        {u"S-1-5-18", GENERIC_ALL},        {u"S-1-5-32-544", GENERIC_ALL},    {u"S-1-5-19", GENERIC_ALL},
        {u"S-1-5-4", userRights},          {u"S-1-5-11", userRights},         {u"S-1-5-32-555", userRights},
        {u"S-1-5-32-547", userRights},     {u"S-1-5-32-545", userRights},
    };
    // The count is asserted first, so the loop never asks GetAce for an entry past the end of a
    // shorter DACL.
    ASSERT_EQ(dacl->AceCount, expected.size());
    for (DWORD i = 0; i < expected.size(); ++i) {
        LPVOID raw = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &raw));
        // The entry is read as an allow ACE before its type is known; the next check reports an
        // entry of any other type.
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // Each entry must carry both inherit flags, so objects and containers created beneath a
        // secured object inherit it.
        EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(ace->Mask, expected[i].mask) << i;
        EXPECT_EQ(ace->Mask & (WRITE_DAC | WRITE_OWNER), 0u);
        // SidStart is the first field of the SID stored inside the ACE, so its address is the SID
        // itself.
        EXPECT_EQ(SidText(&ace->SidStart), expected[i].sid);
    }

    // The attributes create a shared named object, and the descriptor is freed afterwards.
    qvtest::ScopedRoot root;
    std::u16string name;
    // The backslash becomes '#', giving one flat name in the Global namespace.
    ASSERT_EQ(CKernelObjectUtils::GenerateObjectName(u"Scanner\\Lock", name), S_OK);
    // Creating the event with these attributes shows that the generated descriptor is accepted
    // when a named object is created.
    HANDLE event = CreateEventW(&sa, TRUE, FALSE, name.c_str());
    EXPECT_NE(event, nullptr);
    CloseHandle(event);
    // LocalFree returns null on success, so the caller owns the descriptor and frees it with
    // LocalFree.
    EXPECT_EQ(LocalFree(reinterpret_cast<HLOCAL>(sa.lpSecurityDescriptor)), nullptr);
}

// Neither check takes input; both are expected to be true on any system these tests run on.
TEST(KernelObjectUtilsTest, VersionTestsSeeWindows10) {
    EXPECT_TRUE(CKernelObjectUtils::IsVistaOrLater());
    EXPECT_TRUE(CKernelObjectUtils::IsWindows7OrLater());
}

TEST(SystemTimeWrapperTest, ConvertsOrZeroes) {
    FILETIME ft{};
    ULONGLONG ticks = 132539328000000000ull;  // 2021-01-01 00:00:00 UTC
    // FILETIME holds a 64-bit count of 100-nanosecond intervals in two 32-bit halves: the cast
    // keeps the low half and the shift moves the high half down.
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    QVUtils::SystemTimeWrapper time(ft);
    EXPECT_EQ(time.wYear, 2021);
    EXPECT_EQ(time.wMonth, 1);
    EXPECT_EQ(time.wDay, 1);
    EXPECT_EQ(time.wDayOfWeek, 5);  // a Friday

    FILETIME bad{0, 0x80000000u};  // beyond what a SYSTEMTIME holds
    // When the conversion fails, the wrapper leaves its fields at zero instead of undefined
    // values.
    QVUtils::SystemTimeWrapper zero(bad);
    EXPECT_EQ(zero.wYear, 0);
    EXPECT_EQ(zero.wMonth, 0);
    // Assigning the converted wrapper copies its fields over the zeroed ones.
    zero = time;
    EXPECT_EQ(zero.wYear, 2021);
}

TEST(ScopedLockTest, HoldsTheSectionForTheScope) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // TryEnterCriticalSection has to run on another thread, because the owning thread can re-enter
    // its own critical section and would always succeed.
    auto tryFromOtherThread = [&] {
        BOOL got = FALSE;
        std::thread([&] {
            got = TryEnterCriticalSection(&section);
            // Leaving right after a successful entry keeps the section free for the checks that
            // follow.
            if (got) LeaveCriticalSection(&section);
        }).join();
        return got;
    };
    {
        QVUtils::CScopedLock lock(&section);
        EXPECT_FALSE(tryFromOtherThread());
    }
    // The lock's destructor has left the section at the end of its scope, so the other thread can
    // now enter.
    EXPECT_TRUE(tryFromOtherThread());
    DeleteCriticalSection(&section);
}

}  // namespace
