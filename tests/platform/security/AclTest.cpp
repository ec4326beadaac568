// SIDs from their parts and access lists from explicit entries, as a named object's descriptor is
// built; and the switch that makes building one fail.
#include <windows.h>

#include "platform/securitytest.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds the one-sub-authority world SID. A failure is recorded and nullptr is returned. The
// caller releases the SID with FreeSid.
PSID WorldSid() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID sid = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid));
    return sid;
}

// Puts the SID pointer itself in ptstrName, because TRUSTEE_IS_SID tells the API to read that
// field as a SID. No inheritance is set, so each entry becomes a single plain ACE.
EXPLICIT_ACCESS_W Entry(PSID sid, DWORD rights, ACCESS_MODE mode) {
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = mode;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return entry;
}

TEST(AclTest, EveryoneSynchronizeDescriptorGuardsANamedEvent) {
    qvtest::ScopedRoot root;
    PSID sid = WorldSid();
    ASSERT_NE(sid, nullptr);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
    // S-1-1-0 is the world SID in string form.
    EXPECT_EQ(std::u16string(text), u"S-1-1-0");
    LocalFree(reinterpret_cast<HLOCAL>(text));

    EXPLICIT_ACCESS_W entry = Entry(sid, SYNCHRONIZE, SET_ACCESS);
    PACL acl = nullptr;
    // With no old list, SetEntriesInAclW builds a new one. SET_ACCESS gives exactly one allowed
    // ACE with the given mask.
    ASSERT_EQ(SetEntriesInAclW(1, &entry, nullptr, &acl), DWORD(ERROR_SUCCESS));
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->AceCount, 1);
    LPVOID ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, SYNCHRONIZE);
    // SidStart is the first field of the SID stored inside the ACE, so its address is the SID.
    EXPECT_TRUE(EqualSid(&allowed->SidStart, sid));

    // LPTR gives zeroed memory of the minimum absolute descriptor size. The DACL is stored by
    // pointer, so acl must stay allocated while sd is in use.
    auto* sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    ASSERT_TRUE(InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE event = CreateEventW(&sa, FALSE, TRUE, u"Local\\qv-acl-test");
    EXPECT_NE(event, nullptr);
    CloseHandle(event);

    // A later denial is put before the grant; REVOKE removes the trustee's entries.
    EXPLICIT_ACCESS_W deny = Entry(sid, GENERIC_WRITE, DENY_ACCESS);
    PACL second = nullptr;
    // Merging a denial into the existing list puts it ahead of the grant, so the list holds two
    // ACEs with the denial at index 0.
    ASSERT_EQ(SetEntriesInAclW(1, &deny, acl, &second), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(second->AceCount, 2);
    ASSERT_TRUE(GetAce(second, 0, &ace));
    EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_DENIED_ACE_TYPE);
    EXPLICIT_ACCESS_W revoke = Entry(sid, 0, REVOKE_ACCESS);
    PACL third = nullptr;
    // A REVOKE entry with mask 0 removes both the grant and the denial for this SID, leaving an
    // empty list.
    ASSERT_EQ(SetEntriesInAclW(1, &revoke, second, &third), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(third->AceCount, 0);

    // Each list from SetEntriesInAclW and the LocalAlloc descriptor is released with LocalFree.
    for (void* block : {static_cast<void*>(third), static_cast<void*>(second), static_cast<void*>(acl), sd})
        LocalFree(static_cast<HLOCAL>(block));
    // FreeSid returns nullptr once it has released the SID.
    EXPECT_EQ(FreeSid(sid), nullptr);
}

TEST(AclTest, BadEntriesAndTheFailureSwitch) {
    PSID sid = WorldSid();
    // Starts from a non-null value so the test can show that a failing call resets the out pointer
    // to nullptr.
    PACL acl = reinterpret_cast<PACL>(1);
    EXPLICIT_ACCESS_W byName = Entry(sid, SYNCHRONIZE, SET_ACCESS);
    byName.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    EXPECT_EQ(SetEntriesInAclW(1, &byName, nullptr, &acl), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_EQ(acl, nullptr);
    EXPLICIT_ACCESS_W noSid = Entry(nullptr, SYNCHRONIZE, SET_ACCESS);
    EXPECT_EQ(SetEntriesInAclW(1, &noSid, nullptr, &acl), DWORD(ERROR_INVALID_SID));
    EXPECT_EQ(SetEntriesInAclW(1, nullptr, nullptr, &acl), DWORD(ERROR_INVALID_PARAMETER));
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID none = nullptr;
    // A SID needs between one and eight sub-authorities. Both zero and nine are refused.
    EXPECT_FALSE(AllocateAndInitializeSid(&world, 0, 0, 0, 0, 0, 0, 0, 0, 0, &none));
    EXPECT_FALSE(AllocateAndInitializeSid(&world, 9, 0, 0, 0, 0, 0, 0, 0, 0, &none));

    // While the switch is on, building even a valid list or SID fails with
    // ERROR_NOT_ENOUGH_MEMORY. Only EXPECT checks run before it is switched off again, so the
    // reset below is always reached.
    plat::security::SetDescriptorBuildFailure(true);
    EXPLICIT_ACCESS_W entry = Entry(sid, SYNCHRONIZE, SET_ACCESS);
    EXPECT_EQ(SetEntriesInAclW(1, &entry, nullptr, &acl), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(acl, nullptr);
    EXPECT_FALSE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &none));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    plat::security::SetDescriptorBuildFailure(false);
    FreeSid(sid);
}

}  // namespace
