// The job's event names, the events' and the session mutex's creation and security, opening them
// as the monitor does, and the library load without error boxes.
#include <windows.h>

#include "platform/text.h"
#include "status/LoadLibraryNoUIError.h"
#include "status/StatusEvents.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace QVStatusUtil;

// Each test of this fixture gets its own qvtest::ScopedRoot, made before the test body and
// destroyed after it.
class StatusEventsTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

// The cases give the name's pattern: "Global\\", the printer, the job id as lowercase hex in
// brackets (26 gives [0x1a]), then a suffix by kind, where 0, 1 and 2 give _StartDocContinue,
// _EndDocContinue and _EndDoc. A job id of 0 drops the bracket, and kinds 3 and -1 get no suffix.
TEST(StatusEventNames, FollowThePrinterTheJobAndTheKind) {
    struct Case {
        int kind;
        const char16_t* printer;
        DWORD job;
        const char16_t* name;
    } cases[] = {
        {0, u"P1", 26, u"Global\\P1[0x1a]_StartDocContinue"},
        {1, u"P1", 26, u"Global\\P1[0x1a]_EndDocContinue"},
        {2, u"P1", 26, u"Global\\P1[0x1a]_EndDoc"},
        {0, u"P1", 255, u"Global\\P1[0xff]_StartDocContinue"},
        {2, u"P1", 0, u"Global\\P1_EndDoc"},
        {0, u"Office Jet (Copy 2)", 0xdeadbeef, u"Global\\Office Jet (Copy 2)[0xdeadbeef]_StartDocContinue"},
        {3, u"P1", 1, u"Global\\P1[0x1]"},
        {-1, u"P1", 16, u"Global\\P1[0x10]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::Utf16ToUtf8(BuildStatusEventName(c.kind, c.printer, c.job)), plat::Utf16ToUtf8(c.name));
    // The session mutex's name has the same prefix and bracketed job id, with "_Session" as its
    // suffix.
    EXPECT_EQ(plat::Utf16ToUtf8(BuildStatusSessionName(u"P1", 26)), "Global\\P1[0x1a]_Session");
}

TEST_F(StatusEventsTest, TheDescriptorGrantsTheSystemTheAdministratorsAndTheUserOnly) {
    SECURITY_ATTRIBUTES attributes{};
    // The descriptor is allocated for the caller, who frees it with LocalFree at the end of the
    // test.
    ASSERT_EQ(BuildStatusSecurityAttributes(attributes), ERROR_SUCCESS);
    EXPECT_EQ(attributes.nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_TRUE(attributes.bInheritHandle);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(attributes.lpSecurityDescriptor, &present, &dacl, &defaulted));
    // A DACL must be present and non-null, because a null DACL would allow access to everyone.
    ASSERT_TRUE(present && dacl);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<BYTE> user(256);
    DWORD size = 0;
    // The buffer is 256 bytes, so the call fails if the user's TOKEN_USER needs more.
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), 256, &size));
    CloseHandle(token);
    std::vector<std::string> trustees;
    // Each entry must be access-allowed with GENERIC_ALL. The current user's SID is matched
    // directly, because its string form differs between machines, while every other SID is turned
    // into its string form.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Mask, static_cast<DWORD>(GENERIC_ALL));
        PSID sid = &ace->SidStart;
        if (EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)) {
            trustees.push_back("user");
            continue;
        }
        LPWSTR text = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
        trustees.push_back(plat::Utf16ToUtf8(text));
        LocalFree(reinterpret_cast<HLOCAL>(text));
    }
    // There must be exactly three entries in this order: LocalSystem (S-1-5-18), the
    // Administrators group (S-1-5-32-544), then the user.
    EXPECT_EQ(trustees, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544", "user"}));
    LocalFree(static_cast<HLOCAL>(attributes.lpSecurityDescriptor));
}

TEST_F(StatusEventsTest, AJobStartsWithItsEventsClearAndTheMonitorOpensThem) {
    std::u16string name = BuildStatusEventName(kStartDocContinueEvent, u"P1", 26);
    DWORD error = 99;
    EXPECT_EQ(OpenStatusEvent(name, error), nullptr);
    // A failed open overwrites the 99 in error with the system's error code.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // One left set by an earlier run under the same name comes back reset.
    HANDLE earlier = CreateEventW(nullptr, TRUE, TRUE, name.c_str());
    ASSERT_NE(earlier, nullptr);
    // Creating under a name that already exists resets the existing object, so the earlier handle
    // now sees it clear.
    HANDLE event = CreateStatusEvent(name);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(earlier, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    HANDLE opened = OpenStatusEvent(name, error);
    ASSERT_NE(opened, nullptr);
    // On success the error is set to 0.
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    // The event is manual-reset, so a wait does not clear it and the second wait also succeeds.
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);  // manual reset
    for (HANDLE h : {earlier, event, opened}) CloseHandle(h);

    // A printer name with a backslash makes a name the system refuses.
    SetLastError(0);
    // The last error was cleared first, so the ERROR_PATH_NOT_FOUND checked here must come from
    // this create.
    EXPECT_EQ(CreateStatusEvent(BuildStatusEventName(kEndDocEvent, u"\\\\server\\P1", 3)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(StatusEventsTest, TheSessionMutexIsHeldByTheSessionThatMadeIt) {
    std::u16string name = BuildStatusSessionName(u"P1", 26);
    DWORD error = 0;
    EXPECT_EQ(OpenStatusSessionMutex(name, error), nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The creating thread owns the mutex from its creation.
    HANDLE session = CreateStatusSessionMutex(name);
    ASSERT_NE(session, nullptr);
    HANDLE monitor = OpenStatusSessionMutex(name, error);
    ASSERT_NE(monitor, nullptr);
    // Another session of the same job (a SECONDARY run) only opens it.
    std::thread([&] {
        HANDLE second = CreateStatusSessionMutex(name);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_FALSE(ReleaseMutex(second));
        EXPECT_EQ(WaitForSingleObject(monitor, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        CloseHandle(second);
    }).join();
    EXPECT_TRUE(ReleaseMutex(session));
    std::thread([&] {
        // Once the creator has released it, another thread can take it.
        EXPECT_EQ(WaitForSingleObject(monitor, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(monitor));
    }).join();
    CloseHandle(monitor);
    CloseHandle(session);
}

TEST_F(StatusEventsTest, ALibraryLoadsWithoutErrorBoxesAndTheModeComesBack) {
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    HMODULE module = reinterpret_cast<HMODULE>(1);
    // An empty path fails, and the module output, which was set to 1, is cleared to null.
    EXPECT_EQ(LoadLibraryNoUIError(u"", &module), E_FAIL);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(LoadLibraryNoUIError(u"C:\\Windows\\System32\\printwatch.dll"), E_FAIL);
    // The caller's error mode comes back after a load that failed.
    EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
    // The module output is optional; when it is given, the caller frees the library.
    EXPECT_EQ(LoadLibraryNoUIError(u"Kernel32.dll"), S_OK);
    ASSERT_EQ(LoadLibraryNoUIError(u"Kernel32.dll", &module), S_OK);
    EXPECT_NE(GetProcAddress(module, "GetProcessId"), nullptr);
    FreeLibrary(module);
    EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
    // This puts the process's error mode back so later tests are not affected.
    SetErrorMode(0);
}

}  // namespace
